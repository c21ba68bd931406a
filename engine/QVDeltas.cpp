/*
 * Turns the delta sections of a parsed control file into checked records and decides whether one
 * package can be rebuilt from installed files. QVReadDeltas and QVReadPackageContents supply the
 * records; QVPlanDeltas joins them with the caller's two callbacks for paths and hashes. The plan
 * is all or nothing: one entry that cannot be rebuilt sends the whole package to the ordinary
 * download. The last two functions word sizes and savings for people.
 */
#include "engine/QVDeltas.h"

#include <QCoreApplication>
#include <QLocale>

#include "common/QVIni.h"
#include "engine/QVTrust.h"

namespace {

// As many sections as the file list takes; a count beyond would only name missing sections.
constexpr int kMaxSections = 10000;

// Empty text, a unit after the digits, a negative number and one beyond 64 bits all give none, so
// a size of 0 stays distinct from a missing one.
std::optional<qint64> Size(const QString& text) {
  bool ok = false;
  const qint64 v = text.trimmed().toLongLong(&ok, 10);
  if (!ok || v < 0) return std::nullopt;
  return v;
}

// Lower case matters: QVPlanDeltas compares hashes as plain text with the lower-case ones from
// sha256Of.
QString Hash(const TQVIniFile& ini, const QString& section, const QString& key) {
  return ini.ReadString(section, key, QString()).trimmed().toLower();
}

}  // namespace

std::vector<TQVDelta> QVReadDeltas(const TQVIniFile& ini, QStringList* problems) {
  std::vector<TQVDelta> deltas;
  // A negative count passes std::min unchanged and the loop then never runs.
  const int count = std::min(ini.ReadInteger("deltas", "count", 0), kMaxSections);
  for (int k = 1; k <= count; ++k) {
    const QString section = QStringLiteral("delta%1").arg(k);
    auto bad = [&](const QString& what) {
      if (problems) *problems << QStringLiteral("[%1] %2").arg(section, what);
    };
    // A gap does not end the reading: with count=3 and no [delta2], sections 1 and 3 are still
    // read.
    if (!ini.SectionExists(section)) {
      bad(QStringLiteral("is missing ([deltas] count=%1)").arg(count));
      continue;
    }
    TQVDelta d;
    d.File = ini.ReadInteger(section, "file", 0);
    d.Entry = ini.ReadString(section, "entry", QString());
    d.BaseSHA256 = Hash(ini, section, "basesha256");
    d.SHA256 = Hash(ini, section, "sha256");
    d.URL = ini.ReadString(section, "url", QString()).trimmed();
    d.DeltaSHA256 = Hash(ini, section, "deltasha256");
    const auto size = Size(ini.ReadString(section, "size", QString()));
    const auto deltaSize = Size(ini.ReadString(section, "deltasize", QString()));
    // A missing or unreadable file= arrives here as 0. The chain stops at its first fault, so a
    // section adds at most one problem.
    if (d.File < 1) {
      bad(QStringLiteral("names no [fileN] section (file=)"));
    } else if (d.Entry.isEmpty()) {
      bad(QStringLiteral("names no entry"));
    } else if (!QVIsSha256Hex(d.BaseSHA256) || !QVIsSha256Hex(d.SHA256) ||
               !QVIsSha256Hex(d.DeltaSHA256)) {
      bad(QStringLiteral("basesha256, sha256 and deltasha256 must be 64 hex digits each"));
    } else if (!size || !deltaSize) {
      bad(QStringLiteral("size and deltasize must be numbers of bytes"));
    } else if (d.URL.isEmpty()) {
      bad(QStringLiteral("has no url"));
    } else {
      d.Size = *size;
      d.DeltaSize = *deltaSize;
      deltas.push_back(std::move(d));
    }
  }
  return deltas;
}

std::optional<std::vector<TQVPackageEntry>> QVReadPackageContents(const TQVIniFile& ini, int file,
                                                                  QStringList* problems) {
  const QString section = QStringLiteral("contents%1").arg(file);
  if (!ini.SectionExists(section)) return std::nullopt;
  const int count = ini.ReadInteger(section, "count", -1);
  // A missing count reads as -1 and is refused, while count=0 is a valid empty list. Too large a
  // count is refused, not cut as in QVReadDeltas: a shortened list would hide changed entries from
  // the plan.
  if (count < 0 || count > kMaxSections) {
    if (problems) *problems << QStringLiteral("[%1] count is not a number of entries").arg(section);
    return std::nullopt;
  }
  std::vector<TQVPackageEntry> entries;
  for (int j = 1; j <= count; ++j) {
    TQVPackageEntry e;
    e.Name = ini.ReadString(section, QStringLiteral("name%1").arg(j), QString());
    e.SHA256 = Hash(ini, section, QStringLiteral("sha256_%1").arg(j));
    const auto size = Size(ini.ReadString(section, QStringLiteral("size%1").arg(j), QString()));
    if (e.Name.isEmpty() || !QVIsSha256Hex(e.SHA256) || !size) {
      if (problems)
        *problems
            << QStringLiteral("[%1] entry %2 lacks a name, a size or a sha256").arg(section).arg(j);
      return std::nullopt;
    }
    e.Size = *size;
    entries.push_back(std::move(e));
  }
  return entries;
}

TQVDeltaPlan QVPlanDeltas(
    int file, qint64 packageSize, const std::vector<TQVPackageEntry>& contents,
    const std::vector<TQVDelta>& deltas, const TQVEntryTarget& targetOf,
    const std::function<std::optional<QString>(const QString& path)>& sha256Of) {
  TQVDeltaPlan plan;
  for (const TQVPackageEntry& entry : contents) {
    // None means the entry is not installed and is skipped; an empty path, tested next, ends the
    // plan before any hash is taken.
    const std::optional<QString> place = targetOf(entry.Name);
    // An entry of no bytes is never written, so it needs no delta either.
    if (!place || entry.Size == 0) continue;
    if (place->isEmpty()) {
      plan.Why = QStringLiteral("%1 is placed where no delta applies").arg(entry.Name);
      plan.Steps.clear();
      return plan;
    }
    const QString& target = *place;
    const std::optional<QString> installed = sha256Of(target);
    if (installed && *installed == entry.SHA256) continue;
    if (!installed) {
      plan.Why = QStringLiteral("%1 is not installed").arg(entry.Name);
      plan.Steps.clear();
      return plan;
    }
    const TQVDelta* best = nullptr;
    for (const TQVDelta& d : deltas) {
      // The base must equal the installed file's hash, and the result must match the listed entry
      // in both hash and size.
      if (d.File != file || d.Entry != entry.Name || d.SHA256 != entry.SHA256 ||
          d.Size != entry.Size || d.BaseSHA256 != *installed) {
        continue;
      }
      // On equal sizes the earlier section wins: of 300, 200 and 200 bytes, the second is taken.
      if (!best || d.DeltaSize < best->DeltaSize) best = &d;
    }
    if (!best) {
      plan.Why = QStringLiteral(
                     "no delta rebuilds %1 from the installed file (it differs from every base "
                     "the release lists, e.g. because it was changed here)")
                     .arg(entry.Name);
      plan.Steps.clear();
      return plan;
    }
    plan.Steps.push_back({entry, target, *best});
    plan.DeltaBytes += best->DeltaSize;
  }
  // A plan without steps must not count as covered, or RebuildFromDeltas would report success with
  // nothing staged.
  if (plan.Steps.empty()) {
    plan.Why = QStringLiteral("no installed file differs from the package");
    return plan;
  }
  // A package size of 0, which GetFileDetails sets when filesize is absent, skips this test.
  // Equality also favours the package: deltas of 600 and 400 bytes lose against 1000.
  if (packageSize > 0 && plan.DeltaBytes >= packageSize) {
    plan.Why = QStringLiteral("the deltas (%1) are not smaller than the package (%2)")
                   .arg(QVFormatSize(plan.DeltaBytes), QVFormatSize(packageSize));
    plan.Steps.clear();
    return plan;
  }
  plan.Covered = true;
  return plan;
}

QString QVFormatSize(qint64 bytes) {
  if (bytes < 1000) return QStringLiteral("%1 bytes").arg(bytes);
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes) / 1000.0;
  int unit = 0;
  while (v >= 999.95 && unit < 3) {
    v /= 1000.0;
    ++unit;
  }
  // The limit is 9.95 because one decimal would round up to "10.0" from there: 9940 bytes give
  // "9.9 KB", 9960 give "10 KB".
  const QString number = v < 9.95 ? QString::number(v, 'f', 1) : QString::number(qRound64(v));
  return number + QLatin1Char(' ') + QLatin1String(kUnits[unit]);
}

QString QVDeltaSavingText(const QString& name, qint64 deltaBytes, qint64 fileBytes) {
  // The three-argument arg fills all places in one pass, so a file name containing "%2" is left as
  // it is.
  return QCoreApplication::translate("QVDeltas", "%1: %2 of changes instead of %3")
      .arg(name, QVFormatSize(deltaBytes), QVFormatSize(fileBytes));
}
