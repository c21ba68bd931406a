// Unpacking of SZDD-compressed files and cabinets. Inputs are made by the packaging tools
// (gcab, mscompress) or, where the tools cannot make them (hostile names, stored times of
// zero, code-page names), by a small writer of stored cabinets below. Results are compared with
// cabextract and msexpand run on the same input.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "engine/QVUnpack.h"
#include "fixtures/fixture_util.h"
#include "platform/system.h"
#include "platform/unpack.h"

using fixture::listFiles;
using fixture::readFile;
using fixture::TempDir;
using fixture::writeFile;
using platform::UnpackStatus;

namespace {

// A zone with an offset and daylight saving time: a stored time taken as UTC, or converted with
// today's offset instead of the offset of its own date, gives a different result. Child
// processes (touch, cabextract) inherit it.
class LocalZone : public ::testing::Environment {
 public:
  // The rule means five hours behind UTC, with daylight saving time from the second Sunday in
  // March to the first Sunday in November. It is spelled out in the variable, so it holds for any
  // year and needs no zone file. The C library takes it up when tzset runs, so that call has to
  // come after setenv.
  void SetUp() override {
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    tzset();
  }
};
// Registration happens while globals are initialised, before any test runs. Google Test owns the
// object and deletes it, so nothing here may do so. The pointer exists only to make the call
// happen.
[[maybe_unused]] ::testing::Environment* const kLocalZone =
    ::testing::AddGlobalTestEnvironment(new LocalZone);

constexpr std::uint16_t DosDate(int y, int m, int d) {
  // The year takes the top seven bits, counted from 1980, so the range is 1980 to 2107. February
  // 29, 2020 gives 40 << 9 | 2 << 5 | 29, which is 0x505D.
  return static_cast<std::uint16_t>(((y - 1980) << 9) | (m << 5) | d);
}
constexpr std::uint16_t DosTime(int h, int mi, int s) {
  // Seconds are stored in steps of two, so an odd second is lost; the times in these tests are
  // even for that reason. 13:37:42 gives 13 << 11 | 37 << 5 | 21, which is 0x6CB5.
  return static_cast<std::uint16_t>((h << 11) | (mi << 5) | (s / 2));
}

// The expected last-write time of a stored local time, computed by the C library.
qint64 LocalSeconds(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // A value of -1 lets mktime decide whether daylight saving time applied on that date. With 0, a
  // July time would be read as standard time and come out one hour late.
  tm.tm_isdst = -1;
  return static_cast<qint64>(std::mktime(&tm));
}

QByteArray TextBytes(int lines) {
  QByteArray text;
  for (int i = 0; i < lines; ++i) {
    text += "line " + QByteArray::number(i) + ": the quick brown fox jumps over the lazy dog\r\n";
  }
  return text;
}

// ---- A writer of stored cabinets -----------------------------------------------------------

struct CraftedEntry {
  QByteArray name;  // stored bytes, "\" separators
  QByteArray data;
  std::uint16_t date = DosDate(2020, 2, 29);
  std::uint16_t time = DosTime(12, 0, 0);
  std::uint16_t attributes = 0x20;
};

// Numbers in a cabinet are little-endian, so the low byte goes first: 0x1234 is written as 34 12.
// PutU32 follows the same order with its two halves.
void PutU16(QByteArray& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void PutU32(QByteArray& out, std::uint32_t v) {
  PutU16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  PutU16(out, static_cast<std::uint16_t>(v >> 16));
}

// One folder without compression, data blocks of up to 32 KiB without checksums (a zero
// checksum means "none").
QByteArray StoredCabinet(const std::vector<CraftedEntry>& entries) {
  QByteArray files;
  QByteArray data;
  for (const CraftedEntry& e : entries) {
    PutU32(files, static_cast<std::uint32_t>(e.data.size()));
    // The length of the data gathered so far is the offset at which this entry starts, so the
    // entry's own bytes may be appended only after this line.
    PutU32(files, static_cast<std::uint32_t>(data.size()));
    PutU16(files, 0);
    PutU16(files, e.date);
    PutU16(files, e.time);
    PutU16(files, e.attributes);
    // The name is copied byte for byte with no check or conversion. This is what lets the tests
    // store parent folders, drive letters and code-page bytes.
    files += e.name;
    files += '\0';
    data += e.data;
  }
  QByteArray blocks;
  int blockCount = 0;
  // Entries run on across block borders. 70000 bytes become blocks of 32768, 32768 and 4464, and
  // no data at all gives no blocks and a count of 0.
  for (qsizetype at = 0; at < data.size(); at += 32768, ++blockCount) {
    const QByteArray chunk = data.mid(at, 32768);
    PutU32(blocks, 0);
    // The packed and the unpacked size are the same, because nothing is compressed.
    PutU16(blocks, static_cast<std::uint16_t>(chunk.size()));
    PutU16(blocks, static_cast<std::uint16_t>(chunk.size()));
    blocks += chunk;
  }
  const std::uint32_t headerSize = 36, folderSize = 8;
  const std::uint32_t filesOffset = headerSize + folderSize;
  // The offsets follow from the sizes. For one entry "a.txt" holding one byte, the file record
  // takes 16 + 6 bytes, so the data starts at 44 + 22 = 66. With a block of 8 + 1 bytes the
  // cabinet is 75 bytes long.
  const std::uint32_t dataOffset = filesOffset + static_cast<std::uint32_t>(files.size());
  QByteArray cab("MSCF");
  PutU32(cab, 0);
  PutU32(cab, dataOffset + static_cast<std::uint32_t>(blocks.size()));
  PutU32(cab, 0);
  PutU32(cab, filesOffset);
  PutU32(cab, 0);
  cab += '\x03';  // format version 1.3
  cab += '\x01';
  PutU16(cab, 1);  // folders
  PutU16(cab, static_cast<std::uint16_t>(entries.size()));
  PutU16(cab, 0);       // flags
  PutU16(cab, 0x1234);  // set id
  PutU16(cab, 0);       // index in set
  PutU32(cab, dataOffset);
  PutU16(cab, static_cast<std::uint16_t>(blockCount));
  PutU16(cab, 0);  // no compression
  // The parts must follow in this order, since the header and folder record already hold offsets
  // computed for it.
  return cab + files + blocks;
}

QString WriteCabinet(const TempDir& dir, const QString& name,
                     const std::vector<CraftedEntry>& entries) {
  const QString path = dir.file(name);
  writeFile(path, StoredCabinet(entries));
  return path;
}

// ---- Cabinets made by gcab -----------------------------------------------------------------

struct SourceFile {
  QString path;  // relative, "/" separators
  QByteArray data;
  QString modified;  // for touch -d; empty: left as written
};

// Writes the files below dir/src, sets their times, and packs them in that order.
QString GcabCabinet(const TempDir& dir, const QString& name, bool mszip,
                    const std::vector<SourceFile>& files) {
  // The source folder is named after the cabinet, so two cabinets made in one temporary folder do
  // not mix their sources.
  const QString src = dir.file(QStringLiteral("src-") + name);
  QStringList args{QStringLiteral("-c")};
  if (mszip) args << QStringLiteral("-z");
  const QString cab = dir.file(name);
  args << cab;
  for (const SourceFile& f : files) {
    writeFile(src + '/' + f.path, f.data);
    if (!f.modified.isEmpty()) {
      // The time is set after the contents are written, because writing would change it to the
      // present.
      fixture::runOk(QStringLiteral("touch"),
                     {QStringLiteral("-d"), f.modified, src + '/' + f.path});
    }
    args << f.path;
  }
  // gcab runs inside the source folder, so the relative paths in its arguments become the names
  // stored in the cabinet.
  fixture::runOk(QStringLiteral("gcab"), args, src);
  return cab;
}

// Same files, same bytes, same last-write times.
void ExpectSameTree(const QString& ours, const QString& theirs) {
  const QStringList files = listFiles(ours);
  // A different file list ends only this helper; the calling test goes on with its own checks.
  ASSERT_EQ(files, listFiles(theirs));
  for (const QString& f : files) {
    EXPECT_EQ(readFile(ours + '/' + f), readFile(theirs + '/' + f)) << f.toStdString();
    EXPECT_EQ(fixture::lastWriteSeconds(ours + '/' + f),
              fixture::lastWriteSeconds(theirs + '/' + f))
        << f.toStdString();
  }
}

struct ExtractRun {
  int result = 0;
  QStringList reported;
};

ExtractRun Extract(const QString& cabinet, const QString& destination) {
  ExtractRun run;
  run.result =
      ExtractCabinet(cabinet, destination, [&run](const QString& p) { run.reported << p; });
  return run;
}

QStringList Prefixed(const QString& prefix, QStringList names) {
  for (QString& n : names) n.prepend(prefix);
  return names;
}

std::vector<SourceFile> SampleTree() {
  // The tree covers several cases: the 100000 random bytes hardly compress and need four 32 KiB
  // blocks, the text compresses well, and one file is empty. March 14, 2010 is the day daylight
  // saving time began under the zone rule above.
  return {
      {"a.txt", "hello\n", "2021-07-04 13:37:42"},
      {"sub/rand.bin", fixture::randomBytes(100000, 1), "1999-12-31 23:59:58"},
      {"sub/deeper/text.txt", TextBytes(6000), "2010-03-14 12:00:00"},
      {"sub/deeper/empty.dat", "", "2005-05-05 05:05:06"},
  };
}

// ---- Cabinet extraction --------------------------------------------------------------------

TEST(CabinetExtraction, MatchesCabextractForStoredAndMszipCabinets) {
  for (const bool mszip : {false, true}) {
    SCOPED_TRACE(mszip ? "MSZIP" : "stored");
    TempDir tmp;
    const std::vector<SourceFile> tree = SampleTree();
    const QString cab = GcabCabinet(tmp, QStringLiteral("sample.cab"), mszip, tree);
    // The final slash matters, because the extraction joins destination and entry name without
    // adding one.
    const QString ours = tmp.file(QStringLiteral("ours/"));
    const QString theirs = tmp.file(QStringLiteral("theirs"));
    ASSERT_TRUE(QDir().mkpath(ours));

    const ExtractRun run = Extract(cab, ours);
    EXPECT_EQ(run.result, 0) << platform::lastFailure().TechnicalText.toStdString();
    fixture::runOk(QStringLiteral("cabextract"),
                   {QStringLiteral("-q"), QStringLiteral("-d"), theirs, cab});

    ExpectSameTree(ours, theirs);
    // Comparing with the source as well catches a wrong result that both extractors happen to
    // share.
    for (const SourceFile& f : tree)
      EXPECT_EQ(readFile(ours + f.path), f.data) << f.path.toStdString();
    QStringList reported = run.reported;
    // Reports are sorted so that this check is about which files are reported, not in which order.
    reported.sort();
    EXPECT_EQ(reported, Prefixed(ours, listFiles(ours)));
  }
}

TEST(CabinetExtraction, LastWriteTimeIsTheStoredTimeReadAsLocalTime) {
  struct Row {
    QByteArray name;
    int y, mo, d, h, mi, s;
  };
  // 13:37:42 in July is 17:37:42 UTC, but 23:59:58 in December is 04:59:58 UTC on the next day.
  // The last two rows lie at the ends of the range a stored date can hold.
  const std::vector<Row> rows = {
      {"summer.txt", 2021, 7, 4, 13, 37, 42},    // daylight saving time
      {"winter.txt", 1999, 12, 31, 23, 59, 58},  // standard time
      {"sub\\earliest.txt", 1980, 1, 1, 0, 0, 2},
      {"sub\\latest.txt", 2107, 12, 31, 23, 59, 58},
  };
  std::vector<CraftedEntry> entries;
  for (const Row& r : rows) {
    entries.push_back({r.name, "x" + r.name, DosDate(r.y, r.mo, r.d), DosTime(r.h, r.mi, r.s)});
  }
  // A date of 0 has month 0 and day 0, so it is no date. Such a file is expected to keep the time
  // at which it was extracted.
  entries.push_back({"unset.txt", "no stored time", 0, 0});

  TempDir tmp;
  const QString cab = WriteCabinet(tmp, QStringLiteral("times.cab"), entries);
  const QString ours = tmp.file(QStringLiteral("ours/"));
  // The clock is read on both sides of the extraction to bound the time of the file without a
  // stored one.
  const qint64 before = QDateTime::currentSecsSinceEpoch();
  ASSERT_EQ(ExtractCabinet(cab, ours), 0) << platform::lastFailure().TechnicalText.toStdString();
  const qint64 after = QDateTime::currentSecsSinceEpoch();
  const QString theirs = tmp.file(QStringLiteral("theirs/"));
  fixture::runOk(QStringLiteral("cabextract"),
                 {QStringLiteral("-q"), QStringLiteral("-d"), theirs, cab});

  for (const Row& r : rows) {
    const QString file = QString::fromLatin1(r.name).replace('\\', '/');
    SCOPED_TRACE(file.toStdString());
    EXPECT_EQ(fixture::lastWriteSeconds(ours + file), LocalSeconds(r.y, r.mo, r.d, r.h, r.mi, r.s));
    EXPECT_EQ(fixture::lastWriteSeconds(ours + file), fixture::lastWriteSeconds(theirs + file));
  }
  const qint64 unset = fixture::lastWriteSeconds(ours + "unset.txt");
  // One second of slack on each side allows for times cut to whole seconds.
  EXPECT_GE(unset, before - 1);
  EXPECT_LE(unset, after + 1);
}

TEST(CabinetExtraction, RefusesEntriesThatWouldLeaveTheDestination) {
  struct Row {
    QByteArray name;
    QString writtenAs;  // empty: refused
  };
  // The path is followed part by part: "sub\..\..\y" goes down one folder and up two, which ends
  // one above the destination. Both separators count, a drive prefix is refused even without a
  // slash after it, and "dir\" and "dir\." name no file.
  const std::vector<Row> rows = {
      {"ok.txt", "ok.txt"},
      {"..\\..\\x", {}},
      {"sub\\..\\..\\y", {}},
      {"../z", {}},
      {"sub/../../w", {}},
      {"\\abs.txt", {}},
      {"/abs2.txt", {}},
      {"C:\\evil.txt", {}},
      {"c:evil2.txt", {}},
      {"..", {}},
      {"dir\\", {}},
      {"dir\\.", {}},
      {"..ok.txt", "..ok.txt"},  // dots inside a name are no parent folder
      {"dir\\...\\deep.txt", "dir/.../deep.txt"},
      {"last.txt", "last.txt"},  // entries after refused ones are still extracted
  };
  std::vector<CraftedEntry> entries;
  for (const Row& r : rows) entries.push_back({r.name, "data of " + r.name});

  TempDir cabs;
  // The cabinet lies in a temporary folder of its own, so the other one holds nothing but what the
  // extraction writes.
  const QString cab = WriteCabinet(cabs, QStringLiteral("hostile.cab"), entries);
  TempDir root;
  // The destination is two folders deep on purpose. "..\..\x" would land directly in the temporary
  // root and "sub\..\..\y" in "outer", both places the listing below covers.
  const QString destination = root.file(QStringLiteral("outer/dest/"));
  ASSERT_TRUE(QDir().mkpath(destination));

  const ExtractRun run = Extract(cab, destination);
  // One refused entry is enough for a result of -1, even though the good entries are written.
  EXPECT_EQ(run.result, -1);
  EXPECT_TRUE(platform::lastFailure().TechnicalText.contains(QStringLiteral("..\\..\\x")))
      << platform::lastFailure().TechnicalText.toStdString();

  QStringList expected;
  for (const Row& r : rows) {
    if (r.writtenAs.isEmpty()) continue;
    expected << QStringLiteral("outer/dest/") + r.writtenAs;
    EXPECT_EQ(readFile(destination + r.writtenAs), "data of " + r.name);
  }
  expected.sort();
  // Nothing anywhere else below the temporary root, and nothing beside it.
  EXPECT_EQ(listFiles(root.path()), expected);
  EXPECT_EQ(listFiles(cabs.path()), QStringList{QStringLiteral("hostile.cab")});
  // Refused entries must not reach the callback: four files are written, so four paths are
  // reported.
  EXPECT_EQ(run.reported.size(), expected.size());
}

TEST(CabinetExtraction, DamagedCabinetsFailWithoutPartialFiles) {
  TempDir tmp;
  // The order and sizes decide what a damaged cabinet can still deliver. first.txt has 13 bytes,
  // so big.bin spans bytes 13 to 200013 of the data, and the middle of either cabinet falls into
  // it. Six blocks of 32768 bytes end at 196608, so the seventh holds the end of big.bin as well
  // as last.txt. Losing the final byte of the MSZIP cabinet therefore spoils big.bin too.
  const std::vector<SourceFile> tree = {
      {"first.txt", "first, small\n", "2020-01-02 03:04:06"},
      {"big.bin", fixture::randomBytes(200000, 7), "2020-01-02 03:04:06"},
      {"sub/last.txt", TextBytes(100), "2020-01-02 03:04:06"},
  };
  const QByteArray stored = readFile(GcabCabinet(tmp, QStringLiteral("stored.cab"), false, tree));
  const QByteArray mszip = readFile(GcabCabinet(tmp, QStringLiteral("mszip.cab"), true, tree));
  // One byte: the block checksum is an XOR of 32-bit words, so an even number of words changed
  // by the same mask would cancel out.
  auto flipped = [](QByteArray b) {
    // XOR with a value other than zero changes the byte whatever it was, so this row cannot turn
    // out undamaged by chance.
    b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0x5A);
    return b;
  };

  struct Row {
    const char* what;
    QByteArray bytes;
    bool headersBroken;  // then nothing at all may be written
  };
  // The fixed header is 36 bytes long, so 30 bytes end inside it. With the 8 bytes of a folder
  // record the file list starts at 44, and 50 bytes end inside its first record.
  const std::vector<Row> rows = {
      {"cut inside the header", stored.left(30), true},
      {"cut inside the file list", stored.left(50), true},
      {"stored, cut in the middle of the data", stored.left(stored.size() / 2), false},
      {"MSZIP, cut in the middle of the data", mszip.left(mszip.size() / 2), false},
      {"MSZIP, one byte short", mszip.left(mszip.size() - 1), false},
      {"stored, a data byte changed", flipped(stored), false},
      {"MSZIP, a data byte changed", flipped(mszip), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir work;
    const QString cab = work.file(QStringLiteral("damaged.cab"));
    writeFile(cab, row.bytes);
    const QString dest = work.file(QStringLiteral("dest/"));
    // Every target exists beforehand with known text, so a file that was left alone can be told
    // from one that was replaced.
    for (const SourceFile& f : tree) writeFile(dest + f.path, "old " + f.path.toUtf8());

    EXPECT_EQ(ExtractCabinet(cab, dest), -1);
    EXPECT_FALSE(platform::lastFailure().TechnicalText.isEmpty());

    // Each file is the old one or the complete new one; no half-written or temporary file.
    EXPECT_EQ(listFiles(dest), QStringList({"big.bin", "first.txt", "sub/last.txt"}));
    for (const SourceFile& f : tree) {
      const QByteArray now = readFile(dest + f.path);
      if (row.headersBroken) {
        EXPECT_EQ(now, "old " + f.path.toUtf8()) << f.path.toStdString();
      } else {
        // Files other than big.bin may go either way, depending on whether their data could be
        // read before the damage. Only a mixture is wrong.
        EXPECT_TRUE(now == "old " + f.path.toUtf8() || now == f.data) << f.path.toStdString();
      }
    }
    // The damage reaches the data of big.bin in every row, so its old contents must survive.
    EXPECT_EQ(readFile(dest + "big.bin"), "old big.bin") << "its data is cut or changed";
  }

  // The headers decide whether a file is a cabinet at all.
  UnpackStatus status = UnpackStatus::ok;
  writeFile(tmp.file("cut.cab"), stored.left(50));
  EXPECT_EQ(platform::Cabinet::open(tmp.file("cut.cab"), &status), nullptr);
  // The signature is intact here and the rest is cut, which counts as a damaged cabinet and not as
  // some other kind of file.
  EXPECT_EQ(status, UnpackStatus::damaged);
}

TEST(CabinetExtraction, FilesThatAreNoCabinetWriteNothing) {
  TempDir tmp;
  const QByteArray cabinet = StoredCabinet({{"a.txt", "a"}});
  QByteArray wrongSignature = cabinet;
  wrongSignature[3] = 'X';
  struct Row {
    QString name;
    std::optional<QByteArray> bytes;  // none: the file does not exist
    UnpackStatus status;
  };
  // A file with fewer bytes than the signature, or none, is reported as another format. A missing
  // file has a status of its own, so callers can tell the two apart.
  const std::vector<Row> rows = {
      {"data.CAB", QByteArray("just some text, no cabinet\n"), UnpackStatus::wrongFormat},
      {"wrong-signature.cab", wrongSignature, UnpackStatus::wrongFormat},
      {"empty.cab", QByteArray(), UnpackStatus::wrongFormat},
      {"short.cab", QByteArray("MSC"), UnpackStatus::wrongFormat},
      {"missing.cab", std::nullopt, UnpackStatus::openFailed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name.toStdString());
    const QString path = tmp.file(row.name);
    if (row.bytes) writeFile(path, *row.bytes);
    const QString dest = tmp.file(QStringLiteral("out/") + row.name + '/');

    EXPECT_EQ(ExtractCabinet(path, dest), -1);
    EXPECT_TRUE(platform::lastFailure().TechnicalText.contains(path))
        << platform::lastFailure().TechnicalText.toStdString();
    // The check is on the parent "out", which all rows share, so not even the upper folder may be
    // created before the file is known to be a cabinet.
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("out"))))
        << "the destination was created";

    // The same file is opened through the lower layer, because ExtractCabinet returns -1 for each
    // of these causes and only the status tells them apart.
    UnpackStatus status = UnpackStatus::ok;
    EXPECT_EQ(platform::Cabinet::open(path, &status), nullptr);
    EXPECT_EQ(status, row.status);
    EXPECT_FALSE(platform::isCabinet(path));
  }
  // A folder can carry the name of a cabinet too, and must fail in the same way.
  ASSERT_TRUE(QDir().mkpath(tmp.file("folder.cab")));
  EXPECT_EQ(ExtractCabinet(tmp.file("folder.cab"), tmp.file("out/")), -1);
  EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("out"))));
}

TEST(CabinetExtraction, OverwritesExistingFilesAndReplacesLinksInsteadOfFollowingThem) {
  TempDir tmp;
  const QString cab =
      WriteCabinet(tmp, QStringLiteral("new.cab"),
                   {{"a.txt", "new a"}, {"sub\\ro.txt", "new ro"}, {"link.txt", "new link"}});
  const QString dest = tmp.file(QStringLiteral("dest/"));
  // The old text is longer than the new one, so writing over it without cutting it off would leave
  // a visible tail.
  writeFile(dest + "a.txt", "old content, longer than the new one");
  writeFile(dest + "sub/ro.txt", "old ro");
  // Without write permission the file cannot simply be opened for writing by an ordinary user.
  // Replacing it as a whole needs only rights on its folder.
  ASSERT_TRUE(QFile::setPermissions(dest + "sub/ro.txt", QFile::ReadOwner | QFile::ReadGroup));
  const QString outside = tmp.file(QStringLiteral("outside.txt"));
  writeFile(outside, "outside, must stay");
  // Writing through this link would change outside.txt. The checks below want the link itself
  // gone, a plain file in its place and the link's target untouched.
  ASSERT_TRUE(QFile::link(outside, dest + "link.txt"));

  ASSERT_EQ(ExtractCabinet(cab, dest), 0) << platform::lastFailure().TechnicalText.toStdString();
  EXPECT_EQ(readFile(dest + "a.txt"), "new a");
  EXPECT_EQ(readFile(dest + "sub/ro.txt"), "new ro");
  EXPECT_EQ(readFile(dest + "link.txt"), "new link");
  EXPECT_FALSE(QFileInfo(dest + "link.txt").isSymLink());
  EXPECT_EQ(readFile(outside), "outside, must stay");
  EXPECT_EQ(listFiles(dest), QStringList({"a.txt", "link.txt", "sub/ro.txt"}));
}

TEST(CabinetExtraction, EntriesThatCannotBeWrittenAreSkippedAndTheRestExtracted) {
  TempDir tmp;
  const QString cab = WriteCabinet(tmp, QStringLiteral("blocked.cab"),
                                   {{"first.txt", "first"},
                                    {"blocked.txt", "cannot replace a folder"},
                                    {"plain.txt\\inner.txt", "its folder is a file"},
                                    {"after.txt", "after"}});
  const QString dest = tmp.file(QStringLiteral("dest/"));
  // The folder has a file in it, so it cannot be removed as an empty one to make room for the
  // entry of the same name.
  writeFile(dest + "blocked.txt/keep.txt", "keep");
  // "plain.txt\inner.txt" needs a folder where this file stands. Creating it would mean losing the
  // file.
  writeFile(dest + "plain.txt", "a file, not a folder");

  EXPECT_EQ(ExtractCabinet(cab, dest), -1);
  EXPECT_TRUE(platform::lastFailure().TechnicalText.contains(QStringLiteral("blocked.txt")))
      << platform::lastFailure().TechnicalText.toStdString();
  EXPECT_EQ(readFile(dest + "first.txt"), "first");
  // This entry comes after both failures, so it shows that the extraction went on.
  EXPECT_EQ(readFile(dest + "after.txt"), "after");
  EXPECT_EQ(readFile(dest + "plain.txt"), "a file, not a folder");
  EXPECT_EQ(listFiles(dest),
            QStringList({"after.txt", "blocked.txt/keep.txt", "first.txt", "plain.txt"}));
}

// Changes the current folder for as long as the object lives and then restores it. The current
// folder belongs to the whole process, so no other thread may depend on it meanwhile.
class CurrentFolder {
 public:
  explicit CurrentFolder(const QString& path) : saved_(QDir::currentPath()) {
    EXPECT_TRUE(QDir::setCurrent(path));
  }
  ~CurrentFolder() { QDir::setCurrent(saved_); }

 private:
  QString saved_;
};

TEST(CabinetExtraction, EmptyDestinationExtractsIntoTheCurrentFolder) {
  TempDir tmp;
  const QString cab = WriteCabinet(tmp, QStringLiteral("rel.cab"),
                                   {{"top.txt", "top"}, {"sub\\deeper\\inner.txt", "inner"}});
  const QString work = tmp.file(QStringLiteral("work"));
  ASSERT_TRUE(QDir().mkpath(work));
  // Declared outside the block so that the result outlives the change of folder, and the old
  // folder is back before the checks run.
  ExtractRun run;
  {
    CurrentFolder cd(work);
    run = Extract(cab, QString());
  }
  EXPECT_EQ(run.result, 0) << platform::lastFailure().TechnicalText.toStdString();
  EXPECT_EQ(listFiles(work), QStringList({"sub/deeper/inner.txt", "top.txt"}));
  EXPECT_EQ(readFile(work + "/sub/deeper/inner.txt"), "inner");
  ASSERT_EQ(run.reported.size(), 2);
  // The current folder has been restored by now, so a reported path relative to the work folder
  // would not lead to the file. Canonical paths also make the check independent of links in the
  // temporary path.
  EXPECT_EQ(QFileInfo(run.reported[0]).canonicalFilePath(),
            QFileInfo(work + "/top.txt").canonicalFilePath());
}

TEST(CabinetExtraction, DestinationIsJoinedToEntryNamesWithoutASeparator) {
  TempDir tmp;
  const QString cab = WriteCabinet(tmp, QStringLiteral("join.cab"), {{"a.txt", "a"}});
  struct Row {
    QString destination;
    QString expected;
  };
  // The two strings are simply put together: "out" and "a.txt" give "outa.txt" beside the folder
  // one might expect. Callers who mean a folder must end it with a separator.
  const std::vector<Row> rows = {
      {tmp.file("out"), tmp.file("outa.txt")},
      {tmp.file("win\\"), tmp.file("win/a.txt")},  // "\" separates folders here too
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.destination.toStdString());
    const ExtractRun run = Extract(cab, row.destination);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.reported, QStringList{row.expected});
    EXPECT_EQ(readFile(row.expected), "a");
  }
}

TEST(CabinetExtraction, EntryNamesAreDecodedAsTheirFlagSays) {
  TempDir tmp;
  // The first name is in the Windows code page, where E9 is an accented e and 80 is the euro sign;
  // read as Latin-1, 80 would be a control character. The second name sets attribute 0x80, which
  // marks it as UTF-8, so C3 A9 and C3 A0 are one letter each.
  const QString cab =
      WriteCabinet(tmp, QStringLiteral("names.cab"),
                   {{"caf\xe9 \x80.txt", "code page", DosDate(2020, 1, 1), 0, 0x20},
                    {"d\xc3\xa9j\xc3\xa0.txt", "utf-8", DosDate(2020, 1, 1), 0, 0x20 | 0x80}});
  ASSERT_EQ(ExtractCabinet(cab, tmp.file("out/")), 0)
      << platform::lastFailure().TechnicalText.toStdString();
  EXPECT_EQ(listFiles(tmp.file("out")), QStringList({QString::fromUtf8("caf\u00e9 \u20ac.txt"),
                                                     QString::fromUtf8("d\u00e9j\u00e0.txt")}));
}

TEST(CabinetExtraction, EntryNamesAsLongAsTheFileSystemAllowsAreExtracted) {
  TempDir tmp;
  // A cabinet stores at most 255 bytes of name, folders included.
  const QByteArray name = QByteArray(247, 'n') + ".txt";
  // The file name has 247 + 4 = 251 bytes, and "sub\" brings the stored name to the limit of 255.
  // A temporary name made by adding more than four characters to it would exceed the 255 bytes
  // that common file systems allow.
  const QString cab = WriteCabinet(tmp, QStringLiteral("long.cab"), {{"sub\\" + name, "long"}});
  ASSERT_EQ(ExtractCabinet(cab, tmp.file("out/")), 0)
      << platform::lastFailure().TechnicalText.toStdString();
  EXPECT_EQ(readFile(tmp.file("out/sub/" + QString::fromLatin1(name))), "long");
  EXPECT_EQ(listFiles(tmp.file("out")), QStringList{"sub/" + QString::fromLatin1(name)});
}

TEST(CabinetExtraction, ConcurrentCallsKeepTheirOwnDestinations) {
  TempDir tmp;
  std::vector<CraftedEntry> left, right;
  for (int i = 0; i < 40; ++i) {
    // The first folder of each name tells which cabinet a file came from, so a file that lands in
    // the other thread's destination is noticed.
    left.push_back({"l\\" + QByteArray::number(i), "left " + QByteArray::number(i)});
    right.push_back({"r\\" + QByteArray::number(i), "right " + QByteArray::number(i)});
  }
  const QString cabs[2] = {WriteCabinet(tmp, "left.cab", left),
                           WriteCabinet(tmp, "right.cab", right)};
  constexpr int kRounds = 15;
  // Each thread counts in its own element, so no lock is needed, and the sum is read only after
  // both threads have been joined.
  int failures[2] = {0, 0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // The index is captured by value because the loop goes on changing it. Everything else is
    // captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const QString dest = tmp.file(QStringLiteral("t%1/%2/").arg(t).arg(round));
        if (ExtractCabinet(cabs[t], dest) != 0) ++failures[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures[0] + failures[1], 0);
  for (int t = 0; t < 2; ++t) {
    for (int round = 0; round < kRounds; ++round) {
      const QString dest = tmp.file(QStringLiteral("t%1/%2").arg(t).arg(round));
      const QStringList files = listFiles(dest);
      // The exact count finds files that went missing, and the prefix check below finds files that
      // went astray.
      ASSERT_EQ(files.size(), 40) << dest.toStdString();
      for (const QString& f : files) {
        EXPECT_TRUE(f.startsWith(t == 0 ? "l/" : "r/"))
            << dest.toStdString() << " holds " << f.toStdString();
      }
    }
  }
}

TEST(CabinetEntries, ReportTheFieldsAsStored) {
  TempDir tmp;
  // The values pass through without being interpreted. 0xFFFF would mean month 15 and hour 31, and
  // is still expected back as it is. The 70000 bytes need three data blocks, so the size must come
  // from the file record and not from a single block.
  const std::vector<CraftedEntry> entries = {
      {"plain.txt", "12345", DosDate(2021, 7, 4), DosTime(13, 37, 42), 0x20},
      {"sub\\ro.bin", QByteArray(70000, 'z'), DosDate(2107, 12, 31), DosTime(23, 59, 58),
       0x01 | 0x02 | 0x04},
      {"zero", "", 0, 0, 0x40},
      {"odd", "?", 0xFFFF, 0xFFFF, 0},  // impossible values are still reported unchanged
  };
  const QString path = WriteCabinet(tmp, "fields.cab", entries);
  const auto cab = platform::Cabinet::open(path);
  ASSERT_NE(cab, nullptr) << platform::lastFailure().TechnicalText.toStdString();
  ASSERT_EQ(cab->entries().size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const platform::CabEntry& e = cab->entries()[i];
    SCOPED_TRACE(entries[i].name.toStdString());
    // The name keeps its backslash here; turning it into a path is left to the extraction.
    EXPECT_EQ(e.name, QString::fromLatin1(entries[i].name));
    EXPECT_EQ(e.size, static_cast<std::uint32_t>(entries[i].data.size()));
    EXPECT_EQ(e.dosDate, entries[i].date);
    EXPECT_EQ(e.dosTime, entries[i].time);
    EXPECT_EQ(e.attributes, entries[i].attributes);
  }
  EXPECT_TRUE(platform::isCabinet(path));
}

// ---- SZDD expansion ------------------------------------------------------------------------

// original written to dir/name and compressed by mscompress to dir/name + "_".
QString Mscompressed(const TempDir& dir, const QString& name, const QByteArray& original) {
  const QString path = dir.file(name);
  writeFile(path, original);
  fixture::runOk(QStringLiteral("mscompress"), {path});
  // The tool adds "_" to the full name, so "notes.txt" becomes "notes.txt_". The original stays
  // beside it, and a test that needs it gone must remove it.
  EXPECT_TRUE(QFileInfo::exists(path + '_')) << "mscompress named its output differently";
  return path + '_';
}

// The SZDD header keeps the final character of the original name at offset 9.
QByteArray WithMissingChar(QByteArray szdd, char c) {
  // The data must be at least ten bytes long. It is taken by value, so the caller's packed bytes
  // can be used again for the next row.
  szdd[9] = c;
  return szdd;
}

// mscompress encodes files shorter than 16 bytes wrongly, so the contents here are longer,
// except for the empty file.
TEST(LzExpansion, MatchesMsexpandAndRemovesTheSource) {
  struct Row {
    QString name;
    QByteArray original;
    bool msexpandAgrees;
  };
  const std::vector<Row> rows = {
      {"text.txt", TextBytes(3000), true},
      {"random.bin", fixture::randomBytes(70000, 3), true},
      {"zeros.bin", QByteArray(100000, '\0'), true},
      {"short.txt", "sixteen bytes ok", true},
      // The encoded stream of an empty file announces an item that never comes; msexpand
      // decodes the padding past the end into one stray byte. The header's length of 0 counts.
      {"empty.dat", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name.toStdString());
    // Each tool gets its own copy in its own folder, because expanding removes or adds files and
    // the listing below has to show only what ExpandLZFile did.
    TempDir src, ours, theirs;
    const QByteArray packed = readFile(Mscompressed(src, row.name, row.original));
    writeFile(ours.file(row.name + '_'), packed);
    writeFile(theirs.file(row.name + '_'), packed);
    fixture::runOk(QStringLiteral("msexpand"), {row.name + '_'}, theirs.path());

    EXPECT_EQ(ExpandLZFile(ours.file(row.name + '_')), ours.file(row.name));
    EXPECT_EQ(readFile(ours.file(row.name)), row.original);
    if (row.msexpandAgrees) {
      EXPECT_EQ(readFile(ours.file(row.name)), readFile(theirs.file(row.name)));
    }
    // Only the expanded file is left, so the compressed source was removed.
    EXPECT_EQ(listFiles(ours.path()), QStringList{row.name});
  }
}

TEST(LzExpansion, StoredCharacterReplacesTheFinalUnderscore) {
  struct Row {
    QString compressedName;
    char stored;
    QString expandedName;
  };
  // The stored character takes the place of the underscore: "readme.tx_" with t gives
  // "readme.txt". A zero or a separator gives nothing to put there, so the underscore is just
  // dropped. A bare "_" is still valid if a character is stored.
  const std::vector<Row> rows = {
      {"readme.tx_", 't', "readme.txt"},
      {"WUSETUP.EX_", 'E', "WUSETUP.EXE"},
      {"noext_", '\0', "noext"},
      {"slash_", '/', "slash"},  // a separator is no file name character
      {"_", 'x', "x"},
  };
  TempDir src;
  const QByteArray original = TextBytes(200);
  const QByteArray packed = readFile(Mscompressed(src, "original.txt", original));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.compressedName.toStdString());
    TempDir dir;
    const QString compressed = dir.file(row.compressedName);
    writeFile(compressed, WithMissingChar(packed, row.stored));
    // A file with the target name already exists, so the rows also check that expansion replaces
    // it.
    writeFile(dir.file(row.expandedName), "an older file of that name");

    EXPECT_EQ(ExpandLZFile(compressed), dir.file(row.expandedName));
    EXPECT_EQ(readFile(dir.file(row.expandedName)), original);
    EXPECT_EQ(listFiles(dir.path()), QStringList{row.expandedName});
  }
}

TEST(LzExpansion, LeavesTheSourceAloneWhenTheNameWouldNotChange) {
  TempDir src;
  const QByteArray packed = readFile(Mscompressed(src, "p.bin", fixture::randomBytes(5000, 9)));
  // The returned path equals the given one when nothing was done, which is how a caller can tell.
  // The last row stores no character, so dropping the underscore would leave an empty name.
  const std::vector<std::pair<QString, QByteArray>> rows = {
      {"plain.txt", "not compressed"},
      {"plain_", "not compressed, but named like a compressed file"},
      {"packed.bin", packed},             // compressed, but no "_" to replace
      {"_", WithMissingChar(packed, 0)},  // nothing would be left of the name
  };
  for (const auto& [name, bytes] : rows) {
    SCOPED_TRACE(name.toStdString());
    TempDir dir;
    writeFile(dir.file(name), bytes);
    EXPECT_EQ(ExpandLZFile(dir.file(name)), dir.file(name));
    EXPECT_EQ(readFile(dir.file(name)), bytes);
    EXPECT_EQ(listFiles(dir.path()), QStringList{name});
  }
}

TEST(LzExpansion, DamagedFilesAreLeftAloneAndWriteNothing) {
  TempDir src;
  const QByteArray packed = readFile(Mscompressed(src, "r.bin", fixture::randomBytes(60000, 5)));
  QByteArray unknownMode = packed;
  // The compression mode follows the eight signature bytes, so it sits at offset 8.
  unknownMode[8] = 'B';
  struct Row {
    const char* what;
    QByteArray bytes;
    UnpackStatus status;
  };
  // The header has 14 bytes: eight of signature, the mode, the stored character and a length of
  // four. 11 bytes end inside the length, and 14 bytes leave a complete header that promises 60000
  // bytes which never come. With only 3 bytes the signature itself is incomplete, so the file
  // counts as another format.
  const std::vector<Row> rows = {
      {"unknown compression mode", unknownMode, UnpackStatus::damaged},
      {"header cut short", packed.left(11), UnpackStatus::damaged},
      {"signature only", packed.left(8), UnpackStatus::damaged},
      {"data cut short", packed.left(packed.size() / 2), UnpackStatus::damaged},
      {"header without data", packed.left(14), UnpackStatus::damaged},
      {"start of a signature only", packed.left(3), UnpackStatus::wrongFormat},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const QString source = dir.file("r.bin_");
    writeFile(source, row.bytes);
    writeFile(dir.file("r.bin"), "the previous r.bin");

    // The lower layer is called first with a target that does not exist yet. The listing at the
    // end shows that no other.bin was left behind.
    EXPECT_EQ(platform::expandSzdd(source, dir.file("other.bin")), row.status);
    EXPECT_TRUE(platform::lastFailure().TechnicalText.contains(source))
        << platform::lastFailure().TechnicalText.toStdString();
    // A failure is visible only by the unchanged path, and the source must still be there for
    // another try.
    EXPECT_EQ(ExpandLZFile(source), source);
    EXPECT_EQ(readFile(source), row.bytes);
    EXPECT_EQ(readFile(dir.file("r.bin")), "the previous r.bin");
    EXPECT_EQ(listFiles(dir.path()), QStringList({"r.bin", "r.bin_"}));
  }
}

// ---- The publisher's tool ------------------------------------------------------------------

bool IsOneLine(const QByteArray& text) {
  // The size check rules out a lone newline, which would otherwise pass as a line without a
  // message.
  return text.endsWith('\n') && text.count('\n') == 1 && text.size() > 1;
}

TEST(QvpublishUnpack, ExpandPrintsTheExpandedFileOrOneErrorLine) {
  const QString tool = fixture::requiredEnv("QV_QVPUBLISH");
  TempDir dir;
  const QByteArray original = TextBytes(50);
  const QString compressed = Mscompressed(dir, "notes.txt", original);
  // The helper leaves the original in place. It is removed so that the notes.txt read below can
  // only come from the tool.
  QFile::remove(dir.file("notes.txt"));

  fixture::ProcessResult r = fixture::run(tool, {"expand", compressed});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_EQ(r.out, dir.file("notes.txt").toUtf8() + '\n');
  EXPECT_EQ(readFile(dir.file("notes.txt")), original);
  EXPECT_FALSE(QFileInfo::exists(compressed));

  writeFile(dir.file("plain.txt"), "plain");
  // The tool treats a file that did not need expanding as an error, though ExpandLZFile just
  // returns its path.
  for (const QString& bad : {dir.file("missing_"), dir.file("plain.txt")}) {
    SCOPED_TRACE(bad.toStdString());
    r = fixture::run(tool, {"expand", bad});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(IsOneLine(r.err)) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(bad.toUtf8())) << r.err.toStdString();
  }
  EXPECT_EQ(readFile(dir.file("plain.txt")), "plain");
  // A missing argument has its own exit code, 2, apart from the 1 for a file that could not be
  // expanded.
  EXPECT_EQ(fixture::run(tool, {"expand"}).exitCode, 2);
}

TEST(QvpublishUnpack, ExtractCabPrintsEveryFileWrittenOrOneErrorLine) {
  const QString tool = fixture::requiredEnv("QV_QVPUBLISH");
  TempDir dir;
  const QString good =
      WriteCabinet(dir, "good.cab", {{"a.txt", "a"}, {"sub\\b.txt", "b"}, {"sub\\c\\d.txt", "d"}});
  // The destination is given without a final slash, yet the files are expected inside it.
  // ExtractCabinet would join the names directly, so the tool has to see to the separator.
  fixture::ProcessResult r = fixture::run(tool, {"extract-cab", good, dir.file("out")});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_TRUE(r.err.isEmpty());
  // The output is compared unsorted, so the files must be printed in the order of the cabinet.
  EXPECT_EQ(QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts),
            Prefixed(dir.file("out/"), {"a.txt", "sub/b.txt", "sub/c/d.txt"}));
  EXPECT_EQ(listFiles(dir.file("out")), QStringList({"a.txt", "sub/b.txt", "sub/c/d.txt"}));

  const QString hostile =
      WriteCabinet(dir, "hostile.cab", {{"..\\up.txt", "up"}, {"in.txt", "in"}});
  r = fixture::run(tool, {"extract-cab", hostile, dir.file("h")});
  // A partly successful run still prints the file it wrote, but ends with 1 and one error line
  // that names both the cabinet and the refused entry.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, dir.file("h/in.txt").toUtf8() + '\n');
  EXPECT_TRUE(IsOneLine(r.err)) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(hostile.toUtf8()) && r.err.contains("..\\up.txt"))
      << r.err.toStdString();
  EXPECT_FALSE(QFileInfo::exists(dir.file("up.txt")));

  writeFile(dir.file("fake.CAB"), "no cabinet");
  r = fixture::run(tool, {"extract-cab", dir.file("fake.CAB"), dir.file("fake-out")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.out.isEmpty());
  EXPECT_TRUE(IsOneLine(r.err)) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(dir.file("fake.CAB").toUtf8())) << r.err.toStdString();
  EXPECT_FALSE(QFileInfo::exists(dir.file("fake-out")));
}

}  // namespace

namespace {
// Whether a shared library whose file name begins with name is mapped into this process.
bool Loaded(const char* name) {
  QFile maps(QStringLiteral("/proc/self/maps"));
  if (!maps.open(QIODevice::ReadOnly)) return false;
  // The slash ties the match to the start of a file name: "libzip.so" is found in
  // "/usr/lib/libzip.so.5" but not in a library whose name merely ends that way.
  return maps.readAll().contains(QByteArray("/") + name);
}
}  // namespace

TEST(LazyLibraries, EachLibraryIsLoadedOnlyWhenFirstUsed) {
  // Each test runs in a process of its own: nothing has called into the libraries yet.
  EXPECT_FALSE(Loaded("libmspack.so"));
  EXPECT_FALSE(Loaded("libcurl.so"));
  EXPECT_FALSE(Loaded("libzip.so"));
  TempDir tmp;
  const QString path = tmp.file(QStringLiteral("one.cab"));
  writeFile(path, StoredCabinet({{"a.txt", "alpha"}}));
  // This is the first use of a cabinet in the process, so libmspack has to appear between the
  // check above and the one below.
  EXPECT_EQ(ExtractCabinet(path, tmp.file(QStringLiteral("out/"))), 0);
  EXPECT_EQ(readFile(tmp.file(QStringLiteral("out/a.txt"))), "alpha");
  EXPECT_TRUE(Loaded("libmspack.so"));
  // Unpacking a cabinet needs no network code, so libcurl must still be absent after the
  // extraction.
  EXPECT_FALSE(Loaded("libcurl.so"));
}
