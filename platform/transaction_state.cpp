// The state folder of an installation: where it is, how it is made private, and its lock.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "platform/system.h"
#include "platform/transaction.h"
#include "platform/transaction_journal.h"

namespace platform {

using txn::errnoText;
using txn::exists;
using txn::native;

QString stateRoot() {
  const QString xdg = environmentVariable("XDG_STATE_HOME");
  if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return QDir::cleanPath(xdg) + "/qvupdate";
  return QDir::homePath() + QStringLiteral("/.local/state/qvupdate");
}

QString installationStateFolder(const QString& programFolder) {
  const QString absolute = QDir::cleanPath(QFileInfo(programFolder).absoluteFilePath());
  QString base = QFileInfo(absolute).fileName();
  // Only plain characters in the name; the hash tells installations apart.
  for (QChar& c : base) {
    if (!(c.isLetterOrNumber() || c == u'-' || c == u'_' || c == u'.')) c = u'_';
  }
  if (base.isEmpty() || base.startsWith(u'.')) base.prepend(QStringLiteral("root"));
  const QByteArray hash =
      QCryptographicHash::hash(native(absolute), QCryptographicHash::Sha256).toHex().left(16);
  return stateRoot() + QLatin1Char('/') + base.left(40) + QLatin1Char('-') +
         QString::fromLatin1(hash);
}

bool makePrivateFolder(const QString& folder) {
  const QString clean = QDir::cleanPath(folder);
  const QString parent = QFileInfo(clean).path();
  if (parent != clean && !exists(parent) && !makePrivateFolder(parent)) return false;
  if (::mkdir(native(clean).constData(), 0700) != 0 && errno != EEXIST) {
    setLastError(errno,
                 QStringLiteral("cannot create the folder %1: %2").arg(clean, errnoText(errno)));
    return false;
  }
  struct stat st {};
  if (::lstat(native(clean).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    setLastError(ENOTDIR, QStringLiteral("%1 is no folder").arg(clean));
    return false;
  }
  return true;
}

StateLock::StateLock(const QString& stateFolder) {
  if (!makePrivateFolder(stateFolder)) return;
  struct stat st {};
  if (::lstat(native(stateFolder).constData(), &st) != 0 || st.st_uid != ::getuid()) {
    setLastError(EPERM,
                 QStringLiteral("the state folder %1 belongs to another user").arg(stateFolder));
    return;
  }
  const QString path = stateFolder + QStringLiteral("/lock");
  const int fd = ::open(native(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    setLastError(errno, QStringLiteral("cannot open %1: %2").arg(path, errnoText(errno)));
    return;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    busy_ = errno == EWOULDBLOCK;
    setLastError(errno, QStringLiteral("another update of this installation is running"));
    ::close(fd);
    return;
  }
  fd_ = fd;
}

StateLock::~StateLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace platform
