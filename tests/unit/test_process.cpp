// Child processes: started detached, run and waited for, or run for their output; failures say
// which program and why.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFileInfo>

#include "fixtures/fixture_util.h"
#include "platform/process.h"
#include "platform/system.h"

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs real programs, mostly short sh scripts, through the three ways of starting one: waiting for
// its exit, leaving it detached, and collecting its standard output. What a detached child does
// comes back through files in a temporary folder, which are polled because the child finishes in
// its own time. The reason for a failure is read from lastFailure straight after the failing call.
// The last tests look at processes themselves: a timeout must also end what the program started,
// and a zombie counts as ended.
TEST(Process, RunAndWaitIsTrueOnlyForAProgramThatExitsWithZero) {
  struct Case {
    const char* name;
    QString program;
    QStringList arguments;
    bool ok;
    const char* error;  // a part of lastError's text on false
  } cases[] = {
      {"exit 0", "sh", {"-c", "exit 0"}, true, ""},
      {"exit 3", "sh", {"-c", "exit 3"}, false, "exited with 3"},
      {"killed", "sh", {"-c", "kill -9 $$"}, false, "ended abnormally"},
      {"missing",
       "/nonexistent/qv-no-program",
       {},
       false,
       "cannot start /nonexistent/qv-no-program"},
  };
  // In the "killed" case the shell sends signal 9 to itself through $$, so there is no exit code
  // to report and the text must differ from that of "exit 3".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::runAndWait(c.program, c.arguments), c.ok);
    if (!c.ok) {
      EXPECT_TRUE(platform::lastFailure().TechnicalText.contains(c.error))
          << platform::lastFailure().TechnicalText.toStdString();
    }
  }
}

TEST(Process, StartDetachedRunsInTheFolderAndGivesTheProcessId) {
  fixture::TempDir dir;
  const QString out = dir.file("out");
  fixture::writeRecorder(dir.file("rec.sh"), out, true);
  qint64 pid = 0;
  ASSERT_TRUE(platform::startDetached(dir.file("rec.sh"), {"a b", "c"}, dir.path(),
                                      platform::ChildStreams::Discarded, &pid));
  EXPECT_GT(pid, 0);
  const auto lines = fixture::waitForLines(out);
  ASSERT_TRUE(lines);
  // The first line is the child's working folder with links resolved, hence the canonical path. "a
  // b" on one line shows that the argument was not split.
  EXPECT_EQ(*lines, (QStringList{QFileInfo(dir.path()).canonicalFilePath(), "a b", "c"}));

  // A program that cannot be started is reported by the call itself, even though nobody waits for
  // a detached one.
  EXPECT_FALSE(platform::startDetached("/nonexistent/qv-no-program", {}));
  EXPECT_TRUE(
      platform::lastFailure().TechnicalText.contains("cannot start /nonexistent/qv-no-program"));
}

TEST(Process, OutputOfReadsTheOutputUnderTheCLocaleAndGivesUpOnFailure) {
  // Set to another locale first, so that the "C" read back can only come from outputOf.
  qputenv("LC_ALL", "de_DE.UTF-8");
  const auto out = platform::outputOf("sh", {"-c", "printf '%s' \"$LC_ALL\"; echo oops >&2"}, 5000);
  qunsetenv("LC_ALL");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "C");  // standard error is not in it

  // A non-zero exit discards what was already printed: there is no value, not "partial".
  EXPECT_FALSE(platform::outputOf("sh", {"-c", "echo partial; exit 1"}, 5000));
  EXPECT_FALSE(platform::outputOf("qv-no-such-program", {}, 5000));
}

TEST(Process, NoStartedProgramSeesTheAccountOrTheSecrets) {
  fixture::TempDir dir;
  const char* secrets[] = {"QVUPDATE_FIRST_ACCOUNT",      "QVUPDATE_ACCOUNT",
                           "QVUPDATE_SCRAMBLED_PASSWORD", "QVUPDATE_SCRAMBLE_KEY",
                           "QVPUBLISH_PASSWORD",          "QVPUBLISH_KEY_PASSWORD"};
  for (const char* name : secrets) qputenv(name, "hush-hush");
  // The control: without it, a child given an empty environment would pass the test too.
  qputenv("QV_PLAIN_VARIABLE", "kept");
  // The "sh" passed after the script becomes $0, so the output file is $1.
  const QString script = "env > \"$1\"";
  ASSERT_TRUE(platform::runAndWait("sh", {"-c", script, "sh", dir.file("waited")}));
  // The rename comes after env has finished, so once the .done file exists it is complete.
  ASSERT_TRUE(platform::startDetached(
      "sh", {"-c", script + "; mv \"$1\" \"$1.done\"", "sh", dir.file("detached")}));
  const auto output = platform::outputOf("env", {}, 5000);
  for (const char* name : secrets) qunsetenv(name);
  qunsetenv("QV_PLAIN_VARIABLE");
  ASSERT_TRUE(output);
  ASSERT_TRUE(fixture::waitUntil([&] { return QFileInfo::exists(dir.file("detached.done")); }));

  const QStringList environments = {
      QString::fromLocal8Bit(fixture::readFile(dir.file("waited"))),
      QString::fromLocal8Bit(fixture::readFile(dir.file("detached.done"))),
      QString::fromLocal8Bit(*output)};
  for (const QString& env : environments) {
    // Searches for the value, not the names, so a secret passed on under another name is found as
    // well.
    EXPECT_FALSE(env.contains("hush-hush")) << env.toStdString();
    EXPECT_TRUE(env.contains("QV_PLAIN_VARIABLE=kept"));
  }
}

TEST(Process, OutputOfKillsAProgramThatRunsOutOfTimeWithWhatItStarted) {
  fixture::TempDir dir;
  const QString pidFile = dir.file("child.pid");
  // The grandchild holds no pipe of ours: only the group kill can end it.
  const auto out = platform::outputOf(
      "sh", {"-c", "sleep 30 >/dev/null 2>&1 & echo $! > '" + pidFile + "'; sleep 30"}, 300);
  EXPECT_FALSE(out);
  ASSERT_TRUE(fixture::waitUntil([&] { return QFileInfo(pidFile).size() > 0; }));
  const pid_t child = fixture::readFile(pidFile).trimmed().toInt();
  ASSERT_GT(child, 0);
  // Gone, or a zombie waiting for the init process to collect it.
  EXPECT_TRUE(fixture::waitUntil([&] {
    // In this file the state letter follows the program name in parentheses, so ") Z " means a
    // zombie. If the file cannot be opened, the process is taken as gone.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
    return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
  }));
}

TEST(Process, ProcessRunningUntilItEndsAlsoBeforeItIsCollected) {
  EXPECT_TRUE(platform::processRunning(QCoreApplication::applicationPid()));
  EXPECT_TRUE(platform::processRunning(1)) << "another user's process still runs";
  // For kill(), 0 and -1 mean groups of processes, not one process, and 1 << 40 cut to 32 bits
  // would turn into 0.
  for (const qint64 none : {qint64{0}, qint64{-1}, qint64{1} << 40})
    EXPECT_FALSE(platform::processRunning(none)) << none;
  // A child that has exited but was not yet collected is a zombie: it has ended.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit skips the exit handlers and buffered output that the child copied from the test program.
  if (child == 0) ::_exit(0);
  EXPECT_TRUE(fixture::waitUntil([&] { return !platform::processRunning(child); }));
  int status = 0;
  // Getting the child's id here shows that processRunning had left the zombie for its parent to
  // collect.
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(platform::processRunning(child));
}

}  // namespace
