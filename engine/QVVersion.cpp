// Version texts, file measures and the per-file test of whether an installed file is current.
#include "engine/QVVersion.h"

#include <QFile>
#include <QFileInfo>
#include <QStringView>
#include <array>
#include <cstdlib>
#include <memory>

#include "engine/QVMessages.h"
#include "engine/QVWeb_update.h"
#include "platform/peversion.h"

namespace {

// A number as the integer reader leaves it: the value of the characters it could read, and
// whether the whole text was a number.
struct ReadNumber {
  uint32_t value = 0;
  bool whole = false;
};

int HexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

// Blanks, a sign, a hexadecimal prefix, then digits to the end. A text that stops early still
// yields what came before the bad character, because a version such as "a1.2" relies on it.
// A number that would leave the 32-bit range stops there as a bad character would.
ReadNumber ReadInteger(QStringView s) {
  qsizetype i = 0;
  const qsizetype n = s.size();
  while (i < n && s[i] == u' ') ++i;
  bool negative = false;
  if (i < n && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  bool hex = false;
  if (i < n && (s[i] == u'$' || s[i] == u'x' || s[i] == u'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
    hex = true;
    i += 2;
  }
  const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  uint64_t magnitude = 0;
  bool anyDigit = false;
  bool bad = false;
  for (; i < n; ++i) {
    const int d = HexDigit(s[i]);
    if (d < 0 || (!hex && d > 9)) {
      bad = true;
      break;
    }
    const uint64_t next = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    if (next > limit) {
      bad = true;
      break;
    }
    magnitude = next;
    anyDigit = true;
  }
  const uint32_t m = static_cast<uint32_t>(magnitude);
  return {negative ? 0u - m : m, anyDigit && !bad};
}

uint32_t Low16(ReadNumber r) {
  return r.value & 0xFFFFu;
}

int32_t Word(uint32_t high, uint32_t low) {
  return static_cast<int32_t>((high << 16) | low);
}

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[i] = c;
  }
  return t;
}
// Aligned so the whole table sits in 16 cache lines.
alignas(64) constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// The byte sum is written as a sum of absolute differences from zero over chunks of a fixed
// length: compilers map that pattern to x86's psadbw (eight bytes into one lane per
// instruction) even at -O2, about three times the speed of the widening adds that a plain
// byte sum gets; a fixed trip count also keeps -O2's cost model from refusing the loop.
constexpr size_t kSumChunk = 4096;
alignas(64) constexpr unsigned char kZeros[kSumChunk] = {};

uint32_t SumChunk(const unsigned char* p) {
  uint32_t s = 0;
  for (size_t i = 0; i < kSumChunk; ++i) {
    s += static_cast<uint32_t>(std::abs(int(p[i]) - int(kZeros[i])));
  }
  return s;
}

uint32_t SumBytes(const unsigned char* p, size_t n) {
  uint32_t s = 0;
  size_t i = 0;
  for (; i + kSumChunk <= n; i += kSumChunk) s += SumChunk(p + i);
  for (; i < n; ++i) s += p[i];
  return s;
}

// Each step needs the whole previous value (the add carries into the bits the next index
// reads), so the bytes cannot be sliced or interleaved as for the standard CRC: the speed is
// the latency of one step's chain, index -> table load -> xor -> add.
//
// On x86-64 the index is formed with one 8-bit xor into the zero-extended input byte. Compilers
// avoid partial-register writes and emit an xor followed by a movzx instead, which puts one more
// cycle on the chain of every byte (about 15 % of the time).
uint32_t CrcBytes(uint32_t v, const unsigned char* p, size_t n) {
  const uint32_t* table = kCrcTable.data();
  for (size_t i = 0; i < n; ++i) {
#if defined(__GNUC__) && defined(__x86_64__)
    uint64_t index = p[i];
    asm("xorb %b1, %b0" : "+r"(index) : "r"(v));
#else
    const uint8_t index = static_cast<uint8_t>(v) ^ p[i];
#endif
    v += table[index] ^ (v >> 8);
  }
  return v;
}

// Feeds the file to consume block by block; false when it cannot be opened or a read fails.
// The file is never held whole: one buffer of kQVChecksumBlockSize bytes is reused.
template <typename Consume>
bool ForEachBlock(const QString& path, Consume consume) {
  if (path.isEmpty()) return false;  // QFile would warn on the console
  QFile f(path);
  // Unbuffered: the blocks go straight from read() into our buffer, without QFile's copy.
  if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return false;
  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kQVChecksumBlockSize);
  for (;;) {
    const qint64 got = f.read(reinterpret_cast<char*>(buffer.get()), kQVChecksumBlockSize);
    if (got < 0) return false;
    if (got == 0) return true;
    consume(buffer.get(), static_cast<size_t>(got));
  }
}

}  // namespace

tfvi StrToVersion(const QString& text) {
  tfvi r;
  const QChar sep = text.contains(u',') ? QChar(u',') : text.contains(u'.') ? QChar(u'.') : QChar();
  if (sep.isNull()) {
    const ReadNumber n = ReadInteger(text);
    if (n.whole) r = {Word(Low16(n), 0), 0};
    return r;
  }

  const QStringView all(text);
  const qsizetype p1 = all.indexOf(sep);
  const ReadNumber a = ReadInteger(all.left(p1));
  QStringView rest = all.mid(p1 + 1);
  qsizetype p2 = rest.indexOf(sep);
  if (p2 < 0 || !a.whole) {
    const ReadNumber b = ReadInteger(rest);
    return {Word(Low16(a), Low16(b)), 0};
  }

  const ReadNumber b = ReadInteger(rest.left(p2));
  r.versionms = Word(Low16(a), Low16(b));
  rest = rest.mid(p2 + 1);
  const qsizetype p3 = rest.indexOf(sep);
  if (p3 < 0 || !b.whole) {
    // A release part that is not a number leaves the second word unknown, as a bad build
    // part does below: "1.2.3a" is (1.2, -1), not 1.2.3.0.
    const ReadNumber c = ReadInteger(rest);
    if (c.whole) r.versionls = Word(Low16(c), 0);
    return r;
  }
  const ReadNumber c = ReadInteger(rest.left(p3));
  const ReadNumber d = ReadInteger(rest.mid(p3 + 1));
  if (d.whole) r.versionls = Word(Low16(c), Low16(d));
  return r;
}

QString VersionToStr(tfvi v) {
  const auto ms = static_cast<uint32_t>(v.versionms);
  const auto ls = static_cast<uint32_t>(v.versionls);
  return QStringLiteral("%1.%2.%3.%4")
      .arg(ms >> 16)
      .arg(ms & 0xFFFFu)
      .arg(ls >> 16)
      .arg(ls & 0xFFFFu);
}

int32_t FileByteSum(const QString& path) {
  uint32_t sum = 0xFFFFFFFFu;
  const bool ok =
      ForEachBlock(path, [&](const unsigned char* p, size_t n) { sum += SumBytes(p, n); });
  return ok ? static_cast<int32_t>(sum) : -1;
}

int32_t FileCRC32(const QString& path) {
  uint32_t v = 0xFFFFFFFFu;
  const bool ok =
      ForEachBlock(path, [&](const unsigned char* p, size_t n) { v = CrcBytes(v, p, n); });
  return ok ? static_cast<int32_t>(~v) : 0;
}

int32_t GetLocalFileSize(const QString& path) {
  if (path.isEmpty()) return -1;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return -1;
  return static_cast<int32_t>(static_cast<uint32_t>(f.size() & 0xFFFFFFFF));
}

TQVFileMeasures MeasureFile(const QString& path) {
  TQVFileMeasures m;
  uint32_t sum = 0xFFFFFFFFu;
  uint32_t v = 0xFFFFFFFFu;
  qint64 length = 0;
  const bool ok = ForEachBlock(path, [&](const unsigned char* p, size_t n) {
    sum += SumBytes(p, n);
    v = CrcBytes(v, p, n);
    length += static_cast<qint64>(n);
  });
  if (!ok) {
    // A read that failed part way still leaves the size of the file that could be opened.
    m.Size = GetLocalFileSize(path);
    return m;
  }
  m.Size = static_cast<int32_t>(static_cast<uint32_t>(length & 0xFFFFFFFF));
  m.ByteSum = static_cast<int32_t>(sum);
  m.CRC32 = static_cast<int32_t>(~v);
  return m;
}

tfvi TQV_WebUpdater::GetFileVersion(const QString& FileName) {
  const auto v = platform::readFileVersion(FileName);
  if (!v) return tfvi{};
  return {static_cast<int32_t>(v->ms()), static_cast<int32_t>(v->ls())};
}

bool TQV_WebUpdater::FileNeedsUpdate(QString& NewVersion, QString& LocalFile, int NewSize,
                                     int NewChecksum) {
  if (NewVersion.isEmpty() && NewSize == 0 && NewChecksum == -1) return true;
  if (LocalFile.isEmpty()) return true;
  // A folder of that name is no installed file.
  if (!QFileInfo(LocalFile).isFile()) return FVersionCheck == vcAlways;

  if (NewChecksum != -1) {
    int32_t sum = FUseCRC32 ? FileCRC32(LocalFile) : FileByteSum(LocalFile);
    // 0 is FileCRC32's answer for an empty or unreadable file: it counts as a match, so such
    // a file is never replaced on its checksum alone.
    if (sum == 0) sum = NewChecksum;
    Report(qvr::FileCompared, QStringLiteral("Checksum compare of ") + LocalFile +
                                  QLatin1Char(':') + QString::number(sum) + QLatin1Char(':') +
                                  QString::number(NewChecksum));
    return sum != NewChecksum;
  }

  if (NewSize > 0) {
    const int32_t size = GetLocalFileSize(LocalFile);
    if (size == NewSize) return false;
    return size > 0 || FVersionCheck == vcAlways;
  }

  const tfvi local = GetFileVersion(LocalFile);
  const tfvi wanted = StrToVersion(NewVersion);
  Report(qvr::FileCompared, QStringLiteral("Version compare of ") + LocalFile + QLatin1Char(':') +
                                VersionToStr(local) + QStringLiteral(" with ") + NewVersion +
                                QLatin1Char(':') + VersionToStr(wanted));
  if (wanted.versionms == -1 || wanted.versionls == -1) return false;
  if ((local.versionms == -1 || local.versionls == -1) && FVersionCheck == vcUpdateOnly) {
    return false;
  }
  LocalFile = VersionToStr(local);
  NewVersion = VersionToStr(wanted);
  // The words compare as signed integers, so a major part of 32768 or more sorts below 0.
  if (wanted.versionms != local.versionms) return wanted.versionms > local.versionms;
  return wanted.versionls > local.versionls;
}
