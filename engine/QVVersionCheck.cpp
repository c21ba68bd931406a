// The version decision: whether the server's release is newer than the installed one.
#include <QLocale>

#include "engine/QVControlFile.h"
#include "engine/QVIni.h"
#include "engine/QVMessages.h"
#include "engine/QVText.h"
#include "engine/QVWeb_update.h"

int TQV_WebUpdater::DoVersionCheck() {
  const auto ini = ReadControlFile();
  int result = 7;
  FUpdateDescription = ConvertLineBreaks(ini->ReadString("update", "descr", QString()));

  const QString date = ini->ReadString("update", "date", QString());
  if (!date.isEmpty()) {
    ReportStatus(qvr::DateCheck.Code, QString(), 3, 0);
    FNewVersionDate = ParseUpdateDateTime(date, ini->ReadString("update", "time", QString()));
    fNewOverallBuild = ini->ReadString("update", "newbuild", QString());
    FLocalFileDateCheck =
        QVLocalPath(ExpandPrefixes(ini->ReadString("update", "localversion", QString())));
    FCurVersionDate = UpdateDateGet();
    // Builds compare as plain texts, code unit by code unit: 8.0.0.100 is not newer than
    // 8.0.0.99. An empty build is never newer.
    if (!fNewOverallBuild.isEmpty() && fNewOverallBuild > fLocalOverallBuild) {
      ReportStatus(qvr::NewerBuild.Code, fNewOverallBuild, 5, 0);
      result = 13;
    } else if (FCurVersionDate >= FNewVersionDate) {
      ReportStatus(qvr::NoNewerVersion.Code, QString(), 4, 0);
    } else {
      ReportStatus(qvr::NewerVersion.Code,
                   QLocale::system().toString(FNewVersionDate.Date(), QLocale::ShortFormat), 5, 0);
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
        ReportStatus(qvr::CompareChecksums.Code, QString(), 3, 0);
      } else if (newSize > 0) {
        result = 9;
        ReportStatus(qvr::CompareSizes.Code, QString(), 3, 0);
      } else {
        result = 11;
        ReportStatus(qvr::CompareVersions.Code, QString(), 3, 0);
      }
      if (FileNeedsUpdate(newVersion, local, newSize, newChecksum)) {
        ReportStatus(qvr::NewerVersion.Code, newVersion, 5, 0);
      } else {
        ReportStatus(qvr::NoNewerVersion.Code, QString(), 4, 0);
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
  return result;
}
