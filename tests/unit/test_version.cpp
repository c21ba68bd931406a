// Version texts, the two file checksums and the file size, the file version of PE files, and
// the per-file test of whether an installed file should be replaced. Expected checksums come
// from a bit-by-bit reference written here, independent of the engine's table.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <vector>

#include "engine/QVMessages.h"
#include "engine/QVVersion.h"
#include "engine/QVWeb_update.h"
#include "fixtures/fixture_util.h"
#include "tools/mkpe/pe_writer.h"

// Found by GoogleTest through tfvi's namespace: failures show both words and the dotted form.
void PrintTo(const tfvi& v, std::ostream* os) {
  *os << "(" << v.versionms << ", " << v.versionls << ") " << VersionToStr(v).toStdString();
}

namespace {

// Packs four parts into two words, high part first: V(1, 2, 3, 4) gives 0x00010002 and 0x00030004.
// The shifts are done unsigned so that a major of 32768 sets the top bit, and the cast then makes
// the word negative. Parts must stay below 65536, or they spill into their neighbour.
tfvi V(uint32_t major, uint32_t minor, uint32_t release, uint32_t build) {
  return {static_cast<int32_t>((major << 16) | minor),
          static_cast<int32_t>((release << 16) | build)};
}
// The same bits as the parts 65535.65535, so an unknown word cannot be told from a version that
// really has those parts.
constexpr int32_t kUnknownWord = -1;

// --- reference checksums, straight from their definitions ---

uint32_t ReferenceTableEntry(uint32_t index) {
  // Shifts the index through eight steps of the reflected CRC-32 polynomial. It is recomputed for
  // every byte, which is slow but shares no table with the code under test.
  uint32_t c = index;
  for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ ((c & 1) ? 0xEDB88320u : 0u);
  return c;
}

// For a single zero byte the index is 0xFF, the entry 0x2D02EF8D, and step 0x2DFD1072. Adding that
// to 0xFFFFFFFF wraps to 0x2DFD1071, whose complement 0xD202EF8E is -771559538, the literal in
// KnownBytes.
int32_t ReferenceCRC(const QByteArray& bytes) {
  uint32_t v = 0xFFFFFFFFu;
  for (const char ch : bytes) {
    const auto c = static_cast<uint8_t>(ch);
    const uint32_t step = ReferenceTableEntry((v ^ c) & 0xFFu) ^ (v >> 8);
    v = v + step;  // the standard CRC-32 would take v = step
  }
  return static_cast<int32_t>(~v);
}

// The sum starts at 0xFFFFFFFF, that is -1, so the result is one less than the plain sum: no bytes
// give -1 and "a" (97) gives 96. The cast to uint8_t keeps bytes from 0x80 up from being added as
// negative numbers.
int32_t ReferenceByteSum(const QByteArray& bytes) {
  uint32_t s = 0xFFFFFFFFu;
  for (const char ch : bytes) s += static_cast<uint8_t>(ch);
  return static_cast<int32_t>(s);
}

// A temporary folder that is deleted with the object, so a Files must outlive the use of the paths
// it returns. The checks are EXPECT and not ASSERT because ASSERT returns without a value, which a
// constructor or a function returning QString does not allow.
class Files {
 public:
  Files() { EXPECT_TRUE(dir_.isValid()); }
  QString Path(const QString& name) const { return dir_.filePath(name); }
  // The QFile is closed when it goes out of scope, so the bytes are flushed before the caller
  // opens the returned path.
  QString Write(const QString& name, const QByteArray& bytes) const {
    QFile f(Path(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << name.toStdString();
    EXPECT_EQ(f.write(bytes), bytes.size());
    return Path(name);
  }
  QString Pe(const QString& name, uint16_t a, uint16_t b, uint16_t c, uint16_t d) const {
    EXPECT_TRUE(WritePeWithVersion(Path(name), a, b, c, d)) << name.toStdString();
    return Path(name);
  }

 private:
  QTemporaryDir dir_;
};

// --- version texts ---

TEST(StrToVersion, Table) {
  // Builds the first word alone, for rows where the second word is unknown as a whole and V cannot
  // express it.
  const auto ms = [](uint32_t major, uint32_t minor) {
    return static_cast<int32_t>((major << 16) | minor);
  };
  // The words fail separately: in "1.2.3a" the first word stands, but the bad fourth-level text
  // spoils the whole second word, so the 3 is lost too. A bad text with no separator at all, such
  // as "8 ", leaves both words unknown. Parts keep their low 16 bits, so 70000 becomes 4464,
  // whereas 99999999999 does not fit 32 bits and counts as unreadable.
  struct Row {
    QString text;
    tfvi version;
  } rows[] = {
      {"1.2.3.4", V(1, 2, 3, 4)},
      {"1.2", V(1, 2, 0, 0)},
      {"1.2.3", V(1, 2, 3, 0)},
      {"7", V(7, 0, 0, 0)},
      {"1,2,3,4", V(1, 2, 3, 4)},
      {"8.0.0.100", V(8, 0, 0, 100)},
      {"a1.2", V(0, 2, 0, 0)},    // a bad first part counts what it read: nothing
      {"1x.2.3", V(1, 2, 0, 0)},  // ... or the digits before the bad character
      {"1.2.3a", {ms(1, 2), kUnknownWord}},
      {"1.2.3.4.5", {ms(1, 2), kUnknownWord}},
      {"1.2.3.x", {ms(1, 2), kUnknownWord}},
      {"1.2.3.", {ms(1, 2), kUnknownWord}},
      {"1.2x.3", V(1, 2, 3, 0)},
      {"1..3", V(1, 0, 3, 0)},
      {"1.", V(1, 0, 0, 0)},
      {"1,2.3", V(1, 2, 0, 0)},        // the comma wins; "2.3" reads as 2
      {" 8. 1. 2. 3", V(8, 1, 2, 3)},  // leading blanks are allowed
      {"8 .1", V(8, 1, 0, 0)},         // a trailing blank is not, but the 8 was read
      {"$10.x1F.0x20.0X2a", V(16, 31, 32, 42)},
      {"+1.-1", V(1, 65535, 0, 0)},  // low 16 bits of -1
      {"65537.70000.3.4", V(1, 4464, 3, 4)},
      {"32768.0.0.1", V(32768, 0, 0, 1)},  // versionms negative as a signed word
      {"$FFFFFFFF", V(65535, 0, 0, 0)},
      {"", {kUnknownWord, kUnknownWord}},
      {"abc", {kUnknownWord, kUnknownWord}},
      {"8 ", {kUnknownWord, kUnknownWord}},
      {"-", {kUnknownWord, kUnknownWord}},
      {"0x", {kUnknownWord, kUnknownWord}},
      {"99999999999", {kUnknownWord, kUnknownWord}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(StrToVersion(r.text), r.version) << '"' << r.text.toStdString() << '"';
  }
}

// The parts must be taken out unsigned: 0x80000001 has to print as 32768.1 and not with a negative
// major. The unknown version (-1, -1) prints as four times 65535, the text FileNeedsUpdate later
// shows in its reports.
TEST(VersionToStr, FourUnsignedPartsHighToLow) {
  struct Row {
    tfvi version;
    QString text;
  } rows[] = {
      {V(1, 2, 3, 4), "1.2.3.4"},
      {V(0, 0, 0, 0), "0.0.0.0"},
      {{-1, -1}, "65535.65535.65535.65535"},
      {V(32768, 1, 65535, 2), "32768.1.65535.2"},
      {{static_cast<int32_t>(0x80000001u), 0x00020003}, "32768.1.2.3"},
  };
  for (const Row& r : rows) EXPECT_EQ(VersionToStr(r.version), r.text);
}

// --- file measures ---

// The one-pass measures agree with the three functions that each read the file.
void ExpectOnePassAgrees(const QString& path) {
  // Also called for unreadable paths, so the two ways of measuring must agree on their failure
  // values as well as on real contents.
  const TQVFileMeasures m = MeasureFile(path);
  EXPECT_EQ(m.Size, GetLocalFileSize(path));
  EXPECT_EQ(m.ByteSum, FileByteSum(path));
  EXPECT_EQ(m.CRC32, FileCRC32(path));
}

// Ties the reference functions to fixed literals, so that the block tests below can rely on the
// reference. The rows "empty" and "zero" both sum to -1: the byte sum cannot tell them apart, but
// the CRC can.
TEST(FileChecksums, KnownBytes) {
  Files files;
  struct Row {
    const char* name;
    QByteArray bytes;
    int32_t byteSum;
    int32_t crc;
  } rows[] = {
      // Literal values computed apart from this code; note that "123456789" is 0xCBF43926 in
      // the standard CRC-32.
      {"empty", QByteArray(), -1, 0},
      {"zero", QByteArray(1, '\0'), -1, -771559538},
      {"one", QByteArray(1, '\x01'), 0, -1526341860},
      {"a", "a", 96, -390611388},
      {"digits", "123456789", 476, 517010384},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const QString path = files.Write(r.name, r.bytes);
    EXPECT_EQ(FileByteSum(path), r.byteSum);
    EXPECT_EQ(FileCRC32(path), r.crc);
    ExpectOnePassAgrees(path);
    EXPECT_EQ(ReferenceByteSum(r.bytes), r.byteSum);  // the reference agrees with the literals
    EXPECT_EQ(ReferenceCRC(r.bytes), r.crc);
  }
}

TEST(FileChecksums, AgreeWithTheReferenceAcrossBlockBoundaries) {
  Files files;
  // Sizes on both sides of the block size catch a reader that drops, repeats or restarts at a
  // block edge. Both checksums carry their running value from one block to the next.
  const qsizetype block = kQVChecksumBlockSize;
  QByteArray all256;
  // The counter is an int because a char could not reach 256 and the loop would not end.
  for (int i = 0; i < 256; ++i) all256.append(static_cast<char>(i));
  struct Row {
    const char* name;
    QByteArray bytes;
  } rows[] = {
      {"every byte value", all256},
      {"odd small", fixture::randomBytes(4097, 1)},
      {"one block less one", fixture::randomBytes(block - 1, 2)},
      {"one block", fixture::randomBytes(block, 3)},
      {"one block and one", fixture::randomBytes(block + 1, 4)},
      {"several blocks and a tail", fixture::randomBytes(3 * block + 4095, 5)},
      // High bytes in long runs: sums that overflow narrow accumulator lanes.
      {"0xFF run", QByteArray(block + 12345, '\xFF')},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const QString path = files.Write(r.name, r.bytes);
    EXPECT_EQ(FileByteSum(path), ReferenceByteSum(r.bytes));
    EXPECT_EQ(FileCRC32(path), ReferenceCRC(r.bytes));
    ExpectOnePassAgrees(path);
  }
}

TEST(FileChecksums, ByteSumWrapsAroundAt32Bits) {
  Files files;
  // 17,000,000 bytes of 0xFF add up to 4,335,000,000: past 2^32.
  const qsizetype n = 17'000'000;
  const QString path = files.Write("big", QByteArray(n, '\xFF'));
  // The product is taken in 64 bits and then cut: 4,335,000,000 - 4,294,967,296 = 40,032,704, and
  // the starting value of -1 makes it 40,032,703.
  const uint32_t expected = 0xFFFFFFFFu + static_cast<uint32_t>(uint64_t(n) * 255u);
  EXPECT_EQ(FileByteSum(path), static_cast<int32_t>(expected));
}

TEST(FileChecksums, UnreadableFiles) {
  // The failure values -1 and 0 are also what an empty file gives, so the checksums alone do not
  // show that a file could not be read. The size does: -1 here, 0 for an empty file.
  Files files;
  QDir().mkpath(files.Path("folder"));
  for (const QString& path : {files.Path("missing"), files.Path("folder"), QString()}) {
    SCOPED_TRACE(path.toStdString());
    EXPECT_EQ(FileByteSum(path), -1);
    EXPECT_EQ(FileCRC32(path), 0);
    ExpectOnePassAgrees(path);
  }
}

TEST(GetLocalFileSize, LowThirtyTwoBitsOrMinusOne) {
  Files files;
  QDir().mkpath(files.Path("folder"));
  const QString sparse4g = files.Write("4g", QByteArray());
  const QString sparse3g = files.Write("3g", QByteArray());
  {
    QFile f(sparse4g);
    // The size is 2^32 + 5, whose low 32 bits are 5. The shift must be done in qint64, since it
    // would overflow an int.
    ASSERT_TRUE(f.resize((qint64(1) << 32) + 5));  // sparse: takes no room
    QFile g(sparse3g);
    // 3 * 2^30 is 0xC0000000, which as a signed 32-bit size is negative: -1073741824. The inner
    // block closes both files before they are measured.
    ASSERT_TRUE(g.resize(qint64(3) << 30));
  }
  struct Row {
    QString path;
    int32_t size;
  } rows[] = {
      {files.Write("empty", QByteArray()), 0},
      {files.Write("hundred", QByteArray(100, 'x')), 100},
      {sparse4g, 5},
      {sparse3g, static_cast<int32_t>(0xC0000000u)},
      {files.Path("missing"), -1},
      {files.Path("folder"), -1},
  };
  for (const Row& r : rows) EXPECT_EQ(GetLocalFileSize(r.path), r.size) << r.path.toStdString();
}

// A file that merely begins with "MZ", an empty file and a missing one all give (-1, -1), so the
// caller learns that there is no version but not why. Major 40000 shows that a real version may
// have a negative first word too.
TEST(GetFileVersion, FromTheVersionResourceOrUnknown) {
  Files files;
  TQV_WebUpdater e;
  struct Row {
    QString path;
    tfvi version;
  } rows[] = {
      {files.Pe("app.exe", 8, 0, 1, 99), V(8, 0, 1, 99)},
      {files.Pe("high.dll", 40000, 65535, 0, 1), V(40000, 65535, 0, 1)},
      {files.Write("text.exe", "MZ but nothing else"), {-1, -1}},
      {files.Write("empty.exe", QByteArray()), {-1, -1}},
      {files.Path("missing.exe"), {-1, -1}},
  };
  for (const Row& r : rows) EXPECT_EQ(e.GetFileVersion(r.path), r.version) << r.path.toStdString();
}

// --- whether an installed file should be replaced ---

class UpdateEngine : public TQV_WebUpdater {
 public:
  // The handler collects the texts and also fails the test if a report arrives with a status or
  // error code other than those of FileCompared. It captures this, so the engine must not be
  // copied or moved while it can still report.
  UpdateEngine() {
    SetOnStatus([this](TObject*, const QString& text, int status, int err) {
      reports << text;
      EXPECT_EQ(status, qvr::FileCompared.StatusCode);
      EXPECT_EQ(err, qvr::FileCompared.ErrCode);
    });
  }
  QStringList reports;
};

// One call with both VersionCheck values; the parameters as the call left them.
struct Outcome {
  bool needs;
  QString newVersion, localFile;
  QStringList reports;
};

// The two strings are taken by value because FileNeedsUpdate may rewrite its arguments; the local
// copies go into the Outcome, and the caller's row stays intact for the next VersionCheck. A new
// engine per call keeps reports from adding up.
Outcome Check(TQVUpdateVersionCheck vc, bool crc, QString newVersion, QString localFile,
              int newSize, int newChecksum) {
  UpdateEngine e;
  e.SetVersionCheck(vc);
  e.SetUseCRC32(crc);
  const bool needs = e.FileNeedsUpdate(newVersion, localFile, newSize, newChecksum);
  return {needs, newVersion, localFile, e.reports};
}

// Wraps a detail text in message 944, the same text the engine reports, so the tests do not depend
// on its wording.
QString Compared(const QString& detail) {
  return QVFormatMessage(944, detail);
}

// These cases are settled before any comparison, hence no report and unchanged parameters. Size 0
// and checksum -1 stand for "not given". With nothing to compare, or no local name, both modes ask
// for the update; a named file that is missing is wanted under vcAlways but not under
// vcUpdateOnly. A folder counts as missing even when a size and a checksum are given.
TEST(FileNeedsUpdate, BeforeAnyTest) {
  Files files;
  QDir().mkpath(files.Path("folder.dll"));
  const QString missing = files.Path("missing.dll");
  struct Row {
    const char* what;
    QString newVersion, localFile;
    int newSize, newChecksum;
    bool updateOnly, always;
  } rows[] = {
      {"nothing to compare", "", missing, 0, -1, true, true},
      {"nothing to compare, no local name", "", "", 0, -1, true, true},
      {"no local name", "1.0", "", 0, -1, true, true},
      {"missing file, version", "1.0", missing, 0, -1, false, true},
      {"missing file, size", "", missing, 10, -1, false, true},
      {"missing file, checksum", "", missing, 0, 5, false, true},
      {"a folder is no file", "1.0", files.Path("folder.dll"), 3, 5, false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    for (const auto& [vc, expected] :
         {std::pair(vcUpdateOnly, r.updateOnly), std::pair(vcAlways, r.always)}) {
      const Outcome o = Check(vc, false, r.newVersion, r.localFile, r.newSize, r.newChecksum);
      EXPECT_EQ(o.needs, expected) << "VersionCheck " << int(vc);
      EXPECT_EQ(o.newVersion, r.newVersion);
      EXPECT_EQ(o.localFile, r.localFile);
      EXPECT_TRUE(o.reports.isEmpty()) << o.reports.join(" | ").toStdString();
    }
  }
}

TEST(FileNeedsUpdate, ChecksumTest) {
  Files files;
  const QString a = files.Write("a.dll", "a");                   // sum 96, CRC -390611388
  const QString one = files.Write("one.dll", "\x01");            // sum 0
  const QString empty = files.Write("empty.dll", QByteArray());  // sum -1, CRC 0
  const QString pe = files.Pe("pe.dll", 1, 0, 0, 0);
  const int peSize = GetLocalFileSize(pe);
  QFile peFile(pe);
  ASSERT_TRUE(peFile.open(QIODevice::ReadOnly));
  const int32_t peSum = ReferenceByteSum(peFile.readAll());
  // The last row needs a real mismatch. A sum of 0 would match anything, and a wanted checksum of
  // -1 would mean that none is given, so the test would fall through to the size.
  ASSERT_TRUE(peSum != 0 && (peSum ^ 1) != -1);
  struct Row {
    const char* what;
    QString file;
    bool crc;
    QString newVersion;
    int newSize, newChecksum;
    bool needs;
    // A computed 0 is reported as the wanted value: one.dll sums to 0, and against 5 the report
    // reads 5:5. Elsewhere it is the file's own checksum.
    int reported;  // the computed checksum the report shows
  } rows[] = {
      {"sum equal", a, false, "", 0, 96, false, 96},
      {"sum differs", a, false, "", 0, 97, true, 96},
      {"sum 0 matches anything", one, false, "", 0, 5, false, 5},
      {"empty file sums to -1", empty, false, "", 0, 7, true, -1},
      {"CRC equal", a, true, "", 0, -390611388, false, -390611388},
      {"CRC differs", a, true, "", 0, 96, true, -390611388},
      {"empty file's CRC 0 matches", empty, true, "", 0, 12345, false, 12345},
      {"empty file's CRC 0 matches 0", empty, true, "", 0, 0, false, 0},
      {"checksum wins over equal size", a, false, "", 1, 97, true, 96},
      {"checksum wins over size and version", pe, false, "0.1", peSize, peSum ^ 1, true, peSum},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Once a checksum is given, the two modes must agree, unlike in the size and version tests,
    // where some files get a different answer.
    for (const auto vc : {vcUpdateOnly, vcAlways}) {
      const Outcome o = Check(vc, r.crc, r.newVersion, r.file, r.newSize, r.newChecksum);
      EXPECT_EQ(o.needs, r.needs) << "VersionCheck " << int(vc);
      EXPECT_EQ(o.reports, QStringList{Compared(QStringLiteral("Checksum compare of ") + r.file +
                                                ":" + QString::number(r.reported) + ":" +
                                                QString::number(r.newChecksum))});
      EXPECT_EQ(o.localFile, r.file);
      EXPECT_EQ(o.newVersion, r.newVersion);
    }
  }
}

TEST(FileNeedsUpdate, SizeTest) {
  Files files;
  const QString hundred = files.Write("100.dll", QByteArray(100, 'x'));
  const QString ninetyNine = files.Write("99.dll", QByteArray(99, 'x'));
  const QString empty = files.Write("0.dll", QByteArray());
  struct Row {
    const char* what;
    QString file, newVersion;
    int newSize;
    bool updateOnly, always;
  } rows[] = {
      {"same size", hundred, "", 100, false, false},
      {"smaller", ninetyNine, "", 100, true, true},
      {"larger", hundred, "", 99, true, true},
      {"empty local file", empty, "", 100, false, true},
      {"size wins over a newer version", hundred, "99.0.0.0", 100, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    for (const auto& [vc, expected] :
         {std::pair(vcUpdateOnly, r.updateOnly), std::pair(vcAlways, r.always)}) {
      const Outcome o = Check(vc, false, r.newVersion, r.file, r.newSize, -1);
      EXPECT_EQ(o.needs, expected) << "VersionCheck " << int(vc);
      EXPECT_TRUE(o.reports.isEmpty());
      EXPECT_EQ(o.localFile, r.file);
    }
  }
}

TEST(FileNeedsUpdate, VersionTest) {
  Files files;
  const QString v1234 = files.Pe("v1234.exe", 1, 2, 3, 4);
  const QString v1 = files.Pe("v1.exe", 1, 0, 0, 0);
  const QString vHigh = files.Pe("vhigh.exe", 40000, 0, 0, 0);
  const QString plain = files.Write("plain.exe", "no version resource here");
  const QString unknown = "65535.65535.65535.65535";
  struct Row {
    const char* what;
    QString file, newVersion;
    bool updateOnly, always;
    QString local, wanted;  // the dotted versions the report shows
    bool rewritten;         // the parameters come back as those dotted versions
  } rows[] = {
      {"newer build", v1234, "1.2.3.5", true, true, "1.2.3.4", "1.2.3.5", true},
      {"same", v1234, "1.2.3.4", false, false, "1.2.3.4", "1.2.3.4", true},
      {"missing build part is 0", v1234, "1.2.3", false, false, "1.2.3.4", "1.2.3.0", true},
      {"newer minor, lower release", v1234, "1.3", true, true, "1.2.3.4", "1.3.0.0", true},
      {"commas", v1234, "2,0,0,0", true, true, "1.2.3.4", "2.0.0.0", true},
      {"older", v1234, "1.2.2.9", false, false, "1.2.3.4", "1.2.2.9", true},
      {"new release part unknown", v1234, "1.2.3a", false, false, "1.2.3.4", "1.2.65535.65535",
       false},
      {"new version unknown", v1234, "abc", false, false, "1.2.3.4", unknown, false},
      {"major 32768 is negative", v1, "32768.0.0.0", false, false, "1.0.0.0", "32768.0.0.0", true},
      {"major 32767 is newer", v1, "32767.0.0.0", true, true, "1.0.0.0", "32767.0.0.0", true},
      {"negative local is older", vHigh, "1.0.0.0", true, true, "40000.0.0.0", "1.0.0.0", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    for (const auto& [vc, expected] :
         {std::pair(vcUpdateOnly, r.updateOnly), std::pair(vcAlways, r.always)}) {
      // Size 0 and checksum -1 switch off the two earlier tests, so that the versions are reached.
      const Outcome o = Check(vc, false, r.newVersion, r.file, 0, -1);
      EXPECT_EQ(o.needs, expected) << "VersionCheck " << int(vc);
      EXPECT_EQ(o.reports, QStringList{Compared("Version compare of " + r.file + ":" + r.local +
                                                " with " + r.newVersion + ":" + r.wanted)});
      EXPECT_EQ(o.localFile, r.rewritten ? r.local : r.file);
      EXPECT_EQ(o.newVersion, r.rewritten ? r.wanted : r.newVersion);
    }
  }

  // A file without version information: VersionCheck decides.
  const QString report =
      Compared("Version compare of " + plain + ":" + unknown + " with 1.0.0.0:1.0.0.0");
  // Under vcUpdateOnly an unknown local version blocks the update and the path stays as it was,
  // though the comparison is still reported.
  const Outcome strict = Check(vcUpdateOnly, false, "1.0.0.0", plain, 0, -1);
  EXPECT_FALSE(strict.needs);
  EXPECT_EQ(strict.localFile, plain);
  EXPECT_EQ(strict.reports, QStringList{report});
  const Outcome always = Check(vcAlways, false, "1.0.0.0", plain, 0, -1);
  EXPECT_TRUE(always.needs);
  EXPECT_EQ(always.localFile, unknown);
  EXPECT_EQ(always.newVersion, "1.0.0.0");
  EXPECT_EQ(always.reports, QStringList{report});
  // ... but (-1, -1) is not older than a new version whose first word is negative.
  EXPECT_FALSE(Check(vcAlways, false, "32768.0.0.0", plain, 0, -1).needs);
}

}  // namespace
