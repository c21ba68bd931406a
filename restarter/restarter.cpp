// The restarter runs after the application it updates has been told to close, and replaces
// files the running application held. It has no window; what it does goes to its log.
#include "restarter/restarter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include "common/QVIni.h"
#include "common/QVText.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/transaction.h"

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

std::optional<ComponentPlace> componentPlace(const QString& component, const QString& appFolder,
                                             QString* why) {
  const auto refuse = [why](const QString& reason) -> std::optional<ComponentPlace> {
    if (why) *why = reason;
    return std::nullopt;
  };
  const QString local = QVLocalPath(component);
  const qsizetype slash = local.lastIndexOf(QLatin1Char('/'));
  ComponentPlace place;
  place.fileName = local.mid(slash + 1);
  if (!isSafeComponentName(place.fileName)) return refuse(QStringLiteral("not a file name"));
  if (slash < 0) {
    place.target = joinPath(appFolder, place.fileName);
    return place;
  }
  const QString folderPart = local.left(slash);
  if (folderPart.size() >= 2 && folderPart[1] == QLatin1Char(':')) {
    return refuse(QStringLiteral("a drive letter has no meaning here"));
  }
  for (const QString& part : folderPart.split(QLatin1Char('/'))) {
    if (part == QLatin1String("..")) return refuse(QStringLiteral("the path climbs (\"..\")"));
  }
  QString folder = folderPart.isEmpty() ? QStringLiteral("/") : folderPart;
  if (!QDir::isAbsolutePath(folder)) folder = joinPath(appFolder, folder);
  // Links resolved on both sides: a link inside the application's folder must not lead out.
  const QString realFolder = QFileInfo(folder).canonicalFilePath();
  const QString realApp = QFileInfo(appFolder).canonicalFilePath();
  if (realFolder.isEmpty() || !QFileInfo(realFolder).isDir()) {
    return refuse(QStringLiteral("the folder %1 does not exist").arg(folder));
  }
  const QString prefix = realApp.endsWith(QLatin1Char('/')) ? realApp : realApp + QLatin1Char('/');
  const bool inside =
      !realApp.isEmpty() && (realFolder == realApp || realFolder.startsWith(prefix));
  if (!inside) return refuse(QStringLiteral("the path leads outside the application's folder"));
  place.target = joinPath(realFolder, place.fileName);
  return place;
}

bool installComponent(const QString& source, const QString& target, QString* error) {
  const QFileInfo src(source);
  const QFileInfo dst(target);
  if (dst.exists() && src.exists() && src.canonicalFilePath() == dst.canonicalFilePath()) {
    return true;  // already in place; removing the "source" would remove the installed file
  }
  const bool program =
      src.isExecutable() || src.suffix().compare(QLatin1String("exe"), Qt::CaseInsensitive) == 0;
  if (platform::placeFile(source, target,
                          program ? platform::FileKind::program : platform::FileKind::data)) {
    return true;
  }
  if (error) *error = platform::lastFailure().TechnicalText;
  return false;
}

int run(const Arguments& args) {
  const Log log(args.log);
  bool ok = true;

  log.line(QStringLiteral("waiting for process %1 to end").arg(args.processId));
  while (platform::processRunning(args.processId)) QThread::msleep(100);
  log.line(QStringLiteral("process %1 has ended").arg(args.processId));

  const QString application = QVLocalPath(args.application);
  // Components go into the application's folder only. Without an application ("null") there is
  // no folder to install them into: the current folder is wherever the restarter was started.
  const QString appFolder =
      application.isEmpty() ? QString() : QFileInfo(application).absolutePath();
  const QString componentFolder = QVLocalPath(args.componentFolder);
  if (appFolder.isEmpty()) {
    for (const QString& name : args.components) {
      log.line(QStringLiteral("refused component \"%1\": no application, so no folder to "
                              "install it into")
                   .arg(name));
      ok = false;
    }
    return ok ? 0 : 1;
  }
  // The files it stages carry the installation's tag, as the updater's do.
  platform::setStagingTag(platform::installationTag(appFolder));
  {
    // An update that was killed half way is finished or undone before any component moves.
    const QString state = platform::installationStateFolder(appFolder);
    const platform::StateLock lock(state);
    if (lock.held()) {
      const auto report = platform::Transaction::recover(state, {appFolder, componentFolder});
      if (report.rolledBack) log.line(QStringLiteral("rolled back an interrupted update"));
      if (report.finished) log.line(QStringLiteral("completed an interrupted update"));
      for (const QString& f : report.removed) log.line(QStringLiteral("removed %1").arg(f));
    }
  }
  for (const QString& name : args.components) {
    QString why;
    const auto place = componentPlace(name, appFolder, &why);
    if (!place) {
      log.line(QStringLiteral("refused component \"%1\": %2").arg(name, why));
      ok = false;
      continue;
    }
    const QString source = joinPath(componentFolder, place->fileName);
    // The list names every component; a run downloads only those that changed.
    if (!platform::pathExists(source)) {
      log.line(QStringLiteral("nothing downloaded for %1").arg(name));
      continue;
    }
    QString error;
    if (installComponent(source, place->target, &error)) {
      log.line(QStringLiteral("installed %1").arg(place->target));
    } else {
      log.line(QStringLiteral("could not install %1: %2").arg(name, error));
      ok = false;
    }
  }

  if (!application.isEmpty()) {
    const QStringList parameters = splitCommandLine(args.parameters);
    if (platform::startDetached(application, parameters, appFolder)) {
      log.line(QStringLiteral("started %1").arg(application));
    } else {
      log.line(QStringLiteral("could not start %1").arg(application));
      ok = false;
    }
  }
  return ok ? 0 : 1;
}

}  // namespace restarter
