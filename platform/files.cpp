#include "platform/files.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "platform/system.h"

namespace platform {

namespace {

QByteArray native(const QString& p) {
  return QFile::encodeName(p);
}

bool fail() {
  setLastErrorFromErrno(errno);
  return false;
}

QString randomSuffix() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  QString s;
  for (int i = 0; i < 6; ++i) s += QLatin1Char(kChars[QRandomGenerator::system()->bounded(62)]);
  return s;
}

// Copies source into an exclusive temporary file beside destination and renames it into
// place without replacing anything that appeared there meanwhile.
bool copyAcross(const QString& source, const QString& destination) {
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) return fail();
  const QString folder = QFileInfo(destination).absolutePath();
  auto temp = createTempFile(folder, QStringLiteral(".qvmove"));
  if (!temp) return false;
  QByteArray buffer(1 << 16, Qt::Uninitialized);
  bool ok = true;
  for (;;) {
    const qint64 n = in.read(buffer.data(), buffer.size());
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (temp->file->write(buffer.constData(), n) != n) {
      ok = false;
      break;
    }
  }
  ok = ok && temp->file->flush() && fsync(temp->file->handle()) == 0;
  temp->file->close();
  if (!ok) {
    const int err = errno ? errno : EIO;
    ::unlink(native(temp->path).constData());
    setLastErrorFromErrno(err);
    return false;
  }
  // link() fails when the destination exists, which is the move's rule.
  if (::link(native(temp->path).constData(), native(destination).constData()) != 0) {
    const int err = errno;
    ::unlink(native(temp->path).constData());
    setLastErrorFromErrno(err);
    return false;
  }
  ::unlink(native(temp->path).constData());
  if (::unlink(native(source).constData()) != 0) return fail();
  return true;
}

}  // namespace

std::optional<TempFile> createTempFile(const QString& folder, const QString& prefix) {
  QString dir = folder.isEmpty() ? QStringLiteral(".") : folder;
  if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QString path = dir + prefix + randomSuffix();
    const int fd = ::open(native(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      fail();
      return std::nullopt;
    }
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
      ::close(fd);
      ::unlink(native(path).constData());
      setLastError(EIO, QStringLiteral("cannot open %1").arg(path));
      return std::nullopt;
    }
    return TempFile{path, std::move(file)};
  }
  setLastError(EEXIST, QStringLiteral("no unique temporary name in %1").arg(dir));
  return std::nullopt;
}

bool pathExists(const QString& path) {
  struct stat st {};
  return ::lstat(native(path).constData(), &st) == 0;
}

bool deleteFile(const QString& path) {
  struct stat st {};
  if (::lstat(native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return fail();
  }
  return ::unlink(native(path).constData()) == 0 || fail();
}

bool clearWriteProtection(const QString& path) {
  struct stat st {};
  if (::lstat(native(path).constData(), &st) != 0) return fail();
  if (S_ISLNK(st.st_mode)) return false;  // a link has no protection of its own
  return ::chmod(native(path).constData(), (st.st_mode & 07777) | S_IWUSR) == 0 || fail();
}

bool moveFile(const QString& source, const QString& destination) {
  if (::renameat2(AT_FDCWD, native(source).constData(), AT_FDCWD, native(destination).constData(),
                  RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EXDEV) return copyAcross(source, destination);
  if (errno == EINVAL || errno == ENOSYS) {
    // A file system without the no-replace flag: a hard link refuses an existing name too.
    if (::link(native(source).constData(), native(destination).constData()) != 0) {
      if (errno == EXDEV) return copyAcross(source, destination);
      return fail();
    }
    return ::unlink(native(source).constData()) == 0 || fail();
  }
  return fail();
}

std::optional<std::int64_t> fileSize(const QString& path) {
  struct stat st {};
  if (::stat(native(path).constData(), &st) != 0) {
    fail();
    return std::nullopt;
  }
  return static_cast<std::int64_t>(st.st_size);
}

}  // namespace platform
