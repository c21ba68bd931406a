// The SZDD writer behind resource "UPD": what it writes must expand byte for byte with the
// engine's expander (libmspack) and with msexpand, and its match search must make the data
// smaller. Also the qvszdd command the build runs.
#include <gtest/gtest.h>
#include <QFileInfo>

#include <vector>

#include "engine/QVUnpack.h"
#include "fixtures/fixture_util.h"
#include "szdd_writer.h"

namespace {

using fixture::readFile;
using fixture::TempDir;
using fixture::writeFile;

QByteArray Packed(const QByteArray& data, char missing = 'e') {
  const std::vector<std::uint8_t> in(data.begin(), data.end());
  const auto out = szdd::compress(in, missing);
  EXPECT_TRUE(out.has_value());
  return out ? QByteArray(reinterpret_cast<const char*>(out->data()), qsizetype(out->size()))
             : QByteArray();
}

TEST(SzddWriter, ExpandsIdenticallyWithTheEngineAndMsexpand) {
  const QByteArray block4095 = fixture::randomBytes(4095, 11);
  const QByteArray block4096 = fixture::randomBytes(4096, 12);
  const QByteArray block4097 = fixture::randomBytes(4097, 13);
  QByteArray text;
  for (int i = 0; i < 2000; ++i)
    text += "line " + QByteArray::number(i) + ": the quick brown fox\r\n";
  struct Row {
    const char* name;
    QByteArray data;
  };
  const std::vector<Row> rows = {
      {"empty", ""},
      {"one byte", "x"},
      {"two bytes", "ab"},
      {"random", fixture::randomBytes(70000, 3)},
      {"zeros", QByteArray(100000, '\0')},
      {"spaces, like the fresh window", QByteArray(5000, ' ')},
      {"period two, overlapping matches", QByteArray("ab").repeated(5000)},
      {"text", text},
      // A repeat 4095 bytes back is the farthest the window can reach; 4096 and 4097 are
      // beyond it and must be written some other way.
      {"repeat at 4095", block4095 + block4095 + block4095},
      {"repeat at 4096", block4096 + block4096},
      {"repeat at 4097", block4097 + block4097},
      {"just over a match", QByteArray(19, 'z') + fixture::randomBytes(3, 5)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir ours, theirs;
    const QByteArray packed = Packed(row.data);
    writeFile(ours.file("data.bi_"), packed);
    writeFile(theirs.file("data.bi_"), packed);

    EXPECT_EQ(ExpandLZFile(ours.file("data.bi_")), ours.file("data.bie"));
    EXPECT_EQ(readFile(ours.file("data.bie")), row.data);
    // msexpand drops the final "_" instead of restoring the stored character.
    fixture::runOk(QStringLiteral("msexpand"), {"data.bi_"}, theirs.path());
    EXPECT_EQ(readFile(theirs.file("data.bi")), row.data);
  }
}

TEST(SzddWriter, HeaderRecordsModeStoredCharacterAndLength) {
  const QByteArray data = fixture::randomBytes(0x012345, 7);
  const QByteArray packed = Packed(data, 'X');
  ASSERT_GE(packed.size(), 14);
  EXPECT_EQ(packed.left(8), QByteArray("SZDD\x88\xF0\x27\x33", 8));
  EXPECT_EQ(packed[8], 'A');
  EXPECT_EQ(packed[9], 'X');
  EXPECT_EQ(packed.mid(10, 4), QByteArray("\x45\x23\x01\x00", 4));
  EXPECT_EQ(Packed(QByteArray()).size(), 14);  // nothing follows the header
}

TEST(SzddWriter, MatchesMakeRepetitiveDataSmallAndRandomDataBarelyGrows) {
  // At best every 18 bytes cost a 2-byte match and one control bit.
  const qsizetype zeros = Packed(QByteArray(100000, '\0')).size();
  EXPECT_LT(zeros, 100000 / 18 * 2 + 100000 / 18 / 8 + 100);
  const QByteArray noise = fixture::randomBytes(50000, 9);
  EXPECT_LE(Packed(noise).size(), 14 + noise.size() + (noise.size() + 7) / 8);
  const QByteArray doubled = noise.left(3000) + noise.left(3000);
  EXPECT_LT(Packed(doubled).size(), 3000 + 3000 / 8 + 3000 / 18 * 3);
}

TEST(SzddTool, WritesTheWritersOutputWithTheStoredE) {
  TempDir dir;
  const QString tool = QStringLiteral(QV_QVSZDD_PATH);
  const QByteArray data = fixture::randomBytes(20000, 21) + QByteArray(20000, 'q');
  writeFile(dir.file("in.bin"), data);

  fixture::runOk(tool, {dir.file("in.bin"), dir.file("out")});
  EXPECT_EQ(readFile(dir.file("out")), Packed(data, 'e'));
  fixture::runOk(tool, {"--missing", "t", dir.file("in.bin"), dir.file("out2")});
  EXPECT_EQ(readFile(dir.file("out2")), Packed(data, 't'));

  // Failures leave no output behind, so a build never takes a broken file for up to date.
  EXPECT_EQ(fixture::run(tool, {dir.file("absent"), dir.file("none")}).exitCode, 1);
  EXPECT_EQ(fixture::run(tool, {dir.file("in.bin"), dir.file("no/such/folder/x")}).exitCode, 1);
  EXPECT_EQ(fixture::run(tool, {dir.file("in.bin")}).exitCode, 2);
  EXPECT_EQ(fixture::listFiles(dir.path()), (QStringList{"in.bin", "out", "out2"}));
}

}  // namespace
