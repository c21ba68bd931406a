// The version decision: whether the server's release is newer than the installed one.
#include <QLocale>

#include "common/QVIni.h"
#include "common/QVText.h"
#include "engine/QVControlFile.h"
#include "engine/QVMessages.h"
#include "engine/QVRoot.h"
#include "engine/QVTrust.h"
#include "engine/QVWeb_update.h"

int TQV_WebUpdater::DoVersionCheck() {
  const auto ini = ReadControlFile();
  int result = 7;
  FUpdateDescription = ConvertLineBreaks(ini->ReadString("update", "descr", QString()));

  const QString date = ini->ReadString("update", "date", QString());
  if (!date.isEmpty()) {
    Report(qvr::DateCheck);
    FNewVersionDate = ParseUpdateDateTime(date, ini->ReadString("update", "time", QString()));
    fNewOverallBuild = ini->ReadString("update", "newbuild", QString());
    FLocalFileDateCheck =
        QVLocalPath(ExpandPrefixes(ini->ReadString("update", "localversion", QString())));
    FCurVersionDate = UpdateDateGet();
    // Builds compare as four numbers (8.0.0.10 is newer than 8.0.0.9), as texts when they are
    // not. An empty build is never newer, and an older build is no update, whatever its date,
    // unless a verified release allows it: a publisher pulls a bad build by signing the one
    // before it with allowdowngrade=1 (the trust rules have let only such a release through).
    const std::optional<int> numbers = QVCompareBuilds(fNewOverallBuild, fLocalOverallBuild);
    const int build = fNewOverallBuild.isEmpty() ? 0
                      : numbers                  ? *numbers
                                                 : fNewOverallBuild.compare(fLocalOverallBuild);
    const bool allowedDowngrade = build < 0 && numbers && FReleaseVerified &&
                                  ini->ReadInteger("update", "allowdowngrade", 0) == 1;
    if (build > 0 || allowedDowngrade) {
      Report(qvr::NewerBuild, fNewOverallBuild);
      result = 13;
    } else if ((build < 0 && numbers) || FCurVersionDate >= FNewVersionDate) {
      Report(qvr::NoNewerVersion);
    } else {
      Report(qvr::NewerVersion,
             QLocale::system().toString(FNewVersionDate.Date(), QLocale::ShortFormat));
      result = 6;
    }
  }

  if (!ini->ReadString("update", "unconditional", QString()).isEmpty() && result == 7) result = 8;

  if (result == 7) {
    QString newVersion = ini->ReadString("update", "newversion", QString());
    const int newSize = ini->ReadInteger("update", "newsize", 0);
    QString local =
        QVLocalPath(ExpandPrefixes(ini->ReadString("update", "localversion", QString())));
    const int newChecksum = ini->ReadInteger("update", "newchecksum", -1);
    if ((!newVersion.isEmpty() || newSize > 0 || newChecksum != -1) && !local.isEmpty()) {
      if (newChecksum != -1) {
        result = 10;
        Report(qvr::CompareChecksums);
      } else if (newSize > 0) {
        result = 9;
        Report(qvr::CompareSizes);
      } else {
        result = 11;
        Report(qvr::CompareVersions);
      }
      if (FileNeedsUpdate(newVersion, local, newSize, newChecksum)) {
        Report(qvr::NewerVersion, newVersion);
      } else {
        Report(qvr::NoNewerVersion);
        result = 7;
      }
    }
    FNewVersionInfo = newVersion;
    FCurVersionInfo = local;
  }

  if (FCustomValidate) {
    bool allow = result != 7;
    FCustomValidate(this, ini->ReadString("custom", "validatemsg", QString()),
                    ini->ReadString("custom", "validateparam", QString()), allow);
    result = allow ? 12 : 7;
  }

  // A phased rollout holds a build back from the scheduled checks of the installations whose
  // number it does not reach yet; a critical update and a check the user starts get it.
  FCriticalUpdate = ActionsTrusted() && ini->ReadInteger("update", "critical", 0) == 1;
  FRolloutPercent = std::clamp(ini->ReadInteger("update", "rollout", 100), 0, 100);
  if (result != 7 && FScheduledCheck && !FCriticalUpdate && FRolloutPercent < 100 &&
      !QVRolloutOffers(RolloutNumber(), FRolloutPercent)) {
    Report(qvr::RolloutHeldBack,
           QStringLiteral("Build %1 is offered to %2 % of the installations so far, not yet to "
                          "this one; a check that you start gets it")
               .arg(fNewOverallBuild)
               .arg(FRolloutPercent));
    result = 7;
  }
  return result;
}
