// Free space: which paths share a file system, and whether a run's needs fit.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>
#include <algorithm>

#include "platform/files.h"
#include "platform/transaction.h"
#include "platform/transaction_journal.h"

namespace platform {

using txn::native;

namespace {

// The device of path, or of its nearest existing parent.
std::optional<dev_t> deviceOf(const QString& path) {
  QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  // Climbs one folder at a time until stat succeeds, so a path that is yet to be created gets the
  // device it would land on. The root is its own parent, which ends the loop.
  for (;;) {
    struct stat st {};
    if (::stat(native(folder).constData(), &st) == 0) return st.st_dev;
    const QString parent = QFileInfo(folder).path();
    if (parent == folder) return std::nullopt;
    folder = parent;
  }
}

}  // namespace

bool sameFileSystem(const QString& a, const QString& b) {
  const auto da = deviceOf(a), db = deviceOf(b);
  // Two unknown devices would compare equal as empty optionals, so both must be known; failure to
  // find one counts as different file systems.
  return da && db && *da == *db;
}

// Needs are summed per device before comparing: two of 300 MB each pass alone with 500 MB free,
// but together fall 100 MB short.
TQVFailure checkFreeSpace(const std::vector<SpaceNeed>& needs) {
  struct Device {
    QString folder;    // as the caller named it
    QString existing;  // the folder itself or its nearest existing parent
    std::uint64_t bytes = 0;
  };
  std::vector<std::pair<dev_t, Device>> devices;
  for (const SpaceNeed& need : needs) {
    QString folder = QDir::cleanPath(QFileInfo(need.folder).absoluteFilePath());
    while (!QFileInfo(folder).isDir() && QFileInfo(folder).path() != folder) {
      folder = QFileInfo(folder).path();
    }
    struct stat st {};
    if (::stat(native(folder).constData(), &st) != 0) continue;
    auto it = std::find_if(devices.begin(), devices.end(),
                           [&](const auto& d) { return d.first == st.st_dev; });
    if (it == devices.end()) {
      devices.push_back({st.st_dev, Device{need.folder, folder, 0}});
      // push_back may reallocate and invalidate the iterator, so it is taken anew.
      it = devices.end() - 1;
    }
    it->second.bytes += need.bytes;
  }
  QStringList problems;
  std::uint64_t missingInAll = 0;
  for (const auto& [dev, d] : devices) {
    const auto free = freeSpace(d.existing);
    // A device whose free space cannot be determined is passed over, not reported as full.
    if (!free || *free >= d.bytes) continue;
    const std::uint64_t missing = d.bytes - *free;
    missingInAll += missing;
    // Rounds up to whole MB, so a shortfall of 1 byte reads as 1 MB and 1048577 bytes as 2.
    const std::uint64_t mb = (missing + (1u << 20) - 1) >> 20;
    problems << QCoreApplication::translate("platform",
                                            "not enough free space in %1: %2 MB more are needed")
                    .arg(QDir::toNativeSeparators(d.folder))
                    .arg(mb);
  }
  if (problems.isEmpty()) return TQVFailure();
  TQVFailure shortfall =
      TQVFailure::Described(TQVFailureKind::NotInstalled, problems.join(QStringLiteral("; ")));
  shortfall.BytesMissing = static_cast<qint64>(missingInAll);
  return shortfall;
}

std::vector<SpaceNeed> rollbackSpaceNeeds(const QString& stateFolder, const QStringList& targets) {
  const auto state = deviceOf(stateFolder);
  std::uint64_t bytes = 0;
  for (const QString& target : targets) {
    struct stat st {};
    if (::lstat(native(target).constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Files on the state folder's own device are not counted; if that device is unknown, every
    // regular file is.
    if (state && st.st_dev == *state) continue;
    bytes += static_cast<std::uint64_t>(st.st_size);
  }
  if (bytes == 0) return {};
  return {SpaceNeed{stateFolder, bytes, {}}};
}

}  // namespace platform
