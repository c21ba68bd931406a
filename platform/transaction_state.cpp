// The state folder of an installation: where it is, how it is made private, and its lock.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "platform/files.h"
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
  return stateRoot() + QLatin1Char('/') + installationName(programFolder);
}

QString installationTag(const QString& programFolder) {
  return installationName(programFolder).right(16).left(6);
}

QString installationName(const QString& programFolder) {
  const QString absolute = QDir::cleanPath(QFileInfo(programFolder).absoluteFilePath());
  QString base = QFileInfo(absolute).fileName();
  // Only plain characters in the name; the hash tells installations apart.
  for (QChar& c : base) {
    if (!(c.isLetterOrNumber() || c == u'-' || c == u'_' || c == u'.')) c = u'_';
  }
  if (base.isEmpty() || base.startsWith(u'.')) base.prepend(QStringLiteral("root"));
  const QByteArray hash =
      QCryptographicHash::hash(native(absolute), QCryptographicHash::Sha256).toHex().left(16);
  return base.left(40) + QLatin1Char('-') + QString::fromLatin1(hash);
}

bool makePrivateFolder(const QString& folder) {
  const QString clean = QDir::cleanPath(folder);
  const QString parent = QFileInfo(clean).path();
  if (parent != clean && !exists(parent) && !makePrivateFolder(parent)) return false;
  if (::mkdir(native(clean).constData(), 0700) != 0 && errno != EEXIST) {
    setLastError(errno, QCoreApplication::translate("platform", "cannot create the folder %1: %2")
                            .arg(clean, errnoText(errno)));
    return false;
  }
  struct stat st {};
  if (::lstat(native(clean).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    setLastError(ENOTDIR, QStringLiteral("%1 is no folder").arg(clean));
    return false;
  }
  return true;
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

StateLock::StateLock(const QString& stateFolder) : path_(stateFolder + QStringLiteral("/lock")) {
  fd_ = acquire(stateFolder);
}

int StateLock::acquire(const QString& stateFolder) {
  busy_ = false;
  // A lock file that is removed (with its folder) between our open and our flock is no lock at
  // all: the next process would make a new one. Locked, the file must still be the one of that
  // name; otherwise it is taken again.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (!makePrivateFolder(stateFolder)) return -1;
    struct stat st {};
    if (::lstat(native(stateFolder).constData(), &st) != 0 || st.st_uid != ::getuid()) {
      setLastError(EPERM, QCoreApplication::translate("platform",
                                                      "the state folder %1 belongs to another user")
                              .arg(stateFolder));
      return -1;
    }
    const int fd =
        ::open(native(path_).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      setLastError(errno, QCoreApplication::translate("platform", "cannot open %1: %2")
                              .arg(path_, errnoText(errno)));
      return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      busy_ = errno == EWOULDBLOCK;
      setLastError(errno, QCoreApplication::translate(
                              "platform", "another update of this installation is running"));
      ::close(fd);
      return -1;
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::lstat(native(path_).constData(), &named) == 0 &&
        sameFile(held, named)) {
      return fd;
    }
    ::close(fd);
  }
  setLastError(
      EAGAIN,
      QCoreApplication::translate("platform", "the lock %1 keeps being removed").arg(path_));
  return -1;
}

bool StateLock::verify() {
  if (fd_ < 0) return false;
  struct stat held {};
  struct stat named {};
  if (::fstat(fd_, &held) == 0 && ::lstat(native(path_).constData(), &named) == 0 &&
      sameFile(held, named)) {
    return true;
  }
  // The lock file (or its folder) was removed: another process would take a new one and run
  // alongside. Taken again, the lock holds; when another process was first, it is lost.
  const int fd = acquire(folderOf(path_));
  if (fd < 0) return false;
  ::close(fd_);
  fd_ = fd;
  return true;
}

StateLock::~StateLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace platform
