// The version-resource reader against PE files made by our writer: intact, damaged, truncated,
// and files that are no PE at all.
#include <gtest/gtest.h>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "platform/peversion.h"
#include "tools/mkpe/pe_writer.h"

namespace {

using platform::FileVersion;
using platform::readFileVersion;

// Tests readFileVersion on files written into a temporary directory. Options turns a version and a
// kind of damage into writer settings, MakePe builds the bytes from them, and the fixture's Put
// and Read store the bytes and hand the path to the reader. An empty optional means no version was
// found, which Show prints as "none" in failure messages. Read reuses one file name, so each call
// replaces the previous file.
std::string Show(const std::optional<FileVersion>& v) {
  if (!v) return "none";
  return std::to_string(v->major) + "." + std::to_string(v->minor) + "." +
         std::to_string(v->release) + "." + std::to_string(v->build);
}

class PeVersion : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
  // directory.
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QString Put(const QByteArray& bytes, const QString& name = "f.exe") {
    const QString p = dir.filePath(name);
    QFile f(p);
    // Truncating matters because the name is reused: a shorter image must not keep the tail of a
    // longer one. The file is closed, and so flushed, when f goes out of scope, before the caller
    // gets the path.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    EXPECT_EQ(f.write(bytes), bytes.size());
    return p;
  }
  std::optional<FileVersion> Read(const QByteArray& bytes) { return readFileVersion(Put(bytes)); }
  QTemporaryDir dir;
};

PeOptions Options(FileVersion v, bool pe32plus, PeDamage damage = PeDamage::None) {
  PeOptions o;
  o.major = v.major;
  o.minor = v.minor;
  o.release = v.release;
  o.build = v.build;
  o.pe32plus = pe32plus;
  o.damage = damage;
  return o;
}

TEST_F(PeVersion, VersionsRoundTrip) {
  const FileVersion versions[] = {
      {8, 0, 0, 1},
      {1, 2, 3, 4},
      {0, 0, 0, 0},
      {65535, 65535, 65535, 65535},
      {0x8000, 1, 0xFFFF, 0},
      {8, 0, 0, 100},
      {0x1234, 0x5678, 0x9ABC, 0xDEF0},
  };
  // PE32 and PE32+ have optional headers of different sizes, so the tables behind them sit at
  // different offsets and both layouts need checking.
  for (const bool plus : {false, true}) {
    for (const FileVersion& v : versions) {
      const auto got = Read(MakePe(Options(v, plus)));
      EXPECT_EQ(got, v) << (plus ? "PE32+ " : "PE32 ") << Show(v) << " read as " << Show(got);
    }
  }
  const QString p = dir.filePath("Quorvane8.exe");
  ASSERT_TRUE(WritePeWithVersion(p, 8, 0, 0, 1));
  const auto v = readFileVersion(p);
  ASSERT_TRUE(v);
  // Each half packs two 16-bit numbers, the first in the high word: 8 and 0 give 0x00080000, then
  // 0 and 1 give 0x00000001.
  EXPECT_EQ(v->ms(), 0x00080000u);
  EXPECT_EQ(v->ls(), 0x00000001u);
}

TEST_F(PeVersion, FilesThatAreNoPe) {
  // These 64 bytes are just a DOS header. Its offset field at 0x3C stays zero and so points back
  // at the "MZ" itself.
  QByteArray mzOnly(64, '\0');
  mzOnly[0] = 'M';
  mzOnly[1] = 'Z';
  QByteArray mzToNowhere = mzOnly + QByteArray(64, 'x');
  mzToNowhere[0x3C] = 0x40;  // points at bytes that are no "PE\0\0"
  QByteArray peWithoutMz = MakePe(Options({1, 2, 3, 4}, false));
  peWithoutMz[0] = 'Z';
  QByteArray unknownMagic = MakePe(Options({1, 2, 3, 4}, false));
  // The writer places the PE header at 0x40. A 4-byte signature and a 20-byte file header follow,
  // so the optional header's magic starts 24 bytes later. Changing its low byte turns 0x10B into
  // 0x107.
  unknownMagic[0x40 + 24] = 0x07;  // neither 0x10B nor 0x20B
  const std::pair<const char*, QByteArray> cases[] = {
      {"empty", ""},
      {"one byte", "M"},
      {"text", "This is not a program.\n"},
      {"ELF", QByteArray("\x7F"
                         "ELF\x02\x01\x01",
                         7) +
                  QByteArray(200, '\0')},
      {"MZ header only", mzOnly},
      {"MZ, no PE header", mzToNowhere},
      {"PE without MZ", peWithoutMz},
      {"unknown optional header", unknownMagic},
      {"zeros", QByteArray(4096, '\0')},
  };
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(Read(bytes)) << name;
}

TEST_F(PeVersion, PathsThatAreNoFile) {
  EXPECT_FALSE(readFileVersion(""));
  EXPECT_FALSE(readFileVersion(dir.filePath("missing.exe")));
  EXPECT_FALSE(readFileVersion(dir.path()));
  EXPECT_FALSE(readFileVersion("/dev/null"));
  const QString fifo = dir.filePath("fifo.exe");
  // Nobody opens the fifo for writing, so an ordinary blocking open for reading would hang the
  // test.
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  EXPECT_FALSE(readFileVersion(fifo));  // refused at once, not waited on
}

TEST_F(PeVersion, DamagedFilesGiveNoVersion) {
  // The two loop cases also check that the reader comes to an end, since following the entries
  // without a limit would never return.
  const std::pair<const char*, PeDamage> cases[] = {
      {"PE header past the end", PeDamage::HeaderPastEnd},
      {"section data past the end", PeDamage::SectionPastEnd},
      {"no resource directory", PeDamage::NoResourceDirectory},
      {"no version type", PeDamage::NoVersionType},
      {"subdirectory past the section", PeDamage::DirectoryPastEnd},
      {"data past the section", PeDamage::DataPastEnd},
      {"type entry loops to the root", PeDamage::LoopToRoot},
      {"name directory loops to itself", PeDamage::LoopToSelf},
      {"language entry is a directory", PeDamage::LanguageIsDirectory},
      {"65535 entries claimed", PeDamage::HugeEntryCount},
      {"wrong fixed-info signature", PeDamage::BadSignature},
      {"root block shorter than its value", PeDamage::ShortBlock},
  };
  for (const bool plus : {false, true}) {
    for (const auto& [name, damage] : cases) {
      const auto got = Read(MakePe(Options({1, 2, 3, 4}, plus, damage)));
      EXPECT_FALSE(got) << (plus ? "PE32+ " : "PE32 ") << name << ": read " << Show(got);
    }
  }
}

TEST_F(PeVersion, EveryTruncationBeforeTheFixedInfoEndsGivesNoVersion) {
  for (const bool plus : {false, true}) {
    const QByteArray whole = MakePe(Options({8, 0, 0, 1}, plus));
    // The writer puts the fixed file information last; everything after it is padding.
    const qsizetype signature = whole.indexOf(QByteArray("\xBD\x04\xEF\xFE", 4));
    // A missing signature gives -1, which would make the limit below meaningless.
    ASSERT_GT(signature, 0);
    // The fixed file information is thirteen 32-bit fields, 52 bytes. A file ending one byte short
    // of that must give no version, while one ending exactly there must read, padding or not.
    const qsizetype needed = signature + 52;
    for (qsizetype len = 0; len <= whole.size(); ++len) {
      const auto got = Read(whole.left(len));
      if (len < needed)
        EXPECT_FALSE(got) << "length " << len << " read " << Show(got);
      else
        EXPECT_EQ(got, (FileVersion{8, 0, 0, 1})) << "length " << len;
    }
  }
}

TEST_F(PeVersion, RandomDamageNeverCrashes) {
  const QByteArray whole = MakePe(Options({8, 0, 0, 1}, false));
  int versions = 0;
  for (quint32 seed = 1; seed <= 3000; ++seed) {
    // Seeding from the loop counter makes every damaged image repeatable.
    QRandomGenerator rng(seed);
    QByteArray b = whole;
    // The upper bound is exclusive, so each image gets 1 to 8 changes.
    const int flips = int(rng.bounded(1, 9));
    for (int i = 0; i < flips; ++i) {
      // Headers and the resource tree, where offsets and counts live.
      const qsizetype at = rng.bounded(2) ? rng.bounded(0x200) : 0x200 + rng.bounded(0xB0);
      b[at] = char(rng.bounded(256));
    }
    // A damaged image may give any version or none; the test only needs the call to return.
    if (Read(b)) ++versions;
  }
  EXPECT_GT(versions, 0);  // harmless changes (padding, unread fields) still read
}

TEST_F(PeVersion, LargeFileIsNotReadWhole) {
  const QString p = Put(MakePe(Options({8, 1, 2, 3}, true)));
  QFile f(p);
  // Sparse: a reader that loaded the whole file would need 6 GiB of memory.
  if (!f.resize(qint64(6) << 30)) GTEST_SKIP() << "no sparse files here";
  // Growing the file only appends zeros, so the headers and resources at its start still give the
  // same version.
  EXPECT_EQ(readFileVersion(p), (FileVersion{8, 1, 2, 3}));
}

}  // namespace
