/*
 * Reads and writes two small INI files in the state folder and answers whether a scheduled check
 * should speak up. Loading treats a missing or unusable file as default values, while saving
 * builds the whole text in memory, makes the folder and then replaces the file in one step.
 * SkipBuild and PostponeBuild only return a changed copy, so a choice lasts beyond the process
 * only once SaveUpdateDecisions has written it. The last-check record is independent of the
 * decisions: ScheduledCheckTells never looks at it.
 */
#include "front_end/update_decisions.h"

#include <QCoreApplication>

#include "common/QVIni.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/transaction.h"

namespace {

QString DecisionsFile(const QString& stateFolder) {
  return stateFolder + QStringLiteral("/decisions.ini");
}

}  // namespace

TUpdateDecisions LoadUpdateDecisions(const QString& stateFolder) {
  TUpdateDecisions d;
  const std::optional<TQVIniFile> ini = TQVIniFile::Load(DecisionsFile(stateFolder));
  if (!ini) return d;
  const QString section = QStringLiteral("decisions");
  d.SkippedBuild = ini->ReadString(section, QStringLiteral("skipped"), QString());
  d.PostponedBuild = ini->ReadString(section, QStringLiteral("later"), QString());
  bool ok = false;
  const qint64 until =
      ini->ReadString(section, QStringLiteral("lateruntil"), QString()).toLongLong(&ok);
  // A time that does not parse becomes 0, so the postponement counts as expired rather than
  // silencing the build.
  d.PostponedUntil = ok ? until : 0;
  if (d.PostponedBuild.isEmpty()) d.PostponedUntil = 0;
  return d;
}

bool SaveUpdateDecisions(const QString& stateFolder, const TUpdateDecisions& d, QString* error) {
  // Builds are four numbers; anything else (a line break above all) would change the file's
  // meaning, so it is not kept.
  auto clean = [](const QString& build) {
    for (const QChar c : build)
      if (!c.isDigit() && c != u'.') return QString();
    return build;
  };
  QByteArray text = "[decisions]\n";
  text += "skipped=" + clean(d.SkippedBuild).toUtf8() + '\n';
  text += "later=" + clean(d.PostponedBuild).toUtf8() + '\n';
  text += "lateruntil=" + QByteArray::number(static_cast<qint64>(d.PostponedUntil)) + '\n';
  // The && stops at the first step that fails, so lastFailure() below still describes that step.
  if (platform::makePrivateFolder(stateFolder) &&
      platform::writeFileAtomically(DecisionsFile(stateFolder), text))
    return true;
  if (error) *error = platform::lastFailure().TechnicalText;
  return false;
}

TUpdateDecisions SkipBuild(TUpdateDecisions d, const QString& build) {
  d.SkippedBuild = build;
  // Skipping replaces a "Later" for the same build; a "Later" for another build stays in force.
  if (d.PostponedBuild == build) {
    d.PostponedBuild.clear();
    d.PostponedUntil = 0;
  }
  return d;
}

TUpdateDecisions PostponeBuild(TUpdateDecisions d, const QString& build, bool critical,
                               std::int64_t now) {
  // Only one postponement is held, so this replaces an earlier one. With now = 1000 the quiet time
  // ends at 87400, or at 15400 for a critical build.
  d.PostponedBuild = build;
  d.PostponedUntil = now + (critical ? kCriticalLaterSeconds : kLaterSeconds);
  return d;
}

bool ScheduledCheckTells(const TUpdateDecisions& d, const QString& build, bool critical,
                         std::int64_t now) {
  if (!critical && !d.SkippedBuild.isEmpty() && d.SkippedBuild == build) return false;
  // Example: "Later" at 0 sets the end to 86400. If the build is critical by 3600, 82800 seconds
  // remain, more than 14400, so it is told; at 72000 exactly 14400 remain and it stays quiet.
  if (!d.PostponedBuild.isEmpty() && d.PostponedBuild == build) {
    // A build that became critical after its "Later" keeps quiet for a critical release's few
    // hours at most.
    const bool quiet =
        now < d.PostponedUntil && (!critical || d.PostponedUntil - now <= kCriticalLaterSeconds);
    if (quiet) return false;
  }
  return true;
}

namespace {

QString LastCheckFile(const QString& stateFolder) {
  return stateFolder + QStringLiteral("/last-check.ini");
}

// Indexed by TLastCheck::TResult, so the order must match the enum. The words are stored in the
// file; changing one makes older records unreadable.
const char* const kResultNames[] = {"none", "uptodate", "newerbuild", "refused", "failed"};

}  // namespace

TLastCheck LoadLastCheck(const QString& stateFolder) {
  TLastCheck last;
  const std::optional<TQVIniFile> ini = TQVIniFile::Load(LastCheckFile(stateFolder));
  if (!ini) return last;
  const QString section = QStringLiteral("lastcheck");
  bool ok = false;
  const qint64 time = ini->ReadString(section, QStringLiteral("time"), QString()).toLongLong(&ok);
  if (!ok || time <= 0) return last;
  const QString result = ini->ReadString(section, QStringLiteral("result"), QString());
  // Starts at 1 because "none" is no valid stored result; an unknown word leaves Result at None,
  // which is rejected below. A new result needs a higher bound here.
  for (int i = 1; i < 5; ++i) {
    if (result == QLatin1String(kResultNames[i])) last.Result = static_cast<TLastCheck::TResult>(i);
  }
  if (last.Result == TLastCheck::None) return TLastCheck();
  last.Time = time;
  last.AvailableBuild = ini->ReadString(section, QStringLiteral("available"), QString());
  return last;
}

// A record with Result None or a Time of 0 can be written, but LoadLastCheck reads it back as
// never checked.
bool SaveLastCheck(const QString& stateFolder, const TLastCheck& last) {
  QByteArray text = "[lastcheck]\n";
  text += "time=" + QByteArray::number(static_cast<qint64>(last.Time)) + '\n';
  text += QByteArray("result=") + kResultNames[last.Result] + '\n';
  QString build = last.AvailableBuild;
  for (const QChar c : build)
    if (!c.isDigit() && c != u'.') build.clear();
  text += "available=" + build.toUtf8() + '\n';
  return platform::makePrivateFolder(stateFolder) &&
         platform::writeFileAtomically(LastCheckFile(stateFolder), text);
}

// Translated at the time of the call, so the stored record does not depend on the language; None
// gives an empty text.
QString LastCheckResultText(const TLastCheck& last) {
  switch (last.Result) {
    case TLastCheck::UpToDate:
      return QCoreApplication::translate("TForm1", "up to date");
    case TLastCheck::NewerBuild:
      return QCoreApplication::translate("TForm1", "build %1 is available")
          .arg(last.AvailableBuild);
    case TLastCheck::Refused:
      return QCoreApplication::translate("TForm1", "the release was refused");
    case TLastCheck::Failed:
      return QCoreApplication::translate("TForm1", "the check failed");
    case TLastCheck::None:
      break;
  }
  return QString();
}
