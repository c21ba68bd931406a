// The status channel: reports, the engine log and the platform error reporter.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include "engine/QVDialogs.h"
#include "engine/QVLocale.h"
#include "engine/QVMessages.h"
#include "engine/QVWeb_update.h"
#include "platform/internet.h"
#include "platform/system.h"

namespace {

// Shared by every engine in the process; the most recent setting wins.
QMutex gLogNameMutex;
QString gLogFileName = QStringLiteral("WUPDATE.LOG");

QString TimeStamp() {
  const QDateTime now = QDateTime::currentDateTime();
  const QString d = QString(QVLocaleDateSeparator());
  const QString t = QString(QVLocaleTimeSeparator());
  return now.toString(QStringLiteral("dd'%1'MM'%1'yyyy HH'%2'mm'%2'ss").arg(d, t));
}

}  // namespace

void TQV_WebUpdater::SetLogFileName(const QString& v) {
  FLogFileName = v;
  QMutexLocker lock(&gLogNameMutex);
  gLogFileName = v;
}

QString TQV_WebUpdater::ProcessLogFileName() {
  QMutexLocker lock(&gLogNameMutex);
  return gLogFileName;
}

QString TQV_WebUpdater::LogFilePath() {
  QString name = ProcessLogFileName();
  if (name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char('/')) ||
      name.contains(QLatin1Char(':'))) {
    // Names in Windows form use "\" between folders.
    return name.replace(QLatin1Char('\\'), QLatin1Char('/'));
  }
  const auto docs = platform::documentsFolder();
  if (!docs || docs->isEmpty()) return QString();
  return docs->endsWith(QLatin1Char('/')) ? *docs + name : *docs + QLatin1Char('/') + name;
}

void TQV_WebUpdater::RotateLog(const QString& path) {
  // path.2 is dropped, path.1 becomes path.2 and path becomes path.1.
  for (int n = kLogFiles - 1; n >= 1; --n) {
    const QString to = path + QLatin1Char('.') + QString::number(n);
    const QString from = n == 1 ? path : path + QLatin1Char('.') + QString::number(n - 1);
    QFile::remove(to);
    if (QFileInfo::exists(from)) QFile::rename(from, to);
  }
}

void TQV_WebUpdater::WriteLogLine(const QString& line) {
  const QString path = LogFilePath();
  if (path.isEmpty()) return;  // a bare name and no documents folder: nowhere to write
  const QString folder = QFileInfo(path).path();
  if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) return;
  // Lines of the run's threads must not interleave with a rotation.
  static QMutex writeMutex;
  QMutexLocker lock(&writeMutex);
  if (QFileInfo(path).size() >= kLogFileBytes) RotateLog(path);
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return;
  f.write(platform::withoutUrlAccount(line).toLocal8Bit());
  f.write("\r\n", 2);
}

void TQV_WebUpdater::AddToLog(const QString& s) {
  WriteLogLine(s);
}

void TQV_WebUpdater::Report(const TQVReportKind& kind, const QString& Text) {
  Report(kind, Text, 0);
}

void TQV_WebUpdater::Report(const TQVReportKind& kind, const QString& Text, int varying) {
  const int err = kind.ErrCode == qvr::kVaries ? varying : kind.ErrCode;
  if (FStatusFailuresOnly && err == 0 && !FLogging) return;
  ReportStatus(kind.Code, Text, kind.StatusCode == qvr::kVaries ? varying : kind.StatusCode, err);
}

bool TQV_WebUpdater::ReportIsRead(const TQVReportKind& kind) const {
  return !FStatusFailuresOnly || kind.ErrCode != 0 || FLogging;
}

void TQV_WebUpdater::ReportStatus(int Code, const QString& Text, int StatusCode, int ErrCode) {
  const bool toHandler = FWebUpdateStatus && (!FStatusFailuresOnly || ErrCode != 0);
  // A failure that nothing classified is the run's failure in the report's words, until a
  // classified one comes. A retry is no failure yet.
  const bool unclassified = ErrCode != 0 &&
                            !(Code == qvr::Retrying.Code && ErrCode == qvr::Retrying.ErrCode) &&
                            (!FLastFailure.IsFailure() || FLastFailureReported);
  if (!FLogging && !toHandler && !unclassified) return;  // nobody sees the message: do not build it
  // Whoever reports an address, its account part (user:password@) never reaches the host or the
  // log.
  const QString message = platform::withoutUrlAccount(QVFormatMessage(Code, Text, StatusCode));
  if (unclassified) {
    FLastFailure = TQVFailure();
    FLastFailure.Kind = TQVFailureKind::Other;
    FLastFailure.TechnicalCode = ErrCode;
    FLastFailure.TechnicalText = message;
    FLastFailureReported = true;
  }
  if (FLogging) {
    // Concatenated, not formatted: a message may itself hold "%n" (an escaped URL does).
    WriteLogLine(TimeStamp() + QStringLiteral(" : [") + QString::number(Code) +
                 QStringLiteral("] ") + message + QStringLiteral(" (Status:") +
                 QString::number(StatusCode) + QStringLiteral(") (Error:") +
                 QString::number(ErrCode) + QLatin1Char(')'));
  }
  if (toHandler) FWebUpdateStatus(this, message, StatusCode, ErrCode);
}

void TQV_WebUpdater::Error() {
  const TQVFailure err = platform::lastFailure();
  if (err.TechnicalCode == 0) return;
  Report(qvr::PlatformError, err.TechnicalText, err.TechnicalCode);
  if (!FWebUpdateStatus && FUpdateUpdate != wuuSilent) {
    QVDialogs()->MessageBox(err.TechnicalText, QString(), TQVDialogs::Icon::Error,
                            TQVDialogs::Buttons::Ok);
  }
}
