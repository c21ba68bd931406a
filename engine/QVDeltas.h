// Deltas of a release: the control file's sections that let an installation rebuild the changed
// files of a package from the files it already has, instead of downloading the package.
//
//   [deltas]      count=N
//   [deltaK]      file=  the number of the [fileN] section whose package holds the entry
//                 entry= the entry's name in that package
//                 basesha256=  SHA-256 of the file the delta starts from
//                 sha256= size=  SHA-256 and size of the file it rebuilds (the entry)
//                 url= deltasize= deltasha256=  where the delta lies, its size and SHA-256
//   [contentsN]   count=M, and for each entry J: nameJ=, sizeJ=, sha256_J= -- the entries of
//                 [fileN]'s package, so that a client tells the changed ones from the others
//
// A reader that knows none of this passes over these sections; the packages stay complete.
// Everything here is pure: the caller reads the files and fetches the deltas.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class TQVIniFile;

struct TQVDelta {
  int File = 0;  // N of [fileN]
  QString Entry;
  QString BaseSHA256;
  QString SHA256;
  qint64 Size = -1;
  QString URL;
  qint64 DeltaSize = -1;
  QString DeltaSHA256;
};

struct TQVPackageEntry {
  QString Name;
  qint64 Size = -1;
  QString SHA256;
};

// The complete [deltaK] sections, in order (at most 10000). A section that lacks a value or
// holds one of the wrong form is left out and named in *problems.
std::vector<TQVDelta> QVReadDeltas(const TQVIniFile& ini, QStringList* problems = nullptr);

// The entries that [contentsN] lists for the package of [fileN]; none when the section is
// missing or any entry is incomplete (then *problems says which).
std::optional<std::vector<TQVPackageEntry>> QVReadPackageContents(const TQVIniFile& ini, int file,
                                                                  QStringList* problems = nullptr);

// One changed file of a package and the delta chosen to rebuild it.
struct TQVDeltaStep {
  TQVPackageEntry Entry;
  QString Target;  // the installed file: the base, and where the result goes
  TQVDelta Delta;
};

struct TQVDeltaPlan {
  // Every entry that would be installed and differs from its target has a delta from the
  // target's present contents, and the deltas together are smaller than the package.
  bool Covered = false;
  std::vector<TQVDeltaStep> Steps;  // the changed entries, in the package's order
  qint64 DeltaBytes = 0;            // the deltas' sizes together
  QString Why;                      // when not covered: why the package is needed
};

// Where an entry of a package is installed: none for an entry that is not installed at all; an
// empty path for one that is installed where no delta applies (so a package holding it is always
// needed when it is listed as changed).
using TQVEntryTarget = std::function<std::optional<QString>(const QString& entry)>;

// Plans the rebuild of the package of [fileN] (packageSize bytes) from deltas. targetOf gives
// the installed path an entry would be written to (TQVEntryTarget);
// sha256Of gives a file's SHA-256 in lower-case hex, none when it cannot be read (a missing
// file). An entry whose target already holds its SHA-256 needs nothing; of several deltas for an
// entry, the smallest one whose base is the target's present contents is chosen.
TQVDeltaPlan QVPlanDeltas(
    int file, qint64 packageSize, const std::vector<TQVPackageEntry>& contents,
    const std::vector<TQVDelta>& deltas, const TQVEntryTarget& targetOf,
    const std::function<std::optional<QString>(const QString& path)>& sha256Of);

// A size for people: "512 bytes", "210 KB", "1.9 MB", "3.4 GB" (powers of 1000, one decimal
// below ten).
QString QVFormatSize(qint64 bytes);

// The line that says what a rebuilt file saved: "Quorvane8.exe: 210 KB of changes instead of
// 1.9 MB".
QString QVDeltaSavingText(const QString& name, qint64 deltaBytes, qint64 fileBytes);
