#include "platform/system.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {
thread_local TQVFailure tLastFailure;

QString withoutTrailingSlash(QString s) {
  while (s.size() > 1 && s.endsWith('/')) s.chop(1);
  return s;
}
}  // namespace

QString executablePath() {
  // /proc/self/exe is right even before a QCoreApplication exists. Resolved once: each
  // resolution reads every link of the path, and the program's file stays where it was started.
  static const QString resolved = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  if (!resolved.isEmpty()) return resolved;
  return QCoreApplication::applicationFilePath();
}

QString executableDir() {
  QString d = QFileInfo(executablePath()).absolutePath();
  if (!d.endsWith('/')) d += '/';
  return d;
}

namespace {

// The name of the running installation's own folder below the per-user one; empty for none.
QString gInstallationTempFolder;

// Creates path with mode 0700 when missing and checks that it is a folder of this user (not a
// link), taking group and other permissions away. Empty with the last failure set when it cannot
// be had.
QString checkedPrivateFolder(const QByteArray& path) {
  const uid_t uid = getuid();
  if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
    setLastErrorFromErrno(errno);
    return QString();
  }
  struct stat st {};
  if (lstat(path.constData(), &st) != 0) {
    setLastErrorFromErrno(errno);
    return QString();
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid) {
    setLastError(
        EPERM, QStringLiteral("%1 is not a folder of this user").arg(QString::fromLocal8Bit(path)));
    return QString();
  }
  if ((st.st_mode & 077) != 0 && chmod(path.constData(), 0700) != 0) {
    setLastErrorFromErrno(errno);
    return QString();
  }
  return QString::fromLocal8Bit(path);
}

}  // namespace

QString systemTempFolder() {
  const QString fromEnv = environmentVariable("TMPDIR");
  const QString base =
      fromEnv.isEmpty() ? privateTempFolder(QStringLiteral("/tmp")) : withoutTrailingSlash(fromEnv);
  if (base.isEmpty() || gInstallationTempFolder.isEmpty()) return base;
  return checkedPrivateFolder(QFile::encodeName(base == QLatin1String("/") ? QString() : base) +
                              '/' + QFile::encodeName(gInstallationTempFolder));
}

void setInstallationTempFolder(const QString& name) {
  gInstallationTempFolder = name;
}

QString privateTempFolder(const QString& base) {
  // /tmp is shared by every user, so the folder is made private and checked: a folder planted
  // by someone else under our name must not receive our downloads.
  return checkedPrivateFolder(QFile::encodeName(withoutTrailingSlash(base)) + "/qvupdate-" +
                              QByteArray::number(getuid()));
}

std::optional<QString> documentsFolder() {
  const QString d = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (d.isEmpty()) return std::nullopt;
  return d;
}

QString userDataFolder() {
  const QString v = environmentVariable("XDG_DATA_HOME");
  if (!v.isEmpty() && QDir::isAbsolutePath(v)) return withoutTrailingSlash(v);
  return QDir::homePath() + QStringLiteral("/.local/share");
}

QString commonDataFolder() {
  const QString v = environmentVariable("XDG_DATA_DIRS");
  for (const QString& part : v.split(':', Qt::SkipEmptyParts)) {
    if (QDir::isAbsolutePath(part)) return withoutTrailingSlash(part);
  }
  return QStringLiteral("/usr/local/share");
}

bool standardOutputIsTerminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

bool standardErrorIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

QString environmentVariable(const char* name) {
  const char* v = std::getenv(name);
  return v ? QString::fromLocal8Bit(v) : QString();
}

TQVFailure lastFailure() {
  return tLastFailure;
}

void setLastFailure(TQVFailure failure) {
  tLastFailure = std::move(failure);
}

void setLastError(int code, const QString& text) {
  TQVFailure f;
  f.Kind = code == 0 ? TQVFailureKind::Other : QVFailureKindOfErrno(code);
  f.TechnicalCode = code;
  f.TechnicalText = text;
  tLastFailure = std::move(f);
}

void setLastErrorFromErrno(int err) {
  setLastError(err, QString::fromLocal8Bit(std::strerror(err)));
}

void clearLastError() {
  tLastFailure = TQVFailure();
}

}  // namespace platform
