#include "platform/shell.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>
#include <cerrno>
#include <mutex>

#include "platform/process.h"
#include "platform/system.h"

namespace platform {
namespace {

// Nothing is read from what the shell opens; its streams stay away from ours.
bool startQuietly(const QString& program, const QStringList& args, const QString& folder) {
  return startDetached(program, args, folder, ChildStreams::Discarded);
}

bool xdgOpen(const QString& target, const QString& folder) {
  const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (opener.isEmpty()) {
    setLastError(ENOENT, QStringLiteral("cannot open %1: xdg-open is not installed").arg(target));
    return false;
  }
  // xdg-open reads a leading "-" as an option of its own.
  const QString argument =
      target.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + target : target;
  return startQuietly(opener, {argument}, folder);
}

std::mutex gOpenerMutex;
Opener gOpener;

Opener currentOpener() {
  std::lock_guard lock(gOpenerMutex);
  return gOpener ? gOpener : Opener(xdgOpen);
}

// The program behind file when it is one: the file itself, or for a bare name that is not in
// the current folder, the program of that name on PATH, as the shell searches for it.
QString programOf(const QString& file) {
  const QFileInfo info(file);
  if (info.isFile()) return info.isExecutable() ? info.absoluteFilePath() : QString();
  if (info.exists() || file.contains(QLatin1Char('/'))) return QString();
  return QStandardPaths::findExecutable(file);
}

}  // namespace

bool shellOpen(const QString& file, const QString& parameters, const QString& workingFolder) {
  if (file.isEmpty()) {
    setLastError(ENOENT, QStringLiteral("nothing to open"));
    return false;
  }
  const QString program = programOf(file);
  if (!program.isEmpty()) return startQuietly(program, splitCommand(parameters), workingFolder);
  return currentOpener()(file, workingFolder);
}

bool openWebAddress(const QString& url) {
  const QUrl address(url, QUrl::StrictMode);
  const QString scheme = address.scheme().toLower();
  if (!address.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
      address.host().isEmpty()) {
    setLastError(EINVAL, QStringLiteral("not a web address: %1").arg(url));
    return false;
  }
  return currentOpener()(url, QString());
}

Opener setOpener(Opener opener) {
  std::lock_guard lock(gOpenerMutex);
  Opener previous = std::move(gOpener);
  gOpener = std::move(opener);
  return previous ? previous : Opener(xdgOpen);
}

}  // namespace platform
