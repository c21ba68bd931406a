#include "platform/zip.h"

#include <QCoreApplication>

#include "platform/system.h"

#include <QFile>

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace platform {

namespace {

// Large enough that the system calls cost little against inflating, small enough to be
// irrelevant to the process's footprint.
constexpr std::size_t kBlockSize = std::size_t{256} * 1024;

// libzip's text for an error, which carries the system's reason when there is one.
QString zipErrorText(zip_error_t* error) {
  return QString::fromUtf8(zip_error_strerror(error));
}

int zipErrorCode(zip_error_t* error) {
  const int sys = zip_error_code_system(error);
  return zip_error_system_type(error) == ZIP_ET_SYS && sys != 0 ? sys : zip_error_code_zip(error);
}

// The archive as libzip reads it: the file through pread() in blocks of kSourceBlockSize, so
// that libzip's many small reads and seeks (a few KiB each, a seek before each) cost a copy from
// one buffer, not a system call each. A read of a block or more goes straight into the caller's
// memory. The file is never mapped: the process's footprint stays one block.
class PreadSource {
 public:
  static constexpr std::size_t kSourceBlockSize = std::size_t{256} * 1024;

  // Null, with error set, when the file cannot be opened or is no regular file.
  static zip_source_t* create(const QByteArray& path, zip_error_t* error) {
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      zip_error_set(error, ZIP_ER_OPEN, errno);
      return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      zip_error_set(error, ZIP_ER_OPEN, S_ISDIR(st.st_mode) ? EISDIR : errno ? errno : EINVAL);
      ::close(fd);
      return nullptr;
    }
    auto* self = new PreadSource(fd, st);
    zip_source_t* source = zip_source_function_create(&PreadSource::callback, self, error);
    if (!source) delete self;
    return source;
  }

 private:
  PreadSource(int fd, const struct stat& st)
      : fd_(fd), size_(static_cast<zip_uint64_t>(st.st_size)), mtime_(st.st_mtime) {
    zip_error_init(&error_);
  }
  ~PreadSource() {
    ::close(fd_);
    zip_error_fini(&error_);
  }

  static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
    return static_cast<PreadSource*>(state)->command(data, length, cmd);
  }

  zip_int64_t command(void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        position_ = 0;
        return 0;
      case ZIP_SOURCE_READ:
        return read(static_cast<char*>(data), length);
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_SEEK: {
        const zip_int64_t to =
            zip_source_seek_compute_offset(position_, size_, data, length, &error_);
        if (to < 0) return -1;
        position_ = static_cast<zip_uint64_t>(to);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(position_);
      case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error_);
        if (!st) return -1;
        zip_stat_init(st);
        st->size = size_;
        st->mtime = mtime_;
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(*st);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, length);
      case ZIP_SOURCE_ACCEPT_EMPTY:
        return 0;  // an empty file is no archive, as for libzip's own file source
      case ZIP_SOURCE_FREE:
        delete this;
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_ACCEPT_EMPTY, -1);
      default:
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  // Reads at most length bytes at position_; fewer only at the end of the file.
  zip_int64_t read(char* out, zip_uint64_t length) {
    length = std::min<zip_uint64_t>(length, size_ > position_ ? size_ - position_ : 0);
    zip_uint64_t done = 0;
    while (done < length) {
      const zip_uint64_t at = position_ + done;
      if (at >= bufferStart_ && at < bufferStart_ + bufferLength_) {
        const zip_uint64_t n = std::min(length - done, bufferStart_ + bufferLength_ - at);
        std::memcpy(out + done, buffer_.get() + (at - bufferStart_), n);
        done += n;
        continue;
      }
      if (length - done >= kSourceBlockSize) {
        const ssize_t n = preadFull(out + done, length - done, at);
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<zip_uint64_t>(n);
        continue;
      }
      if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kSourceBlockSize);
      const ssize_t n = preadFull(buffer_.get(), kSourceBlockSize, at);
      bufferStart_ = at;
      bufferLength_ = n > 0 ? static_cast<zip_uint64_t>(n) : 0;
      if (n < 0) return -1;
      if (n == 0) break;  // the file became shorter than it was
    }
    position_ += done;
    return static_cast<zip_int64_t>(done);
  }

  // pread() until length bytes or the end of the file; -1, with error_ set, when it fails.
  ssize_t preadFull(char* out, zip_uint64_t length, zip_uint64_t at) {
    zip_uint64_t got = 0;
    while (got < length) {
      const ssize_t n = ::pread(fd_, out + got, length - got, static_cast<off_t>(at + got));
      if (n < 0) {
        if (errno == EINTR) continue;
        zip_error_set(&error_, ZIP_ER_READ, errno);
        return -1;
      }
      if (n == 0) break;
      got += static_cast<zip_uint64_t>(n);
    }
    return static_cast<ssize_t>(got);
  }

  const int fd_;
  const zip_uint64_t size_;
  const time_t mtime_;
  zip_uint64_t position_ = 0;
  std::unique_ptr<char[]> buffer_;
  zip_uint64_t bufferStart_ = 0, bufferLength_ = 0;
  zip_error_t error_;
};

std::uint16_t le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(le16(p)) | static_cast<std::uint32_t>(le16(p + 2)) << 16;
}
std::uint64_t le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

bool readAt(int fd, void* data, std::size_t length, std::uint64_t at) {
  auto* out = static_cast<char*>(data);
  while (length > 0) {
    const ssize_t n = ::pread(fd, out, length, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    length -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

// For each entry of the central directory, in its order, whether the stored name holds a NUL
// byte. libzip hands names out as C strings with NULs turned into blanks, so the raw records
// are read here. The directory is found from its end record as libzip finds it; its start is
// taken from its end and size, which also covers archives with data in front. An empty result
// means the directory could not be walked (libzip then decides alone).
std::vector<bool> namesWithNul(const QString& path, std::size_t expected) {
  std::vector<bool> result;
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return result;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 22) return result;
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t tailLength = std::min<std::uint64_t>(size, 65535 + 22);
  std::vector<unsigned char> tail(tailLength);
  if (!readAt(fd, tail.data(), tail.size(), size - tailLength)) return result;
  std::size_t eocd = tail.size() - 22 + 1;
  while (eocd-- > 0) {
    if (le32(&tail[eocd]) == 0x06054b50) break;
  }
  if (eocd == static_cast<std::size_t>(-1)) return result;
  const std::uint64_t eocdAt = size - tailLength + eocd;
  std::uint64_t count = le16(&tail[eocd + 10]);
  std::uint64_t cdSize = le32(&tail[eocd + 12]);
  std::uint64_t cdEnd = eocdAt;
  if ((count == 0xFFFF || cdSize == 0xFFFFFFFF || le32(&tail[eocd + 16]) == 0xFFFFFFFF) &&
      eocdAt >= 20) {
    unsigned char locator[20];
    unsigned char record[56];
    if (!readAt(fd, locator, sizeof locator, eocdAt - 20) || le32(locator) != 0x07064b50) {
      return result;
    }
    // The Zip64 end record lies just before its locator; the directory ends where it begins.
    const std::uint64_t stated = le64(locator + 8);
    std::uint64_t at = eocdAt - 20 - 56;
    if (eocdAt < 76 || !readAt(fd, record, sizeof record, at) || le32(record) != 0x06064b50) {
      at = stated;
      if (!readAt(fd, record, sizeof record, at) || le32(record) != 0x06064b50) return result;
    }
    count = le64(record + 32);
    cdSize = le64(record + 40);
    cdEnd = at;
  }
  if (count != expected || cdSize > cdEnd || cdSize > (std::uint64_t{1} << 31)) return result;
  std::vector<unsigned char> cd(static_cast<std::size_t>(cdSize));
  if (!readAt(fd, cd.data(), cd.size(), cdEnd - cdSize)) return result;
  std::vector<bool> nul;
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (pos + 46 > cd.size() || le32(&cd[pos]) != 0x02014b50) return result;
    const std::size_t nameLength = le16(&cd[pos + 28]);
    const std::size_t rest = nameLength + le16(&cd[pos + 30]) + le16(&cd[pos + 32]);
    if (pos + 46 + rest > cd.size()) return result;
    nul.push_back(std::memchr(&cd[pos + 46], 0, nameLength) != nullptr);
    pos += 46 + rest;
  }
  return nul;
}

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
  zip_source_t* source = PreadSource::create(QFile::encodeName(path), &error);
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
  const std::vector<bool> nul = namesWithNul(path, impl->entries.size());
  for (std::size_t i = 0; i < nul.size(); ++i) impl->entries[i].nameHasNul = nul[i];
  return std::unique_ptr<ZipArchive>(new ZipArchive(std::move(impl)));
}

ZipStatus ZipArchive::extract(std::size_t index, const QString& target, std::uint64_t* written,
                              FileKind kind) {
  if (written) *written = 0;
  StagedFile out(target, kind);
  if (!out.ok()) return ZipStatus::writeFailed;
  std::uint64_t total = 0;
  const ZipStatus status = stage(index, out, &total);
  if (status != ZipStatus::ok) return status;
  if (!out.commit()) return ZipStatus::writeFailed;
  if (written) *written = total;
  return ZipStatus::ok;
}

ZipStatus ZipArchive::stage(std::size_t index, StagedFile& out, std::uint64_t* written) {
  if (written) *written = 0;
  if (index >= d_->entries.size()) {
    setLastError(ZIP_ER_INVAL,
                 QStringLiteral("the archive %1 has no entry %2").arg(d_->path).arg(index));
    return ZipStatus::damaged;
  }
  const QString& name = d_->entries[index].name;
  const auto damaged = [&](zip_error_t* e) {
    setLastError(zipErrorCode(e),
                 QCoreApplication::translate("platform", "cannot read %1 from the archive %2: %3")
                     .arg(name, d_->path, zipErrorText(e)));
    return ZipStatus::damaged;
  };
  if (!out.ok()) return ZipStatus::writeFailed;

  zip_file_t* file = zip_fopen_index(d_->archive, index, 0);
  if (!file) return damaged(zip_get_error(d_->archive));
  struct Closer {
    zip_file_t* f;
    ~Closer() { zip_fclose(f); }
  } closer{file};

  const auto buffer = std::make_unique<char[]>(kBlockSize);
  std::uint64_t total = 0;
  for (;;) {
    // libzip checks the entry's length and checksum when the last block has been read, so a
    // damaged entry fails here and never reaches the target.
    const zip_int64_t n = zip_fread(file, buffer.get(), kBlockSize);
    if (n < 0) return damaged(zip_file_get_error(file));
    if (n == 0) break;
    if (!out.write(buffer.get(), static_cast<std::size_t>(n))) return ZipStatus::writeFailed;
    total += static_cast<std::uint64_t>(n);
  }
  if (written) *written = total;
  return ZipStatus::ok;
}

}  // namespace platform
