// Reader of the version resource (VS_VERSIONINFO) of Windows PE files (PE32 and PE32+). Runs on
// any OS and never trusts the file: a file that is not PE, has no version resource, or is
// damaged (offsets past the end, loops in the resource tree, truncation) gives no version.
//
// The resource is found as the system finds it: resource type 16 (RT_VERSION), the entry with
// ID 1 (else the first entry) at the name level, the first entry at the language level. Its
// root block must carry a VS_FIXEDFILEINFO with the signature 0xFEEF04BD.
//
// Only the headers and the resource tree are read (a few small reads at their offsets), never
// the whole file. Devices, pipes and folders are refused without being read. Thread-safe.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace platform {

struct FileVersion {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t release = 0;
  uint16_t build = 0;
  // The two 32-bit words of the fixed file information: major:minor and release:build.
  uint32_t ms() const { return (uint32_t(major) << 16) | minor; }
  uint32_t ls() const { return (uint32_t(release) << 16) | build; }
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// The file version (dwFileVersionMS, dwFileVersionLS) of the file's version resource, or none.
std::optional<FileVersion> readFileVersion(const QString& path);

}  // namespace platform
