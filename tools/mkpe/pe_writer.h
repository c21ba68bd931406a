// A writer of small Windows PE files that carry a version resource, for tests and the demo.
//
// The file is a minimal, well-formed image: DOS header, PE header, optional header (PE32 or
// PE32+), one ".rsrc" section holding a resource tree with two types (14, a group icon
// placeholder, before 16, the version resource with name ID 1 and language 0x409) and a
// VS_VERSIONINFO root block whose VS_FIXEDFILEINFO (signature 0xFEEF04BD) holds the given file
// and product version. The fixed file information is the last data of the section, followed only
// by zero padding to the file alignment. A damage option breaks exactly one thing.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

enum class PeDamage {
  None,
  HeaderPastEnd,        // e_lfanew points far past the end of the file
  SectionPastEnd,       // the section's raw data offset lies past the end of the file
  NoResourceDirectory,  // data directory 2 (resources) is empty
  NoVersionType,        // the tree holds types 14 and 6, no 16
  DirectoryPastEnd,     // the type-16 entry names a subdirectory far past the section
  DataPastEnd,          // the version data entry names an RVA far past the section
  LoopToRoot,           // the type-16 entry names the root directory as its subdirectory
  LoopToSelf,           // the name directory's entry names that same directory
  LanguageIsDirectory,  // the language entry names its own directory instead of a data entry
  HugeEntryCount,       // the root directory claims 65535 ID entries
  BadSignature,         // the fixed file information carries a wrong signature
  ShortBlock,           // the root block's wLength ends before the fixed file information
};

struct PeOptions {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t release = 0;
  uint16_t build = 0;
  bool pe32plus = false;  // PE32+ (x64) instead of PE32 (x86)
  PeDamage damage = PeDamage::None;
};

// The bytes of the file described by options.
QByteArray MakePe(const PeOptions& options);

// Writes bytes to path whole or not at all (beside it, then renamed over it).
bool WriteFileBytes(const QString& path, const QByteArray& bytes);

bool WritePe(const QString& path, const PeOptions& options);
// A valid PE32 file with file version major.minor.release.build.
bool WritePeWithVersion(const QString& path, uint16_t major, uint16_t minor, uint16_t release,
                        uint16_t build);
