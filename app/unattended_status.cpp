/*
 * Prints two reports on an installation to stdout: the effective settings, and the state of the
 * installation as text or as one JSON object. Both start from the installation that was found and
 * the policy in force. The status also derives a state folder from the installation's folder, and
 * reads the last check, the user's decisions and the rollback from there. It gathers these facts
 * before it picks a format, so text and JSON describe the same snapshot. Helpers mark an unknown
 * value with an empty string, which becomes null in JSON.
 */
#include "app/unattended_status.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <cstdio>

#include "front_end/engine_configuration.h"
#include "front_end/installation_config.h"
#include "front_end/update_decisions.h"
#include "front_end/update_run.h"
#include "platform/transaction.h"

namespace {

void Print(const QString& text) {
  // The text goes in as an argument, not as the format, so a percent sign in a path or setting
  // prints as it is.
  std::fprintf(stdout, "%s\n", text.toLocal8Bit().constData());
  std::fflush(stdout);
}

QJsonValue OrNull(const QString& s) {
  return s.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s);
}

// Zero and negative times count as unset and give an empty string; 86400 gives a text that begins
// 1970-01-02T00:00:00.
QString IsoTime(std::int64_t seconds) {
  return seconds <= 0
             ? QString()
             : QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()).toString(Qt::ISODate);
}

// A setting with source "user" and file "/a/b" reads "user: /a/b"; without a file the source
// stands alone.
QString SourceText(const TQVSetting& s) {
  return s.File.isEmpty() ? s.Source : s.Source + QStringLiteral(": ") + s.File;
}

QString InstalledBuild() {
  uint16_t a = 0, b = 0, c = 0, d = 0;
  GetFileVersionWords(SuiteProgramPath(SuiteMainProgram), a, b, c, d);
  if (a == 0 && b == 0 && c == 0 && d == 0) return QString();
  return QStringLiteral("%1.%2.%3.%4").arg(a).arg(b).arg(c).arg(d);
}

// These words are the documented JSON values, so changing one breaks scripts that read them. None
// has no word and gives nullptr; PrintStatus handles that case before it calls this.
const char* ResultKey(TLastCheck::TResult r) {
  switch (r) {
    case TLastCheck::UpToDate:
      return "up_to_date";
    case TLastCheck::NewerBuild:
      return "newer_build";
    case TLastCheck::Refused:
      return "refused";
    case TLastCheck::Failed:
      return "failed";
    case TLastCheck::None:
      break;
  }
  return nullptr;
}

}  // namespace

int PrintPolicy() {
  const TQVInstallation installation = FindInstallation();
  const TQVUpdatePolicy policy = EffectivePolicy();
  // Passing both values to one arg call fills them in a single pass, so a folder name that
  // contains "%2" is not taken for a placeholder.
  Print(QStringLiteral("installation=%1\t(%2)").arg(installation.Folder, installation.Source));
  Print(QStringLiteral("settings=%1").arg(ServerSettingsFile()));
  for (const auto& [name, setting] : policy.Settings())
    Print(QStringLiteral("%1=%2\t(%3)").arg(name, setting->Value, SourceText(*setting)));
  Print(policy.PolicyFile.isEmpty() ? QStringLiteral("policy file: none in %1")
                                          .arg(SystemConfigFolders().join(QStringLiteral(", ")))
                                    : QStringLiteral("policy file: %1").arg(policy.PolicyFile));
  // A bad value is reported after the full listing and on stderr, so stdout holds only the
  // settings while the exit code becomes 2.
  if (!policy.Problem.isEmpty()) {
    std::fprintf(stderr, "qvupdate: %s\n", policy.Problem.toLocal8Bit().constData());
    return 2;
  }
  return 0;
}

int PrintStatus(bool json) {
  const TQVInstallation installation = FindInstallation();
  const TQVUpdatePolicy policy = EffectivePolicy();
  const QString state = InstallationStateFolder(installation.Folder);
  const TLastCheck last = LoadLastCheck(state);
  const TUpdateDecisions decisions = LoadUpdateDecisions(state);
  const bool rollback = platform::Transaction::hasPrevious(state);
  const QString build = InstalledBuild();
  const QString log = LogFilePathOfUpdater();

  if (json) {
    QJsonObject o;
    o["installation"] = installation.Folder;
    o["installation_source"] = installation.Source;
    o["installation_problem"] = OrNull(installation.Problem);
    o["installed_build"] = OrNull(build);
    if (last.Result == TLastCheck::None) {
      o["last_check"] = QJsonValue(QJsonValue::Null);
    } else {
      o["last_check"] = QJsonObject{
          {"time", OrNull(IsoTime(last.Time))},
          {"result", QString::fromLatin1(ResultKey(last.Result))},
          {"available_build", OrNull(last.AvailableBuild)},
      };
    }
    // The postponement time counts only together with a build: without a postponed build,
    // later_until is null whatever time is stored.
    o["decisions"] = QJsonObject{
        {"skipped_build", OrNull(decisions.SkippedBuild)},
        {"later_build", OrNull(decisions.PostponedBuild)},
        {"later_until",
         OrNull(decisions.PostponedBuild.isEmpty() ? QString()
                                                   : IsoTime(decisions.PostponedUntil))},
    };
    o["rollback"] = QJsonObject{{"available", rollback}};
    // The settings join "file" and "problem" in the same object, so a setting with either name
    // would overwrite that entry.
    QJsonObject p{{"file", OrNull(policy.PolicyFile)}, {"problem", OrNull(policy.Problem)}};
    for (const auto& [name, setting] : policy.Settings()) {
      p[name] = QJsonObject{
          {"value", setting->Value}, {"source", setting->Source}, {"file", OrNull(setting->File)}};
    }
    // The assignment copies p, so the settings must be added before it.
    o["policy"] = p;
    o["log_file"] = log;
    o["log_enabled"] = policy.LogOn();
    // toJson gives UTF-8 that ends in a newline; Print would convert it to the local encoding and
    // add a second one.
    std::fprintf(stdout, "%s", QJsonDocument(o).toJson(QJsonDocument::Indented).constData());
    std::fflush(stdout);
    return 0;
  }

  // The lines name settings, files and builds as --policy does; they stay as they are in every
  // language, so that an administrator's notes and searches match them.
  const auto Line = [](const char* text) { return QString::fromLatin1(text); };
  Print(Line("installation: %1 (%2)").arg(installation.Folder, installation.Source));
  if (!installation.Problem.isEmpty()) Print(Line("problem: %1").arg(installation.Problem));
  Print(Line("installed build: %1").arg(build.isEmpty() ? Line("unknown") : build));
  Print(last.Result == TLastCheck::None
            ? Line("last check: never")
            : Line("last check: %1, %2").arg(IsoTime(last.Time), LastCheckResultText(last)));
  if (!decisions.SkippedBuild.isEmpty())
    Print(Line("skipped build: %1").arg(decisions.SkippedBuild));
  if (!decisions.PostponedBuild.isEmpty()) {
    Print(Line("later: build %1 until %2")
              .arg(decisions.PostponedBuild, IsoTime(decisions.PostponedUntil)));
  }
  Print(rollback ? Line("rollback: the files of before the last update are kept")
                 : Line("rollback: nothing to roll back"));
  for (const auto& [name, setting] : policy.Settings())
    Print(Line("%1=%2 (%3)").arg(name, setting->Value, SourceText(*setting)));
  Print(Line("log: %1 (%2)").arg(log, policy.LogOn() ? Line("on") : Line("off")));
  return 0;
}
