// Extraction of one downloaded update archive (a zip file) into the suite's folders. Every entry
// is placed by its bare file name and extension: program files into the program folder, data
// and help files into the settings-and-data folder, a new copy of the running updater into the
// program folder's "temp" subfolder; everything else stays in the archive.
//
// GUI thread only (the extraction hands control to the caller's event handling between
// entries). The pure rules (extension table, classification, names) may be used from any thread.
#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/failure.h"

namespace platform {
class Transaction;
struct SpaceNeed;
}  // namespace platform

// The extensions that extraction knows, lower case with their leading dot. The position of an
// extension is its index in the two sets below.
inline constexpr std::array<QLatin1String, 17> InstallableExtensions = {
    QLatin1String(".exe"), QLatin1String(".dll"), QLatin1String(".bpl"), QLatin1String(".dat"),
    QLatin1String(".zip"), QLatin1String(".hlp"), QLatin1String(".cnt"), QLatin1String(".pdf"),
    QLatin1String(".ini"), QLatin1String(".txt"), QLatin1String(".stp"), QLatin1String(".xml"),
    QLatin1String(".tag"), QLatin1String(".rtf"), QLatin1String(".chm"), QLatin1String(".els"),
    QLatin1String(".res")};

// What ExtensionIndex returns for an extension that is not in InstallableExtensions.
inline constexpr std::uint8_t NotInstallableIndex = 17;

// Sets of extension indexes, bit k standing for index k. An entry whose index is in
// SettingsDataExtensions goes to the settings-and-data folder; otherwise one in
// ProgramExtensions goes to the program folder; any other is not extracted. No index is in both.
inline constexpr std::uint32_t SettingsDataExtensions = 0xFFE8;
inline constexpr std::uint32_t ProgramExtensions = 0x0007;

// Whether index is a member of set. An index above 31 never is.
constexpr bool InExtensionSet(std::uint32_t set, unsigned index) {
  return index < 32 && (set >> index & 1u) != 0;
}

// The index in InstallableExtensions of ext, compared exactly after lower-casing the ASCII
// letters A-Z (nothing else is changed, nothing trimmed); NotInstallableIndex when none equals.
// So an extension without its dot, or with a blank around it, is not installable.
std::uint8_t ExtensionIndex(const QString& ext);

// The extension of a file name: from its last "." to the end; empty when it holds no ".".
QString EntryExtension(const QString& name);

// The part of an entry's stored name after its last "/" or "\"; the whole name when it holds
// neither. Empty for a folder entry ("docs/").
QString BareEntryName(const QString& storedName);

enum EntryAction {
  eaPlace = 0,       // write into the destination folder
  eaSkip = 1,        // never extract
  eaTempFolder = 2,  // write into the destination folder's "temp" subfolder
};

// The file name, without its folder, of the running program (the updater itself).
QString RunningUpdaterFileName();

// What to do with an entry, given its bare name; the first rule that applies wins:
// eaSkip for an ".ini" extension, eaSkip for occasionalDllName (a suite DLL that must never be
// replaced), eaTempFolder for updaterFileName (a new copy of the running updater must not go
// over the running file), else eaPlace. All comparisons ignore the case of ASCII letters only.
// An empty occasionalDllName or updaterFileName matches nothing.
EntryAction ClassifyEntry(const QString& name, const QString& occasionalDllName,
                          const QString& updaterFileName = RunningUpdaterFileName());

// Why an entry's stored name could lead outside its target folder, or empty when it cannot: a
// ".." component, an absolute name ("/" or "\" first) or a leading drive letter ("C:"). "/"
// and "\" both count as separators.
QString UnsafeEntryReason(const QString& storedName);

// Where ExtractDownloadedArchive would write the entry storedName, by the same rules: none when
// it would write nothing (an unsafe name, an extension that is not installed, a skipped entry,
// or its folder unset); an empty path when it goes to the "temp" folder (a new copy of the
// running updater, which is never rebuilt from a delta); else the file's path.
std::optional<QString> InstalledEntryTarget(
    const QString& storedName, const QString& docsFolder, const QString& appFolder,
    const QString& occasionalDllName, const QString& updaterFileName = RunningUpdaterFileName());

// An entry that was refused for its name: nothing of it was written and it was not counted.
struct TRefusedEntry {
  QString storedName;
  QString reason;
};

// What one extraction did, beyond its count.
struct TExtractionReport {
  QStringList written;                 // full paths of the files written, in archive order
  std::vector<TRefusedEntry> refused;  // in archive order
};

// An extraction that cannot go on: the archive cannot be opened, an entry cannot be read, a
// file cannot be written, or its destination folder is not set. what() is the message for the
// user (UTF-8), also the sentence of its failure (ExtractionFailed); it names the archive and,
// where one is concerned, the entry or the file.
class EQVExtractionError : public EQVFailure {
 public:
  EQVExtractionError(const QString& message, const QString& archivePath,
                     const QString& entryName = {});
  const QString& ArchivePath() const { return FArchivePath; }
  // The entry's stored name; empty when the archive as a whole failed.
  const QString& EntryName() const { return FEntryName; }

 private:
  QString FArchivePath;
  QString FEntryName;
};

// Extracts the zip archive at archivePath and returns the number of files written.
//
// For each entry, in the archive's directory order: processEvents runs (it also runs once
// before the archive is opened); an entry with an unsafe name (UnsafeEntryReason, or a stored
// name holding a NUL byte) is refused and listed in report; then the bare name's extension picks
// docsFolder or appFolder, or nothing; ClassifyEntry may skip the entry or send it to the folder's
// "temp" subfolder (made with its parents when missing); an entry of zero bytes is neither written
// nor counted; the rest are written under their bare names, replacing any file of that name, and
// counted; a later entry that would be written to the same file as an earlier one is refused and
// listed in report (the first one stays). A new ".exe" file is made executable; a replaced file
// keeps its permissions. Only a "temp" folder is ever created: a missing destination folder is a
// write failure.
//
// docsFolder, appFolder and occasionalDllName are read afresh for every entry, after
// processEvents: when they are references to the caller's own fields, a folder changed during
// event handling applies from the next entry on. A folder may end in "/" or not.
//
// Every file appears whole or not at all (written beside its target, then renamed over it), so a
// failure never leaves a partly written file; files written before a failure stay written.
//
// Throws EQVExtractionError, ending the extraction at once, when the archive cannot be opened,
// an entry's data cannot be read (damaged, encrypted), a file cannot be written or put in place,
// or an entry's destination folder is empty (rather than writing into the root folder). An
// archive in which nothing was written returns 0; that is not an error here.
//
// updaterFileName is the name that ClassifyEntry sends to "temp"; report, when given, receives
// what was written and refused.
//
// With a transaction, nothing is written into place: each file is staged into it (beside its
// target, with the entry's length as the length the commit insists on) and counted, and the
// caller commits the run's whole set; report->written then lists the targets. With plan, nothing
// is written at all: each entry that would be written adds its folder and size to plan (for the
// free-space check before staging) and is counted.
int ExtractDownloadedArchive(const QString& archivePath, const QString& docsFolder,
                             const QString& appFolder, const QString& occasionalDllName,
                             const std::function<void()>& processEvents = {},
                             TExtractionReport* report = nullptr,
                             const QString& updaterFileName = RunningUpdaterFileName(),
                             platform::Transaction* transaction = nullptr,
                             std::vector<platform::SpaceNeed>* plan = nullptr);
