/*
 * Makes and applies binary deltas: a delta is one zstd frame of the new file, compressed with the
 * old file as its prefix, so it can be decoded only against that same old file. Making one reads
 * both files whole into memory. Applying one maps the old file and streams the delta in blocks
 * into a staged file, which is written but not put in place here. The result's size travels in the
 * frame header; it can be read on its own, and must match the size the caller expects before
 * decoding starts. Failures leave their text through setLastError, and the return value says only
 * that, or in what way, it failed.
 */
#include "platform/delta.h"

#include <QFile>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/signature.h"
#include "platform/system.h"

namespace platform {

namespace {

// Bytes moved per write of the result: large blocks keep the system calls few, so a rebuild
// costs what the decoder costs.
constexpr std::size_t kOutBlock = std::size_t(1) << 20;

QString errnoText(int err) {
  return QString::fromLocal8Bit(std::strerror(err));
}

// Takes the error number as an argument because errno has to be read before another call changes
// it.
bool failFile(int err, const QString& what, const QString& path) {
  setLastError(err, QStringLiteral("cannot %1 %2: %3").arg(what, path, errnoText(err)));
  return false;
}

std::optional<QByteArray> readWhole(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    // QFile describes its failure as text rather than as an errno, so EIO stands for whatever went
    // wrong.
    setLastError(EIO, QStringLiteral("cannot read %1: %2").arg(path, f.errorString()));
    return std::nullopt;
  }
  QByteArray data = f.readAll();
  // readAll returns what it got even when a read fails, so without this check a cut-off file would
  // pass as whole.
  if (f.error() != QFileDevice::NoError) {
    setLastError(EIO, QStringLiteral("cannot read %1: %2").arg(path, f.errorString()));
    return std::nullopt;
  }
  return data;
}

// Deleters for unique_ptr, so that every early return below frees its zstd context.
struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// The window that lets a match in the last byte of the result reach the first byte of the base.
int windowLogCovering(std::uint64_t bytes) {
  const ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_windowLog);
  // Doubles from the smallest window zstd accepts: 6,000,000 bytes give 23, since 2^22 is
  // 4,194,304 and 2^23 is 8,388,608. Beyond the largest window the search stops at the upper
  // bound, and the farthest part of the base is out of a match's reach.
  int log = bounds.lowerBound;
  while (log < bounds.upperBound && (std::uint64_t(1) << log) < bytes) ++log;
  return log;
}

// zstd returns sizes and error codes in the same type. True means failed, so callers chain their
// calls with || and stop at the first failure, whose text is kept.
bool zstdFailed(std::size_t code, const QString& what) {
  if (!ZSTD_isError(code)) return false;
  setLastError(EIO,
               QStringLiteral("%1: %2").arg(what, QString::fromLatin1(ZSTD_getErrorName(code))));
  return true;
}

// Compresses data into one frame held in memory. With a reference, that buffer becomes the prefix
// and decoding needs the identical bytes; with null it is an ordinary frame. The pledged size is
// written into the header, where deltaResultSize and applyDelta look for it, and the checksum lets
// the decoder notice a result rebuilt from the wrong base.
std::optional<QByteArray> compress(const QByteArray& data, const QByteArray* reference, int level,
                                   const QString& what) {
  const std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
  if (!cctx) {
    setLastError(ENOMEM, QStringLiteral("%1: out of memory").arg(what));
    return std::nullopt;
  }
  ZSTD_CCtx* c = cctx.get();
  const auto size = static_cast<std::uint64_t>(data.size());
  // One worker and fixed parameters: the same input always gives the same frame.
  if (zstdFailed(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level), what) ||
      zstdFailed(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1), what) ||
      zstdFailed(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1), what) ||
      zstdFailed(ZSTD_CCtx_setPledgedSrcSize(c, size), what)) {
    return std::nullopt;
  }
  if (reference) {
    // The window has to span base and result together: a base of 5,000,000 bytes and a result of
    // 1,000,000 need a reach of 6,000,000. Long-distance matching finds repeats that far back. The
    // prefix is referenced, not copied, so the reference must stay alive until ZSTD_compress2
    // returns.
    const auto reach = static_cast<std::uint64_t>(reference->size()) + size;
    if (zstdFailed(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowLogCovering(reach)), what) ||
        zstdFailed(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1), what) ||
        zstdFailed(ZSTD_CCtx_refPrefix(c, reference->constData(),
                                       static_cast<std::size_t>(reference->size())),
                   what)) {
      return std::nullopt;
    }
  }
  // Sized for the worst case, so incompressible data still fits; the surplus is cut off
  // afterwards.
  QByteArray out(static_cast<qsizetype>(ZSTD_compressBound(static_cast<std::size_t>(size))),
                 Qt::Uninitialized);
  const std::size_t n = ZSTD_compress2(c, out.data(), static_cast<std::size_t>(out.size()),
                                       data.constData(), static_cast<std::size_t>(size));
  if (zstdFailed(n, what)) return std::nullopt;
  out.truncate(static_cast<qsizetype>(n));
  return out;
}

// The base, mapped read-only for the time of one rebuild; an empty file maps to nothing.
class MappedFile {
 public:
  // A constructor cannot return a status: on failure the last error is set and ok() stays false,
  // which the caller must check before using data().
  explicit MappedFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      failFile(errno, QStringLiteral("open"), path);
      return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      failFile(errno != 0 ? errno : EINVAL, QStringLiteral("read"), path);
      ::close(fd);
      return;
    }
    size_ = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty base keeps a null data_ and still counts as ok.
    if (size_ > 0) {
      void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (p == MAP_FAILED) {
        // Reported before the descriptor is closed, since close may change errno.
        failFile(errno, QStringLiteral("map"), path);
        ::close(fd);
        return;
      }
      data_ = p;
    }
    ::close(fd);
    // The mapping stays valid after its descriptor is closed. Set last, so that each early return
    // above leaves it false.
    ok_ = true;
  }
  ~MappedFile() {
    if (data_) ::munmap(data_, size_);
  }
  // A copy would unmap the same range twice.
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  bool ok() const { return ok_; }
  const void* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
  bool ok_ = false;
};

// Owns a descriptor for reading. Opening reports nothing by itself: callers test fd() right after
// construction, while errno still holds the reason.
class InputFile {
 public:
  explicit InputFile(const QString& path)
      : fd_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)) {}
  ~InputFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  int fd() const { return fd_; }
  // Reads up to length bytes; 0 at the end, -1 on an error (errno set).
  ssize_t read(void* to, std::size_t length) const {
    for (;;) {
      // A signal can interrupt the call before any byte arrives; only that case is tried again. A
      // short count is returned as it is.
      const ssize_t n = ::read(fd_, to, length);
      if (n >= 0 || errno != EINTR) return n;
    }
  }

 private:
  int fd_;
};

// Returns the status it reports, so applyDelta can record the reason and leave in one statement.
DeltaStatus damaged(const QString& delta, const QString& why) {
  setLastError(EINVAL, QStringLiteral("the delta %1 is damaged: %2").arg(delta, why));
  return DeltaStatus::damaged;
}

}  // namespace

std::optional<QByteArray> makeDelta(const QString& base, const QString& target, int level) {
  const auto old = readWhole(base);
  if (!old) return std::nullopt;
  const auto now = readWhole(target);
  if (!now) return std::nullopt;
  // The limit is on the rebuilt file, not on the base, and applyDelta refuses the same sizes, so
  // no delta is made that could not be applied.
  if (static_cast<std::uint64_t>(now->size()) > kMaxDeltaResult) {
    setLastError(EFBIG, QStringLiteral("%1 is larger than a delta rebuilds (%2 MiB)")
                            .arg(target)
                            .arg(kMaxDeltaResult >> 20));
    return std::nullopt;
  }
  return compress(*now, &*old, level, QStringLiteral("cannot make a delta for %1").arg(target));
}

// Really compresses the file, with the settings of a delta but no base, and keeps only the frame's
// length.
std::optional<std::uint64_t> compressedSize(const QString& path, int level) {
  const auto data = readWhole(path);
  if (!data) return std::nullopt;
  const auto frame =
      compress(*data, nullptr, level, QStringLiteral("cannot compress %1").arg(path));
  if (!frame) return std::nullopt;
  return static_cast<std::uint64_t>(frame->size());
}

std::optional<std::uint64_t> deltaResultSize(const QString& delta) {
  const InputFile in(delta);
  if (in.fd() < 0) {
    failFile(errno, QStringLiteral("open"), delta);
    return std::nullopt;
  }
  // The longest frame header the format has.
  char header[18];
  const ssize_t n = in.read(header, sizeof header);
  // An empty file and a failed read both take the error value and are reported as damage below.
  const unsigned long long size =
      n > 0 ? ZSTD_getFrameContentSize(header, static_cast<std::size_t>(n))
            : ZSTD_CONTENTSIZE_ERROR;
  // Both values are huge numbers at the top of the range and would otherwise pass for sizes. The
  // size returned is only what the header announces; nothing has been decoded.
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) {
    damaged(delta, QStringLiteral("it does not begin with a frame of known size"));
    return std::nullopt;
  }
  return size;
}

// The output is written while decoding goes on, so after any status but ok it may hold part of a
// result and must not be used. sha256 is set only on ok, whereas written follows the bytes passed
// on even when the rebuild fails later.
DeltaStatus applyDelta(const QString& base, const QString& delta, std::uint64_t resultSize,
                       StagedFile& out, std::uint64_t* written, QString* sha256) {
  if (written) *written = 0;
  Sha256 hash;
  if (resultSize > kMaxDeltaResult) {
    return damaged(
        delta, QStringLiteral("it would rebuild %1 bytes, more than a delta may").arg(resultSize));
  }
  const InputFile in(delta);
  if (in.fd() < 0) {
    failFile(errno, QStringLiteral("open"), delta);
    return DeltaStatus::damaged;
  }
  // Must outlive the decoding, because the decoder refers to the mapped bytes without copying
  // them.
  const MappedFile reference(base);
  if (!reference.ok()) return DeltaStatus::baseUnreadable;

  const std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
  if (!dctx) {
    setLastError(ENOMEM, QStringLiteral("cannot rebuild %1: out of memory").arg(out.target()));
    return DeltaStatus::writeFailed;
  }
  ZSTD_DCtx* d = dctx.get();
  // The window may be as large as base and result together, but the decoder keeps at most the
  // result's size (the frame announces it, checked below) besides the mapped base.
  if (zstdFailed(ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax,
                                        ZSTD_dParam_getBounds(ZSTD_d_windowLogMax).upperBound),
                 QStringLiteral("cannot rebuild %1").arg(out.target())) ||
      zstdFailed(ZSTD_DCtx_refPrefix(d, reference.data(), reference.size()),
                 QStringLiteral("cannot rebuild %1").arg(out.target()))) {
    return DeltaStatus::writeFailed;
  }

  std::vector<char> inBuf(ZSTD_DStreamInSize());
  std::vector<char> outBuf(kOutBlock);
  std::uint64_t total = 0;
  bool first = true;
  bool frameDone = false;
  // What the decoder gave: counted against the result's size, written and hashed; a status
  // when the rebuild must stop.
  const auto take = [&](const ZSTD_outBuffer& output) -> std::optional<DeltaStatus> {
    if (output.pos == 0) return std::nullopt;
    total += output.pos;
    // Checked before the write, so out never receives more than resultSize bytes: with 1,500,000
    // expected and 1,048,576 written, a further block of 600,000 is refused whole.
    if (total > resultSize) return damaged(delta, QStringLiteral("it rebuilds too much"));
    if (!out.write(outBuf.data(), output.pos)) return DeltaStatus::writeFailed;
    if (sha256) hash.add(outBuf.data(), output.pos);
    if (written) *written = total;
    return std::nullopt;
  };
  for (;;) {
    const ssize_t n = in.read(inBuf.data(), inBuf.size());
    if (n < 0) {
      failFile(errno, QStringLiteral("read"), delta);
      return DeltaStatus::damaged;
    }
    if (n == 0) break;
    // Catches trailing data when the frame ended exactly at the end of the previous read; the
    // check inside the decoding loop catches it within one read.
    if (frameDone) return damaged(delta, QStringLiteral("data follows the end of its frame"));
    if (first) {
      first = false;
      const unsigned long long announced =
          ZSTD_getFrameContentSize(inBuf.data(), static_cast<std::size_t>(n));
      if (announced == ZSTD_CONTENTSIZE_ERROR || announced == ZSTD_CONTENTSIZE_UNKNOWN) {
        return damaged(delta, QStringLiteral("it does not begin with a frame of known size"));
      }
      // Compared before the first byte is decoded, so a delta for another result fails with out
      // still untouched.
      if (announced != resultSize) {
        return damaged(
            delta, QStringLiteral("it rebuilds %1 bytes, not %2").arg(announced).arg(resultSize));
      }
    }
    ZSTD_inBuffer input{inBuf.data(), static_cast<std::size_t>(n), 0};
    while (input.pos < input.size) {
      ZSTD_outBuffer output{outBuf.data(), outBuf.size(), 0};
      const std::size_t r = ZSTD_decompressStream(d, &output, &input);
      if (ZSTD_isError(r)) return damaged(delta, QString::fromLatin1(ZSTD_getErrorName(r)));
      if (const auto stop = take(output)) return *stop;
      // Zero means that the frame is complete and all its output has been handed over; other
      // values are only hints about the next input.
      if (r == 0) {
        frameDone = true;
        if (input.pos < input.size) {
          return damaged(delta, QStringLiteral("data follows the end of its frame"));
        }
        break;
      }
    }
    // The decoder may still hold output of input it has taken whole.
    while (!frameDone) {
      ZSTD_inBuffer none{nullptr, 0, 0};
      ZSTD_outBuffer output{outBuf.data(), outBuf.size(), 0};
      const std::size_t r = ZSTD_decompressStream(d, &output, &none);
      if (ZSTD_isError(r)) return damaged(delta, QString::fromLatin1(ZSTD_getErrorName(r)));
      if (const auto stop = take(output)) return *stop;
      if (r == 0) frameDone = true;
      // A block that is not full shows that the decoder holds nothing more, so it needs the next
      // read. A full one may hide more output, so the loop asks again.
      if (output.pos < output.size) break;
    }
  }
  if (first) return damaged(delta, QStringLiteral("it is empty"));
  // Reached when the file ran out in mid-frame, as with a truncated download; the bytes already
  // written are then only a beginning.
  if (!frameDone) return damaged(delta, QStringLiteral("it ends before its frame does"));
  if (total != resultSize) {
    return damaged(delta, QStringLiteral("it rebuilt %1 bytes, not %2").arg(total).arg(resultSize));
  }
  if (sha256) *sha256 = hash.hex();
  return DeltaStatus::ok;
}

}  // namespace platform
