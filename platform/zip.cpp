#include "platform/zip.h"

#include "platform/system.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// Large enough that the system calls cost little against inflating, small enough to be
// irrelevant to the process's footprint.
constexpr std::size_t kBlockSize = 256 * 1024;

QString errnoText(int err) {
  return QString::fromLocal8Bit(std::strerror(err));
}

// libzip's text for an error, which carries the system's reason when there is one.
QString zipErrorText(zip_error_t* error) {
  return QString::fromUtf8(zip_error_strerror(error));
}

int zipErrorCode(zip_error_t* error) {
  const int sys = zip_error_code_system(error);
  return zip_error_system_type(error) == ZIP_ET_SYS && sys != 0 ? sys : zip_error_code_zip(error);
}

bool writeAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// A new file with an exclusive name in the target's folder, removed again unless commit()
// renames it over the target. The name is short and fixed in length, so it fits wherever the
// target's own name fits.
class SiblingFile {
 public:
  explicit SiblingFile(const QString& target) : target_(QFile::encodeName(target)) {
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    for (int attempt = 0; attempt < 100; ++attempt) {
      char name[32];
      std::snprintf(name, sizeof name, "/.qvzip-%08x.part", QRandomGenerator::global()->generate());
      path_ = folder + name;
      // O_EXCL and O_NOFOLLOW: never write into a name that someone else put there.
      fd_ = ::open(path_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd_ >= 0 || errno != EEXIST) break;
    }
    if (fd_ < 0) {
      error_ = errno;
      path_.clear();
      return;
    }
    // A replaced file keeps its permissions: an executable stays executable.
    struct stat st {};
    if (::lstat(target_.constData(), &st) == 0 && S_ISREG(st.st_mode)) {
      ::fchmod(fd_, st.st_mode & 0777);
    }
  }
  ~SiblingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !path_.isEmpty()) ::unlink(path_.constData());
  }
  SiblingFile(const SiblingFile&) = delete;
  SiblingFile& operator=(const SiblingFile&) = delete;

  int fd() const { return fd_; }
  int error() const { return error_; }

  // Flushes the data to the disk before the rename, so that after a system crash the target
  // holds either the old or the complete new data, never a file of the new length with holes.
  bool commit() {
    if (::fsync(fd_) != 0) return fail();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail();
    if (::rename(path_.constData(), target_.constData()) != 0) return fail();
    committed_ = true;
    return true;
  }

 private:
  bool fail() {
    error_ = errno ? errno : EIO;
    return false;
  }
  QByteArray target_;
  QByteArray path_;
  int fd_ = -1;
  int error_ = 0;
  bool committed_ = false;
};

}  // namespace

struct ZipArchive::Impl {
  QString path;
  zip_t* archive = nullptr;
  std::vector<ZipEntry> entries;
  ~Impl() {
    if (archive) zip_discard(archive);
  }
};

ZipArchive::ZipArchive(std::unique_ptr<Impl> impl) : d_(std::move(impl)) {}
ZipArchive::~ZipArchive() = default;

const QString& ZipArchive::path() const {
  return d_->path;
}
const std::vector<ZipEntry>& ZipArchive::entries() const {
  return d_->entries;
}

std::unique_ptr<ZipArchive> ZipArchive::open(const QString& path) {
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  const auto cannotOpen = [&](zip_error_t* error) {
    setLastError(zipErrorCode(error),
                 QStringLiteral("cannot open the archive %1: %2").arg(path, zipErrorText(error)));
    zip_error_fini(error);
    return nullptr;
  };

  // Opening through a source, rather than by name, keeps the system's reason (no such file,
  // no permission) in the error instead of only libzip's own code.
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_file_create(QFile::encodeName(path).constData(), 0, -1, &error);
  if (!source) return cannotOpen(&error);
  // Zip64 records are read whenever an archive has them; nothing needs switching on.
  impl->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!impl->archive) {
    zip_source_free(source);
    return cannotOpen(&error);
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(impl->archive, 0);
  impl->entries.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // Flags 0: names come back as UTF-8, converted from code page 437 where they are not.
    if (zip_stat_index(impl->archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
        !(st.valid & ZIP_STAT_NAME)) {
      zip_error_t* e = zip_get_error(impl->archive);
      setLastError(zipErrorCode(e), QStringLiteral("cannot read entry %1 of the archive %2: %3")
                                        .arg(i)
                                        .arg(path, zipErrorText(e)));
      return nullptr;
    }
    ZipEntry entry;
    entry.name = QString::fromUtf8(st.name);
    entry.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    entry.isFolder = entry.name.endsWith(QLatin1Char('/'));
    impl->entries.push_back(std::move(entry));
  }
  return std::unique_ptr<ZipArchive>(new ZipArchive(std::move(impl)));
}

ZipStatus ZipArchive::extract(std::size_t index, const QString& target, std::uint64_t* written) {
  if (written) *written = 0;
  if (index >= d_->entries.size()) {
    setLastError(ZIP_ER_INVAL,
                 QStringLiteral("the archive %1 has no entry %2").arg(d_->path).arg(index));
    return ZipStatus::damaged;
  }
  const QString& name = d_->entries[index].name;
  const auto damaged = [&](zip_error_t* e) {
    setLastError(zipErrorCode(e), QStringLiteral("cannot read %1 from the archive %2: %3")
                                      .arg(name, d_->path, zipErrorText(e)));
    return ZipStatus::damaged;
  };
  const auto writeFailed = [&](int err, const char* what) {
    setLastError(
        err, QStringLiteral("cannot %1 %2: %3").arg(QLatin1String(what), target, errnoText(err)));
    return ZipStatus::writeFailed;
  };

  zip_file_t* file = zip_fopen_index(d_->archive, index, 0);
  if (!file) return damaged(zip_get_error(d_->archive));
  struct Closer {
    zip_file_t* f;
    ~Closer() { zip_fclose(f); }
  } closer{file};

  SiblingFile out(target);
  if (out.fd() < 0) return writeFailed(out.error(), "create");

  const auto buffer = std::make_unique<char[]>(kBlockSize);
  std::uint64_t total = 0;
  for (;;) {
    // libzip checks the entry's length and checksum when the last block has been read, so a
    // damaged entry fails here and never reaches the target.
    const zip_int64_t n = zip_fread(file, buffer.get(), kBlockSize);
    if (n < 0) return damaged(zip_file_get_error(file));
    if (n == 0) break;
    if (!writeAll(out.fd(), buffer.get(), static_cast<std::size_t>(n))) {
      return writeFailed(errno, "write");
    }
    total += static_cast<std::uint64_t>(n);
  }
  if (!out.commit()) return writeFailed(out.error(), "put in place");
  if (written) *written = total;
  return ZipStatus::ok;
}

}  // namespace platform
