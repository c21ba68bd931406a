// The publisher's tool on release files: version and checksum lines for a control file.
#include <gtest/gtest.h>
#include <QTemporaryDir>

#include "engine/QVVersion.h"
#include "fixtures/fixture_util.h"
#include "tools/mkpe/pe_writer.h"

namespace {

// Runs the publisher's tool as a separate process and checks its exit code and both output
// streams, kept together in this struct. Tool takes the program's path from QV_QVPUBLISH, and the
// release files are built in temporary folders. The codes seen here are 0 for success, 1 when a
// file gives no result and 2 for a call without a known command.
struct ToolRun {
  int code;
  QString out;
  QString err;
};

// Start, wait and decoding are in one place; both streams are read as text in the local encoding.
ToolRun Tool(const QStringList& args) {
  const fixture::ProcessResult r = fixture::run(fixture::requiredEnv("QV_QVPUBLISH"), args);
  return {r.exitCode, QString::fromLocal8Bit(r.out), QString::fromLocal8Bit(r.err)};
}

TEST(PublishTool, VersionOfAProgram) {
  QTemporaryDir dir;
  const QString exe = dir.filePath("Quorvane8.exe");
  // The four numbers come out in the same order, joined by dots.
  ASSERT_TRUE(WritePeWithVersion(exe, 8, 0, 5, 123));
  const ToolRun ok = Tool({"version", exe});
  EXPECT_EQ(ok.code, 0);
  EXPECT_EQ(ok.out, "8.0.5.123\n");

  const QString text = dir.filePath("readme.txt");
  QFile f(text);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not a program");
  f.close();
  const ToolRun none = Tool({"version", text});
  // A file without a version gives exit code 1, yet "none" still goes to standard output, where a
  // calling script reads the version.
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.out, "none\n");
}

TEST(PublishTool, ChecksumLinesForTheControlFile) {
  QTemporaryDir dir;
  const QString file = dir.filePath("core.zip");
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray(5000, '\x7F'));
  // Closing flushes the bytes, which the tool reads from another process.
  f.close();
  const ToolRun ok = Tool({"checksum", file});
  EXPECT_EQ(ok.code, 0);
  EXPECT_EQ(ok.out, QString("newsize=5000\nnewchecksum=%1\nnewchecksum-crc32=%2\n")
                        .arg(FileByteSum(file))
                        .arg(FileCRC32(file)));
  // The sum starts at -1: 5000 bytes of 127 make 635000, so the result is 634999. 0x7F has the
  // same value as a signed and an unsigned byte.
  EXPECT_EQ(FileByteSum(file), -1 + 5000 * 0x7F);

  const ToolRun missing = Tool({"checksum", dir.filePath("absent.zip")});
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(missing.err.contains("absent.zip"));
  // One line for one missing file, with no usage text after it.
  EXPECT_EQ(missing.err.count('\n'), 1);
}

TEST(PublishTool, HelpForEveryCommandOnStandardOutput) {
  const ToolRun overview = Tool({"--help"});
  EXPECT_EQ(overview.code, 0);
  EXPECT_TRUE(overview.err.isEmpty());
  const QStringList commands = {"check",       "checksum", "client-config", "expand",
                                "extract-cab", "fetch",    "keygen",        "release",
                                "sign",        "verify",   "version"};
  for (const QString& c : commands) {
    SCOPED_TRACE(c.toStdString());
    // The space after the name matters: without it, "check" would also be found in "checksum".
    EXPECT_TRUE(overview.out.contains("qvpublish " + c + " ")) << overview.out.toStdString();
    // The last form puts --help behind another argument: help is given before that argument is
    // acted on.
    for (const QStringList& args : {QStringList{c, "--help"}, QStringList{c, "-h"},
                                    QStringList{"help", c}, QStringList{c, "x", "--help"}}) {
      const ToolRun r = Tool(args);
      EXPECT_EQ(r.code, 0) << r.err.toStdString();
      EXPECT_TRUE(r.out.startsWith("usage: qvpublish " + c + " ")) << r.out.toStdString();
      EXPECT_TRUE(r.out.contains("Exit 0")) << r.out.toStdString();
      EXPECT_TRUE(r.err.isEmpty());
    }
  }
  // Without a command, or with an unknown one, the overview goes to standard error.
  for (const QStringList& args : {QStringList{}, QStringList{"bogus"}}) {
    const ToolRun r = Tool(args);
    // A missing and an unknown command are treated alike, and standard output stays empty for
    // scripts that read it.
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(r.err.contains("usage: qvpublish COMMAND"));
  }
}

}  // namespace
