#include "platform/unpack.h"

#include "platform/files.h"
#include "platform/system.h"

#include <QFile>

#include <mspack.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

namespace {

// ---- Buffered I/O for libmspack ------------------------------------------------------------
//
// libmspack's own I/O passes every read and write straight to stdio with the small sizes the
// decoders work in. This one keeps a 64 KiB buffer per file and talks to the descriptor with
// pread/pwrite, so positions need no extra system calls.

constexpr std::size_t kBufferSize = std::size_t{64} * 1024;

// The libmspack message of the current call on this thread (warnings about the input), kept to
// enrich the error text. Calls are synchronous, so a thread-local suffices.
thread_local std::string tMessage;

struct System;

struct File {
  System* owner = nullptr;
  int fd = -1;
  bool writing = false;
  off_t pos = 0;                 // logical position
  off_t bufferStart = 0;         // file offset of buffer[0]
  std::size_t bufferLength = 0;  // reading: valid bytes; writing: bytes not yet written
  std::unique_ptr<unsigned char[]> buffer;
};

struct System : mspack_system {
  // A descriptor for the next MSPACK_SYS_OPEN_WRITE; the file takes it over.
  int preparedOutput = -1;
  // When not negative, output beyond this length is dropped.
  off_t outputLimit = -1;
  // First OS error of any read-side and write-side operation, for the error text and status.
  int readErrno = 0;
  int writeErrno = 0;
  System();
};

void noteReadError(File* f, int err) {
  if (f->owner->readErrno == 0) f->owner->readErrno = err ? err : EIO;
}

void noteWriteError(File* f, int err) {
  if (f->owner->writeErrno == 0) f->owner->writeErrno = err ? err : EIO;
}

bool writeAll(int fd, const unsigned char* data, std::size_t length, off_t at, int& err) {
  while (length > 0) {
    const ssize_t n = ::pwrite(fd, data, length, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    data += n;
    length -= static_cast<std::size_t>(n);
    at += n;
  }
  return true;
}

bool flush(File* f) {
  if (!f->writing || f->bufferLength == 0) return true;
  int err = 0;
  const bool ok = writeAll(f->fd, f->buffer.get(), f->bufferLength, f->bufferStart, err);
  f->bufferLength = 0;
  if (!ok) noteWriteError(f, err);
  return ok;
}

ssize_t readAt(int fd, void* data, std::size_t length, off_t at) {
  std::size_t done = 0;
  auto* p = static_cast<unsigned char*>(data);
  while (done < length) {
    const ssize_t n = ::pread(fd, p + done, length - done, at + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

mspack_file* sysOpen(mspack_system* self, const char* filename, int mode) {
  auto* sys = static_cast<System*>(self);
  auto f = std::make_unique<File>();
  f->owner = sys;
  if (mode == MSPACK_SYS_OPEN_READ) {
    f->fd = ::open(filename, O_RDONLY | O_CLOEXEC);
    if (f->fd < 0) {
      if (sys->readErrno == 0) sys->readErrno = errno;
      return nullptr;
    }
  } else if (mode == MSPACK_SYS_OPEN_WRITE) {
    f->writing = true;
    if (sys->preparedOutput >= 0) {
      f->fd = sys->preparedOutput;
      sys->preparedOutput = -1;
    } else {
      f->fd = ::open(filename, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (f->fd < 0) {
        if (sys->writeErrno == 0) sys->writeErrno = errno;
        return nullptr;
      }
    }
  } else {
    // The decompressors never update or append.
    return nullptr;
  }
  f->buffer.reset(new unsigned char[kBufferSize]);
  return reinterpret_cast<mspack_file*>(f.release());
}

void sysClose(mspack_file* file) {
  auto* f = reinterpret_cast<File*>(file);
  if (!f) return;
  flush(f);
  // close() can report a deferred write error (e.g. on network file systems).
  if (::close(f->fd) != 0 && f->writing) noteWriteError(f, errno);
  delete f;
}

int sysRead(mspack_file* file, void* buffer, int bytes) {
  auto* f = reinterpret_cast<File*>(file);
  if (bytes < 0) return -1;
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t want = static_cast<std::size_t>(bytes);
  std::size_t done = 0;
  while (done < want) {
    const off_t bufferEnd = f->bufferStart + static_cast<off_t>(f->bufferLength);
    if (f->pos >= f->bufferStart && f->pos < bufferEnd) {
      const std::size_t offset = static_cast<std::size_t>(f->pos - f->bufferStart);
      const std::size_t n = std::min(want - done, f->bufferLength - offset);
      std::memcpy(out + done, f->buffer.get() + offset, n);
      done += n;
      f->pos += static_cast<off_t>(n);
      continue;
    }
    if (want - done >= kBufferSize) {
      // A large read goes straight to the caller's memory.
      const ssize_t n = readAt(f->fd, out + done, want - done, f->pos);
      if (n < 0) {
        noteReadError(f, errno);
        return -1;
      }
      done += static_cast<std::size_t>(n);
      f->pos += n;
      break;
    }
    const ssize_t n = readAt(f->fd, f->buffer.get(), kBufferSize, f->pos);
    if (n < 0) {
      noteReadError(f, errno);
      return -1;
    }
    f->bufferStart = f->pos;
    f->bufferLength = static_cast<std::size_t>(n);
    if (n == 0) break;
  }
  return static_cast<int>(done);
}

int sysWrite(mspack_file* file, void* buffer, int bytes) {
  auto* f = reinterpret_cast<File*>(file);
  if (!f->writing || bytes < 0) return -1;
  const auto* in = static_cast<const unsigned char*>(buffer);
  std::size_t length = static_cast<std::size_t>(bytes);
  const off_t limit = f->owner->outputLimit;
  if (limit >= 0 && f->pos + static_cast<off_t>(length) > limit) {
    length = f->pos < limit ? static_cast<std::size_t>(limit - f->pos) : 0;
  }
  if (f->bufferLength > 0 && (f->bufferStart + static_cast<off_t>(f->bufferLength) != f->pos ||
                              f->bufferLength + length > kBufferSize)) {
    if (!flush(f)) return -1;
  }
  if (length >= kBufferSize) {
    int err = 0;
    if (!writeAll(f->fd, in, length, f->pos, err)) {
      noteWriteError(f, err);
      return -1;
    }
  } else {
    if (f->bufferLength == 0) f->bufferStart = f->pos;
    std::memcpy(f->buffer.get() + f->bufferLength, in, length);
    f->bufferLength += length;
  }
  f->pos += static_cast<off_t>(length);
  return bytes;
}

int sysSeek(mspack_file* file, off_t offset, int mode) {
  auto* f = reinterpret_cast<File*>(file);
  off_t base = 0;
  switch (mode) {
    case MSPACK_SYS_SEEK_START:
      base = 0;
      break;
    case MSPACK_SYS_SEEK_CUR:
      base = f->pos;
      break;
    case MSPACK_SYS_SEEK_END: {
      if (!flush(f)) return -1;
      struct stat st {};
      if (::fstat(f->fd, &st) != 0) {
        noteReadError(f, errno);
        return -1;
      }
      base = st.st_size;
      break;
    }
    default:
      return -1;
  }
  if (base + offset < 0) return -1;
  f->pos = base + offset;
  return 0;
}

off_t sysTell(mspack_file* file) {
  return reinterpret_cast<File*>(file)->pos;
}

void sysMessage(mspack_file*, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  tMessage = text;
}

void* sysAlloc(mspack_system*, size_t bytes) {
  return std::malloc(bytes);
}
void sysFree(void* p) {
  std::free(p);
}
void sysCopy(void* src, void* dest, size_t bytes) {
  std::memcpy(dest, src, bytes);
}

System::System() : mspack_system{} {
  open = sysOpen;
  close = sysClose;
  read = sysRead;
  write = sysWrite;
  seek = sysSeek;
  tell = sysTell;
  message = sysMessage;
  alloc = sysAlloc;
  free = sysFree;
  copy = sysCopy;
  null_ptr = nullptr;
}

bool librarySelfTestPassed() {
  static const bool passed = [] {
    int result = MSPACK_ERR_OK;
    MSPACK_SYS_SELFTEST(result);
    return result == MSPACK_ERR_OK;
  }();
  return passed;
}

// ---- Error texts -----------------------------------------------------------------------------

QString errnoText(int err) {
  return QString::fromLocal8Bit(std::strerror(err));
}

UnpackStatus fail(UnpackStatus status, int code, const QString& path, const QString& what) {
  setLastError(code, QStringLiteral("%1: %2").arg(path, what));
  return status;
}

// Turns a libmspack result of a read or extraction into a status and error text. Errors that
// the I/O layer saw take precedence, since libmspack only knows that a call failed.
UnpackStatus failFromLibrary(const System& sys, int mspackError, const QString& source,
                             const QString& target) {
  if (sys.writeErrno != 0) {
    return fail(UnpackStatus::writeFailed, sys.writeErrno, target.isEmpty() ? source : target,
                QStringLiteral("cannot write: %1").arg(errnoText(sys.writeErrno)));
  }
  if (sys.readErrno != 0) {
    return fail(UnpackStatus::openFailed, sys.readErrno, source,
                QStringLiteral("cannot read: %1").arg(errnoText(sys.readErrno)));
  }
  QString what;
  switch (mspackError) {
    case MSPACK_ERR_READ:
    case MSPACK_ERR_SEEK:
      what = QStringLiteral("damaged: the file is cut short");
      break;
    case MSPACK_ERR_DATAFORMAT:
    case MSPACK_ERR_SIGNATURE:
      what = QStringLiteral("damaged: a header or the data is not valid");
      break;
    case MSPACK_ERR_CHECKSUM:
      what = QStringLiteral("damaged: a data checksum does not match");
      break;
    case MSPACK_ERR_DECRUNCH:
      what = QStringLiteral("damaged: the compressed data cannot be decoded");
      break;
    case MSPACK_ERR_NOMEMORY:
      what = QStringLiteral("out of memory");
      break;
    default:
      what = QStringLiteral("damaged: invalid data (error %1)").arg(mspackError);
      break;
  }
  if (!tMessage.empty()) what += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(tMessage));
  return fail(UnpackStatus::damaged, mspackError, source, what);
}

// Reads the first bytes of path to tell a file of another format from a damaged one: libmspack
// reports an empty or short file as a read error, which would read as "damaged".
UnpackStatus checkSignature(const QString& path, const char* const* signatures,
                            std::size_t signatureLength, const QString& formatName) {
  const QByteArray name = QFile::encodeName(path);
  const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return fail(UnpackStatus::openFailed, err, path,
                QStringLiteral("cannot open: %1").arg(errnoText(err)));
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(UnpackStatus::openFailed, EISDIR, path, QStringLiteral("is a folder"));
  }
  char head[16] = {};
  const ssize_t n = readAt(fd, head, signatureLength, 0);
  const int err = errno;
  ::close(fd);
  if (n < 0) {
    return fail(UnpackStatus::openFailed, err, path,
                QStringLiteral("cannot read: %1").arg(errnoText(err)));
  }
  for (const char* const* s = signatures; *s; ++s) {
    if (static_cast<std::size_t>(n) == signatureLength &&
        std::memcmp(head, *s, signatureLength) == 0) {
      return UnpackStatus::ok;
    }
  }
  return fail(UnpackStatus::wrongFormat, 0, path, QStringLiteral("not %1").arg(formatName));
}

// ---- Output files ----------------------------------------------------------------------------

// Puts a staged output in place, with the entry's time when it has one.
UnpackStatus placeStaged(StagedFile& out, const QDateTime& lastWrite) {
  if (!out.finish()) return UnpackStatus::writeFailed;
  if (lastWrite.isValid() && !setLastWriteTime(out.path(), lastWrite)) {
    return UnpackStatus::writeFailed;
  }
  return out.commit() ? UnpackStatus::ok : UnpackStatus::writeFailed;
}

UnpackStatus cannotCreate(const QString& target, int err) {
  return fail(UnpackStatus::writeFailed, err, target,
              QStringLiteral("cannot create: %1").arg(errnoText(err)));
}

// ---- Names -----------------------------------------------------------------------------------

// Windows-1252 differs from Latin-1 only in 0x80-0x9F. The five unassigned codes map to the
// control characters of the same value, as Windows converts them.
QString fromWindows1252(const char* bytes) {
  static const char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  QString result;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes); *p; ++p) {
    result += (*p >= 0x80 && *p < 0xA0) ? QChar(high[*p - 0x80]) : QChar(char16_t(*p));
  }
  return result;
}

bool isStorableMissingChar(char c) {
  return c > 0x20 && c < 0x7F && c != '/' && c != '\\' && c != '.';
}

}  // namespace

// ---- SZDD ------------------------------------------------------------------------------------

namespace {
const char kSzddSignature[] = "SZDD\x88\xF0\x27\x33";
const char kQbasicSignature[] = "SZ \x88\xF0\x27\x33\xD1";
const char* const kSzddSignatures[] = {kSzddSignature, kQbasicSignature, nullptr};

struct SzddDecompressor {
  System sys;
  msszdd_decompressor* d = nullptr;
  SzddDecompressor() { d = mspack_create_szdd_decompressor(&sys); }
  ~SzddDecompressor() {
    if (d) mspack_destroy_szdd_decompressor(d);
    if (sys.preparedOutput >= 0) ::close(sys.preparedOutput);
  }
};

// Opens path as SZDD; the header belongs to dec and is closed with it.
UnpackStatus openSzdd(SzddDecompressor& dec, const QString& path, const QByteArray& name,
                      msszddd_header*& header) {
  header = nullptr;
  tMessage.clear();
  if (!librarySelfTestPassed() || !dec.d) {
    return fail(UnpackStatus::openFailed, 0, path, QStringLiteral("the SZDD decoder is unusable"));
  }
  const UnpackStatus sig =
      checkSignature(path, kSzddSignatures, 8, QStringLiteral("an SZDD-compressed file"));
  if (sig != UnpackStatus::ok) return sig;
  header = dec.d->open(dec.d, name.constData());
  if (!header) {
    const int err = dec.d->last_error(dec.d);
    if (dec.sys.readErrno != 0) return failFromLibrary(dec.sys, err, path, {});
    return fail(UnpackStatus::damaged, err, path,
                err == MSPACK_ERR_DATAFORMAT
                    ? QStringLiteral("damaged SZDD header: unknown compression mode")
                    : QStringLiteral("damaged SZDD header: cut short"));
  }
  return UnpackStatus::ok;
}
}  // namespace

UnpackStatus readSzddHeader(const QString& path, SzddHeader& header) {
  SzddDecompressor dec;
  const QByteArray name = QFile::encodeName(path);
  msszddd_header* h = nullptr;
  const UnpackStatus status = openSzdd(dec, path, name, h);
  if (status != UnpackStatus::ok) return status;
  header.missingChar = isStorableMissingChar(h->missing_char) ? h->missing_char : '\0';
  header.expandedSize = h->length;
  dec.d->close(dec.d, h);
  return UnpackStatus::ok;
}

QString szddExpandedName(const QString& path, char missingChar) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  const qsizetype fileNameLength = path.size() - (slash + 1);
  if (fileNameLength == 0 || !path.endsWith(QLatin1Char('_'))) return path;
  if (missingChar == 0) {
    if (fileNameLength == 1) return path;  // "_" alone would leave no file name
    return path.chopped(1);
  }
  return path.chopped(1) + QLatin1Char(missingChar);
}

UnpackStatus expandSzdd(const QString& source, const QString& target) {
  SzddDecompressor dec;
  const QByteArray name = QFile::encodeName(source);
  msszddd_header* h = nullptr;
  const UnpackStatus status = openSzdd(dec, source, name, h);
  if (status != UnpackStatus::ok) return status;

  StagedFile out(target);
  if (!out.ok()) {
    dec.d->close(dec.d, h);
    return cannotCreate(target, out.error());
  }
  // libmspack writes and closes the file through its own I/O (sysClose).
  dec.sys.preparedOutput = out.takeDescriptor();
  // The decoder runs until the input ends and reads past it as padding, which can produce
  // bytes beyond the length that the header states; the header's length is the file's.
  const off_t expectedLength = h->length;
  dec.sys.outputLimit = expectedLength;
  const QByteArray outName = QFile::encodeName(out.path());
  const int err = dec.d->extract(dec.d, h, outName.constData());
  dec.d->close(dec.d, h);
  if (err != MSPACK_ERR_OK || dec.sys.writeErrno != 0 || dec.sys.readErrno != 0) {
    return failFromLibrary(dec.sys, err, source, target);
  }
  // At the end of the input the decoder stops without an error, so a cut file would expand
  // to a shorter one.
  struct stat st {};
  if (::stat(outName.constData(), &st) != 0) {
    const int e = errno;
    return fail(UnpackStatus::writeFailed, e, target,
                QStringLiteral("cannot check the expanded file: %1").arg(errnoText(e)));
  }
  if (st.st_size != expectedLength) {
    return fail(UnpackStatus::damaged, 0, source,
                QStringLiteral("damaged: the compressed data is cut short (%1 of %2 bytes)")
                    .arg(st.st_size)
                    .arg(expectedLength));
  }
  return placeStaged(out, {});
}

// ---- Cabinets --------------------------------------------------------------------------------

namespace {
const char kCabSignature[] = "MSCF";
const char* const kCabSignatures[] = {kCabSignature, nullptr};
}  // namespace

struct Cabinet::Impl {
  // Staged by stage(), not yet in place.
  struct Staged {
    StagedFile file;
    QDateTime lastWrite;
  };
  std::vector<Staged> staged;
  QString path;
  QByteArray name;  // libmspack keeps a pointer to it while the cabinet is open
  System sys;
  mscab_decompressor* d = nullptr;
  mscabd_cabinet* cab = nullptr;
  std::vector<mscabd_file*> files;
  std::vector<CabEntry> entries;

  ~Impl() {
    if (d && cab) d->close(d, cab);
    if (d) mspack_destroy_cab_decompressor(d);
    if (sys.preparedOutput >= 0) ::close(sys.preparedOutput);
  }
};

Cabinet::Cabinet(std::unique_ptr<Impl> impl) : d_(std::move(impl)) {}
Cabinet::~Cabinet() = default;

std::unique_ptr<Cabinet> Cabinet::open(const QString& path, UnpackStatus* status) {
  UnpackStatus dummy;
  UnpackStatus& st = status ? *status : dummy;
  tMessage.clear();
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->name = QFile::encodeName(path);
  if (!librarySelfTestPassed() || !(impl->d = mspack_create_cab_decompressor(&impl->sys))) {
    st = fail(UnpackStatus::openFailed, 0, path, QStringLiteral("the cabinet decoder is unusable"));
    return nullptr;
  }
  st = checkSignature(path, kCabSignatures, 4, QStringLiteral("a cabinet"));
  if (st != UnpackStatus::ok) return nullptr;

  impl->cab = impl->d->open(impl->d, impl->name.constData());
  if (!impl->cab) {
    st = failFromLibrary(impl->sys, impl->d->last_error(impl->d), path, {});
    return nullptr;
  }
  for (mscabd_file* f = impl->cab->files; f; f = f->next) {
    CabEntry e;
    e.attributes = static_cast<std::uint16_t>(f->attribs);
    e.name = (f->attribs & MSCAB_ATTRIB_UTF_NAME) ? QString::fromUtf8(f->filename)
                                                  : fromWindows1252(f->filename);
    e.size = f->length;
    // libmspack splits the stored fields; putting them back together gives the stored values.
    e.dosDate =
        static_cast<std::uint16_t>(((f->date_y - 1980) << 9) | (f->date_m << 5) | f->date_d);
    e.dosTime = static_cast<std::uint16_t>((f->time_h << 11) | (f->time_m << 5) | (f->time_s >> 1));
    impl->files.push_back(f);
    impl->entries.push_back(std::move(e));
  }
  st = UnpackStatus::ok;
  return std::unique_ptr<Cabinet>(new Cabinet(std::move(impl)));
}

const std::vector<CabEntry>& Cabinet::entries() const {
  return d_->entries;
}

UnpackStatus Cabinet::extract(std::size_t index, const QString& target,
                              const QDateTime& lastWrite) {
  StagedFile out(target);
  const UnpackStatus st = decode(index, out);
  if (st != UnpackStatus::ok) return st;
  return placeStaged(out, lastWrite);
}

UnpackStatus Cabinet::stage(std::size_t index, const QString& target, const QDateTime& lastWrite) {
  StagedFile out(target);
  const UnpackStatus st = decode(index, out);
  if (st != UnpackStatus::ok) return st;
  // finish() starts the write-back, so the batch's flush later finds little left to write.
  if (!out.finish()) return UnpackStatus::writeFailed;
  d_->staged.push_back({std::move(out), lastWrite});
  return UnpackStatus::ok;
}

UnpackStatus Cabinet::commitStaged(const std::function<void(const QString& target)>& placed) {
  std::vector<Impl::Staged> batch;
  batch.swap(d_->staged);
  if (batch.empty()) return UnpackStatus::ok;
  bool failed = false;
  TQVFailure first;
  const auto noteFailure = [&] {
    if (!failed) first = lastFailure();
    failed = true;
  };
  std::vector<StagedFile*> files;
  files.reserve(batch.size());
  // The time is set before the flush, so the flush carries it too.
  for (Impl::Staged& s : batch) {
    if (s.lastWrite.isValid() && !setLastWriteTime(s.file.path(), s.lastWrite)) {
      noteFailure();
      s.file.discard();
      continue;
    }
    files.push_back(&s.file);
  }
  if (!syncFiles(files)) return UnpackStatus::writeFailed;
  std::vector<QString> folders;
  folders.reserve(batch.size());
  for (StagedFile* f : files) {
    if (!f->commit(FolderSync::later)) {
      noteFailure();
      continue;
    }
    folders.push_back(folderOf(f->target()));
  }
  if (!syncFolders(folders)) noteFailure();
  // A file counts as in place once its folder is flushed.
  if (placed) {
    for (StagedFile* f : files)
      if (f->committed()) placed(f->target());
  }
  if (!failed) return UnpackStatus::ok;
  setLastFailure(first);
  return UnpackStatus::writeFailed;
}

UnpackStatus Cabinet::decode(std::size_t index, StagedFile& out) {
  tMessage.clear();
  if (index >= d_->files.size()) {
    return fail(UnpackStatus::damaged, 0, d_->path, QStringLiteral("no entry %1").arg(index));
  }
  if (!out.ok()) return cannotCreate(out.target(), out.error());

  // The error fields describe this extraction only.
  d_->sys.readErrno = 0;
  d_->sys.writeErrno = 0;
  d_->sys.preparedOutput = out.takeDescriptor();
  const QByteArray outName = QFile::encodeName(out.path());
  const int err = d_->d->extract(d_->d, d_->files[index], outName.constData());
  if (d_->sys.preparedOutput >= 0) {
    // libmspack failed before opening the output.
    ::close(d_->sys.preparedOutput);
    d_->sys.preparedOutput = -1;
  }
  if (err != MSPACK_ERR_OK || d_->sys.writeErrno != 0) {
    const QString entry = QStringLiteral("%1 (entry %2)").arg(d_->path, d_->entries[index].name);
    return failFromLibrary(d_->sys, err, entry, out.target());
  }
  return UnpackStatus::ok;
}

bool isCabinet(const QString& path) {
  const TQVFailure before = lastFailure();
  const bool result = Cabinet::open(path) != nullptr;
  setLastFailure(before);
  return result;
}

// ---- Files -----------------------------------------------------------------------------------

bool setLastWriteTime(const QString& path, const QDateTime& when) {
  if (!when.isValid()) {
    setLastError(EINVAL, QStringLiteral("%1: invalid time").arg(path));
    return false;
  }
  const qint64 ms = when.toMSecsSinceEpoch();
  struct timespec times[2]{};
  times[0].tv_nsec = UTIME_OMIT;
  // Floor division keeps times before 1970 right.
  qint64 seconds = ms / 1000;
  qint64 rest = ms % 1000;
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = static_cast<long>(rest * 1000000);
  const QByteArray name = QFile::encodeName(path);
  if (::utimensat(AT_FDCWD, name.constData(), times, 0) != 0) {
    const int err = errno;
    setLastError(
        err, QStringLiteral("%1: cannot set the last-write time: %2").arg(path, errnoText(err)));
    return false;
  }
  return true;
}

}  // namespace platform
