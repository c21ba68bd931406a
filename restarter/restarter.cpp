// The restarter runs after the application it updates has been told to close, and replaces
// files the running application held. It has no window; what it does goes to its log.
#include "restarter/restarter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>
#include <QThread>

#include <sys/types.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "engine/QVIni.h"
#include "engine/QVText.h"
#include "platform/system.h"

namespace restarter {

namespace {

QString joinPath(const QString& folder, const QString& name) {
  if (folder.isEmpty()) return name;
  return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

}  // namespace

Log::Log(bool enabled) {
  if (!enabled) return;
  // The engine writes WUPDATE.INI in the documents folder, or in its current folder when there
  // is none; the restarter starts in that same current folder.
  const QString docs = platform::documentsFolder().value_or(QString());
  const auto ini = TQVIniFile::Load(joinPath(docs, QStringLiteral("WUPDATE.INI")));
  QString name =
      ini ? ini->ReadString(QStringLiteral("CONFIG"), QStringLiteral("LOGFILENAME"), QString())
          : QString();
  if (name.isEmpty()) name = QStringLiteral("WUPDATE.LOG");
  if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
      name.contains(QLatin1Char(':'))) {
    path_ = QVLocalPath(name);
  } else {
    path_ = joinPath(docs, name);
  }
}

void Log::line(const QString& message) const {
  if (path_.isEmpty()) return;
  QFile f(path_);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return;
  const QString text =
      QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")) +
      QStringLiteral(" : wusetup: ") + message;
  f.write(text.toLocal8Bit());
  f.write("\r\n", 2);
}

bool processRunning(qint64 processId) {
  const pid_t pid = static_cast<pid_t>(processId);
  if (pid <= 0 || pid != processId) return false;
  // EPERM means the process exists but belongs to someone else: it still runs.
  if (::kill(pid, 0) == -1 && errno == ESRCH) return false;
  // kill() also succeeds for a zombie, whose program has ended; /proc tells them apart.
  QFile stat(QStringLiteral("/proc/%1/stat").arg(processId));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray text = stat.readAll();
  const qsizetype close = text.lastIndexOf(')');  // the command name may hold anything
  if (close < 0 || close + 2 >= text.size()) return true;
  const char state = text[close + 2];
  return state != 'Z' && state != 'X' && state != 'x';
}

bool installComponent(const QString& source, const QString& target, QString* error) {
  auto fail = [error](const QString& why) {
    if (error) *error = why;
    return false;
  };
  const QFileInfo src(source);
  const QFileInfo dst(target);
  if (dst.exists() && src.exists() && src.canonicalFilePath() == dst.canonicalFilePath()) {
    return true;  // already in place; removing the "source" would remove the installed file
  }
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly))
    return fail(QStringLiteral("cannot read ") + source + QStringLiteral(": ") + in.errorString());

  QTemporaryFile out(
      joinPath(dst.path(), QLatin1Char('.') + dst.fileName() + QStringLiteral(".XXXXXX")));
  if (!out.open())
    return fail(QStringLiteral("cannot create a file beside ") + target + QStringLiteral(": ") +
                out.errorString());
  char buffer[65536];
  for (;;) {
    const qint64 n = in.read(buffer, sizeof buffer);
    if (n < 0)
      return fail(QStringLiteral("cannot read ") + source + QStringLiteral(": ") +
                  in.errorString());
    if (n == 0) break;
    if (out.write(buffer, n) != n)
      return fail(QStringLiteral("cannot write beside ") + target + QStringLiteral(": ") +
                  out.errorString());
  }
  if (!out.flush() || ::fsync(out.handle()) != 0) {
    return fail(QStringLiteral("cannot write beside ") + target + QStringLiteral(": ") +
                out.errorString());
  }
  // A program keeps its executable bit: the old file's mode, or the new file's own.
  if (!out.setPermissions(dst.exists() ? QFile::permissions(target) : in.permissions())) {
    return fail(QStringLiteral("cannot set the permissions of ") + target);
  }
  // rename() replaces the target in one step, even one that is running or a symbolic link.
  if (::rename(QFile::encodeName(out.fileName()).constData(),
               QFile::encodeName(target).constData()) != 0) {
    return fail(QStringLiteral("cannot replace ") + target + QStringLiteral(": ") +
                QString::fromLocal8Bit(std::strerror(errno)));
  }
  out.setAutoRemove(false);
  in.close();
  QFile::remove(source);
  return true;
}

int run(const Arguments& args) {
  const Log log(args.log);
  bool ok = true;

  log.line(QStringLiteral("waiting for process %1 to end").arg(args.processId));
  while (processRunning(args.processId)) QThread::msleep(100);
  log.line(QStringLiteral("process %1 has ended").arg(args.processId));

  const QString application = QVLocalPath(args.application);
  const QString appFolder =
      application.isEmpty() ? QDir::currentPath() : QFileInfo(application).absolutePath();
  const QString componentFolder = QVLocalPath(args.componentFolder);
  for (const QString& name : args.components) {
    if (!isSafeComponentName(name)) {
      log.line(
          QStringLiteral("refused component \"%1\": a name must not leave the folder").arg(name));
      ok = false;
      continue;
    }
    const QString source = joinPath(componentFolder, name);
    const QString target = joinPath(appFolder, name);
    QString error;
    if (installComponent(source, target, &error)) {
      log.line(QStringLiteral("installed %1").arg(target));
    } else {
      log.line(QStringLiteral("could not install %1: %2").arg(name, error));
      ok = false;
    }
  }

  if (!application.isEmpty()) {
    const QStringList parameters = splitCommandLine(args.parameters);
    if (QProcess::startDetached(application, parameters, appFolder)) {
      log.line(QStringLiteral("started %1").arg(application));
    } else {
      log.line(QStringLiteral("could not start %1").arg(application));
      ok = false;
    }
  }
  return ok ? 0 : 1;
}

}  // namespace restarter
