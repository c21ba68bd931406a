#include "engine/QVUnpack.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTime>

#include "platform/system.h"
#include "platform/unpack.h"

namespace {

// The entry name as a relative path with "/" separators, or a null string when the name could
// reach outside the destination (or names no file). Cabinet names come from outside, so
// both separators count and nothing is normalised away: "a\..\b" is refused, not simplified.
QString SafeRelativeEntryPath(const QString& entryName) {
  QString path = entryName;
  path.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('/'))) {
    return {};
  }
  // "C:x" is relative to the current folder of drive C on Windows, so any drive prefix counts.
  if (path.size() >= 2 && path[1] == QLatin1Char(':') && path[0].isLetter()) return {};
  const QStringList parts = path.split(QLatin1Char('/'));
  for (const QString& part : parts) {
    if (part == QLatin1String("..")) return {};
  }
  if (parts.last() == QLatin1String(".")) return {};
  return path;
}

// The stored fields are local time; an impossible date or time (month 0, hour 25) has no
// meaning, so such an entry is treated like one with no time.
QDateTime FromDosLocalTime(std::uint16_t dosDate, std::uint16_t dosTime) {
  if (dosDate == 0 && dosTime == 0) return {};
  const QDate date(1980 + (dosDate >> 9), (dosDate >> 5) & 0x0F, dosDate & 0x1F);
  const QTime time(dosTime >> 11, (dosTime >> 5) & 0x3F, (dosTime & 0x1F) * 2);
  if (!date.isValid() || !time.isValid()) return {};
  return QDateTime(date, time, Qt::LocalTime);
}

}  // namespace

QString ExpandLZFile(const QString& name) {
  platform::SzddHeader header;
  if (platform::readSzddHeader(name, header) != platform::UnpackStatus::ok) return name;
  const QString expanded = platform::szddExpandedName(name, header.missingChar);
  // Expanding a file onto itself would destroy it; the file stays as it came.
  if (expanded == name) return name;
  if (platform::expandSzdd(name, expanded) != platform::UnpackStatus::ok) return name;
  QFile::remove(name);
  return expanded;
}

int ExtractCabinet(const QString& cabinet, const QString& destination,
                   const TCabinetFileWritten& onFileWritten) {
  const auto cab = platform::Cabinet::open(cabinet);
  if (!cab) return -1;

  // Resolved once, so that every entry of this call lands in the same folder.
  QString base = destination;
  base.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (base.isEmpty()) {
    base = QDir::currentPath();
    if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
  }

  int result = 0;
  TQVFailure firstError;
  const auto noteFailure = [&] {
    if (result == 0) firstError = platform::lastFailure();
    result = -1;
  };

  // Entries of one folder usually follow each other; the folder needs creating once.
  QString lastFolder;
  const auto& entries = cab->entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const platform::CabEntry& entry = entries[i];
    const QString relative = SafeRelativeEntryPath(entry.name);
    if (relative.isNull()) {
      platform::setLastError(
          0,
          QStringLiteral("%1: entry \"%2\" refused: its name leaves the folder %3 or names no file")
              .arg(cabinet, entry.name, base));
      noteFailure();
      continue;
    }
    const QString target = base + relative;
    const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
    if (slash > 0) {
      const QString folder = target.left(slash);
      if (folder != lastFolder) {
        if (!QDir().mkpath(folder)) {
          platform::setLastError(0, QStringLiteral("%1: cannot create the folder").arg(folder));
          noteFailure();
          continue;
        }
        lastFolder = folder;
      }
    }
    // Staged only: the files go in place together at the end, with one flush for all of them.
    const platform::UnpackStatus st =
        cab->stage(i, target, FromDosLocalTime(entry.dosDate, entry.dosTime));
    if (st != platform::UnpackStatus::ok) {
      noteFailure();
      // Only the target was at fault; the cabinet itself is still good for the other entries.
      if (st == platform::UnpackStatus::writeFailed) continue;
      break;
    }
  }
  // What was extracted before a failure is put in place all the same.
  if (cab->commitStaged(onFileWritten) != platform::UnpackStatus::ok) noteFailure();
  if (result != 0) platform::setLastFailure(firstError);
  return result;
}
