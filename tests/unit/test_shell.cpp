// The shell's "open": programs started directly with their parameters split and never through a
// command interpreter; documents handed to the opener (xdg-open by default); web addresses
// limited to http and https.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include "fixtures/fixture_util.h"
#include "platform/shell.h"
#include "platform/system.h"

namespace {

// Checks where a request to open something ends up: an executable file is started directly, other
// targets go to an opener function, and web addresses must pass a check first. The fixture
// installs an opener that records target and folder and returns openerAnswer, so nothing on the
// desktop is launched. Programs meant to start are recorder scripts that write their folder and
// arguments to a file, which the tests wait for and read back. One test returns to the default
// opener and places a recorder named xdg-open on PATH.
struct Call {
  QString target;
  QString folder;
};

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    savedPath = qgetenv("PATH");
    // setOpener hands back the opener it replaces, which is kept for TearDown.
    previous = platform::setOpener([this](const QString& target, const QString& folder) {
      calls.push_back({target, folder});
      return openerAnswer;
    });
  }
  void TearDown() override {
    // The installed opener holds a pointer to this fixture, so it must be gone before the fixture
    // is destroyed.
    platform::setOpener(previous);
    qputenv("PATH", savedPath);
  }
  QString Path(const QString& name) const { return dir.filePath(name); }

  QTemporaryDir dir;
  QByteArray savedPath;
  platform::Opener previous;
  std::vector<Call> calls;
  // What the recording opener returns; a test sets it to false to see a refusal passed on.
  bool openerAnswer = true;
};

// Runs of spaces separate words, double quotes hold a word together and are removed, even in
// mid-word: --name="a b" arrives as the single argument --name=a b.
TEST_F(ShellTest, ExecutableStartsDirectlyWithSplitParametersInItsFolder) {
  struct Case {
    QString parameters;
    QStringList arguments;
  };
  // The last cases would do something else in a command interpreter; here they are words.
  const Case cases[] = {
      {"", {}},
      {"one \"two words\" three", {"one", "two words", "three"}},
      {"  spaced   out  ", {"spaced", "out"}},
      {"--name=\"a b\"", {"--name=a b"}},
      {"; touch pwned", {";", "touch", "pwned"}},
      {"$(touch pwned) `touch pwned` >pwned", {"$(touch", "pwned)", "`touch", "pwned`", ">pwned"}},
  };
  QDir().mkpath(Path("work"));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters.toStdString());
    const QString out = Path(QStringLiteral("out%1").arg(n));
    // The number goes up only here, after the output name has used it, so out0 belongs to
    // prog0.sh. Fresh names for each case keep one case from reading the lines of another.
    const QString program = Path(QStringLiteral("prog%1.sh").arg(n++));
    fixture::writeRecorder(program, out, true);
    ASSERT_TRUE(platform::shellOpen(program, c.parameters, Path("work")));
    const auto lines = fixture::waitForLines(out);
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->value(0), QFileInfo(Path("work")).canonicalFilePath());
    EXPECT_EQ(lines->mid(1), c.arguments);
  }
  EXPECT_TRUE(calls.empty());
  // A command interpreter would have run touch in the working folder; the folder above is checked
  // as well.
  EXPECT_FALSE(QFileInfo::exists(Path("work/pwned")));
  EXPECT_FALSE(QFileInfo::exists(Path("pwned")));
}

// With a null folder the child inherits the test's own current folder.
TEST_F(ShellTest, ProgramRunsInTheCurrentFolderWithoutAWorkingFolder) {
  const QString out = Path("out");
  fixture::writeRecorder(Path("prog.sh"), out, true);
  ASSERT_TRUE(platform::shellOpen(Path("prog.sh"), "x", QString()));
  const auto lines = fixture::waitForLines(out);
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, QStringList({QDir::current().canonicalPath(), "x"}));
}

TEST_F(ShellTest, BareNameIsFoundOnPath) {
  QDir().mkpath(Path("bin"));
  fixture::writeRecorder(Path("bin/qv-shell-probe"), Path("out"), true);
  // The probe's folder goes in front and the old entries stay behind it.
  qputenv("PATH", Path("bin").toLocal8Bit() + ":" + savedPath);
  ASSERT_TRUE(platform::shellOpen("qv-shell-probe", "arg", Path("bin")));
  const auto lines = fixture::waitForLines(Path("out"));
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->mid(1), QStringList{"arg"});
}

TEST_F(ShellTest, EverythingElseGoesToTheOpener) {
  QFile doc(Path("notes.txt"));
  ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
  doc.write("#!/bin/sh\ntouch '" + Path("ran").toLocal8Bit() + "'\n");
  doc.close();  // a script without the executable bit is a document
  QDir().mkpath(Path("folder.sh"));
  // A folder may carry the execute bit and a program-like name, and must still not count as a
  // program.
  QFile::setPermissions(Path("folder.sh"),
                        QFile::permissions(Path("folder.sh")) | QFileDevice::ExeOwner);

  struct Case {
    QString file;
    QString folder;
  };
  const Case cases[] = {
      {Path("notes.txt"), Path("folder.sh")},   {Path("folder.sh"), QString()},
      {"https://example.test/page", QString()}, {Path("missing.pdf"), QString()},
      {"relative/missing.sh", QString()},
  };
  // Created before the calls, so that it covers all of them.
  fixture::StartedProgramsWatch watch;
  for (const Case& c : cases) {
    calls.clear();
    // The parameters matter only to programs; the opener receives just the target and the folder.
    EXPECT_TRUE(platform::shellOpen(c.file, "ignored parameters", c.folder))
        << c.file.toStdString();
    // Stops the test here if nothing was recorded, since calls[0] would then be out of range.
    ASSERT_EQ(calls.size(), 1u) << c.file.toStdString();
    EXPECT_EQ(calls[0].target, c.file);
    EXPECT_EQ(calls[0].folder, c.folder);
  }
  // The opener's answer is the result.
  calls.clear();
  openerAnswer = false;
  EXPECT_FALSE(platform::shellOpen(Path("notes.txt"), QString(), QString()));
  EXPECT_EQ(calls.size(), 1u);
  // Nothing to open reaches nobody.
  calls.clear();
  EXPECT_FALSE(platform::shellOpen(QString(), "x", QString()));
  EXPECT_TRUE(calls.empty());
  // Not one of them was started as a program (the document script among them).
  EXPECT_FALSE(watch.anyStarted());
  EXPECT_FALSE(QFileInfo::exists(Path("ran")));
  // The watch sees a program that is started.
  fixture::writeRecorder(Path("prog.sh"), Path("out"));
  // The counter-check: if the watch could not see a real start, the earlier "none started" would
  // prove nothing.
  ASSERT_TRUE(platform::shellOpen(Path("prog.sh"), QString(), QString()));
  EXPECT_TRUE(watch.anyStarted());
  EXPECT_TRUE(fixture::waitForLines(Path("out")));
}

TEST_F(ShellTest, DefaultOpenerIsXdgOpenFromPath) {
  // An empty function selects the default opener again.
  platform::setOpener({});
  QDir().mkpath(Path("bin"));
  fixture::writeRecorder(Path("bin/xdg-open"), Path("out"), true);
  // PATH is replaced, not extended, so an xdg-open installed on the machine cannot be picked up.
  qputenv("PATH", Path("bin").toLocal8Bit());

  ASSERT_TRUE(platform::shellOpen(Path("notes.txt"), "ignored", Path("bin")));
  auto lines = fixture::waitForLines(Path("out"));
  ASSERT_TRUE(lines);
  // The folder comes first and then the target alone; "ignored" must not reach xdg-open.
  EXPECT_EQ(*lines, QStringList({QFileInfo(Path("bin")).canonicalFilePath(), Path("notes.txt")}));

  // A name that xdg-open would take for one of its options is passed as a path.
  QFile::remove(Path("out"));
  ASSERT_TRUE(platform::shellOpen("--manual", QString(), QString()));
  lines = fixture::waitForLines(Path("out"));
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->mid(1), QStringList{"./--manual"});

  QFile::remove(Path("out"));
  ASSERT_TRUE(platform::openWebAddress("https://example.test/a?b=c"));
  lines = fixture::waitForLines(Path("out"));
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->mid(1), QStringList{"https://example.test/a?b=c"});

  // This folder is never created, so no xdg-open can be found and the failure text must name it.
  qputenv("PATH", Path("empty").toLocal8Bit());
  EXPECT_FALSE(platform::shellOpen(Path("notes.txt"), QString(), QString()));
  EXPECT_TRUE(platform::lastFailure().TechnicalText.contains("xdg-open"))
      << platform::lastFailure().TechnicalText.toStdString();
  EXPECT_FALSE(platform::openWebAddress("https://example.test/"));
}

TEST_F(ShellTest, OnlyHttpAndHttpsAddressesAreOpened) {
  const QStringList opened = {
      "http://example.test/",
      "https://example.test/notes?x=1#top",
      "HTTPS://EXAMPLE.TEST/",
      "https://user@example.test:8443/path",
  };
  const QStringList refused = {
      "file:///etc/passwd",
      "javascript:alert(1)",
      "/etc/passwd",
      "www.example.test",
      "http://",
      "https:///path",
      "ftp://example.test/file",
      "data:text/html,<b>x</b>",
      "",
      "mailto:someone@example.test",
      "relative/page.html",
  };
  for (const QString& url : opened) {
    calls.clear();
    EXPECT_TRUE(platform::openWebAddress(url)) << url.toStdString();
    ASSERT_EQ(calls.size(), 1u) << url.toStdString();
    // The address is passed on exactly as given; the upper-case one is accepted but not rewritten.
    EXPECT_EQ(calls[0].target, url);
  }
  // Cleared once before the loop, so the final check covers all the refused addresses together.
  calls.clear();
  for (const QString& url : refused)
    EXPECT_FALSE(platform::openWebAddress(url)) << url.toStdString();
  EXPECT_TRUE(calls.empty());
}

}  // namespace
