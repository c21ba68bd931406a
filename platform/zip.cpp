#include "platform/zip.h"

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

namespace platform {

namespace {

// Large enough that the system calls cost little against inflating, small enough to be
// irrelevant to the process's footprint.
constexpr std::size_t kBlockSize = 256 * 1024;

// libzip's text for an error, which carries the system's reason when there is one.
QString zipErrorText(zip_error_t* error) {
  return QString::fromUtf8(zip_error_strerror(error));
}

int zipErrorCode(zip_error_t* error) {
  const int sys = zip_error_code_system(error);
  return zip_error_system_type(error) == ZIP_ET_SYS && sys != 0 ? sys : zip_error_code_zip(error);
}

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
    setLastError(zipErrorCode(e), QStringLiteral("cannot read %1 from the archive %2: %3")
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
