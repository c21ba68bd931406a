// "Check" end to end: the window, configured through the settings as a user's copy is, asks a
// real nginx over HTTPS with Basic authentication and shows what the server's release means.
#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>

#include <QPushButton>
#include <QTimer>
#include "engine/QVDialogs.h"
#include "engine/QVWeb_update.h"
#include "fixtures/engine_doubles.h"
#include "fixtures/fixture_util.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fixtures/gui_application.h"
#include "fixtures/servers.h"
#include "front_end/My_VersionUpdating.h"
#include "front_end/engine_configuration.h"
#include "platform/system.h"
#include "tools/mkpe/pe_writer.h"

namespace {

const QString kAccount = "Q12345678-updater";
const QString kPassword = "s3cret-Pass!";
const QString kKey = "QuorvaneKey-14";

// Qt's warnings and debug output of the running test. It is global because the message handler is
// a plain function pointer and cannot carry a fixture object.
QStringList gMessages;
void Capture(QtMsgType, const QMessageLogContext&, const QString& msg) {
  gMessages << msg;
}

class CheckEndToEnd : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test's body, but TearDown still runs.
  void SetUp() override {
    // A proxy named in the developer's environment could otherwise catch the requests meant for
    // the loopback servers.
    fixture::clearProxyEnvironment();
    ASSERT_TRUE(home.isValid());
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("TMPDIR", home.filePath("tmp").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
    QDir().mkpath(home.filePath("tmp"));
    qputenv("QVUPDATE_CA_BUNDLE", ca.certificatePath().toLocal8Bit());
    // The installed suite: its main program beside the running program, build 8.0.0.1.
    mainProgram = platform::executableDir() + "Quorvane8.exe";
    const QString staged = home.filePath("Quorvane8.exe");
    ASSERT_TRUE(WritePeWithVersion(staged, 8, 0, 0, 1));
    // QFile::copy does not overwrite, so a leftover of an aborted run would make the next line
    // fail.
    QFile::remove(mainProgram + ".e2e");
    ASSERT_TRUE(QFile::copy(staged, mainProgram + ".e2e"));
    ::rename(QFile::encodeName(mainProgram + ".e2e").constData(),
             QFile::encodeName(mainProgram).constData());

    qvtest::NginxServer::Options o;
    o.ca = &ca;
    o.basicUser = kAccount;
    o.basicPassword = kPassword;
    nginx = std::make_unique<qvtest::NginxServer>(o);
    // The port is known only once the server object exists, so the host is set after it.
    qputenv("QVUPDATE_HOST", QStringLiteral("127.0.0.1:%1").arg(nginx->port()).toLocal8Bit());
    qputenv("QVUPDATE_ACCOUNT", kAccount.toLocal8Bit());
    qputenv("QVUPDATE_FIRST_ACCOUNT", "Q12345678");
    // Descramble is applied to the plain password to get the scrambled one. This relies on it
    // being its own inverse: run again with the same key, it gives the password back.
    QString scrambled = kPassword;
    Descramble(scrambled, kKey);
    // Hex digits carry any UTF-16 unit through an environment variable, even a NUL, which would
    // end the value early.
    qputenv("QVUPDATE_SCRAMBLED_PASSWORD", fixture::hexUtf16(scrambled));
    qputenv("QVUPDATE_SCRAMBLE_KEY", fixture::hexUtf16(kKey));
    // The settings-and-data folder, named where the program looks for it.
    qputenv("XDG_STATE_HOME", home.filePath("state").toLocal8Bit());
    QDir().mkpath(home.filePath("data"));
    QDir().mkpath(home.filePath("Documents/qvane8"));
    // WithoutASettingsAndDataFolderNothingIsDownloaded deletes this file again to take the folder
    // away from the program.
    QFile settings(home.filePath("Documents/qvane8/settings_folder.txt"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[Settings]\nfolder=" + home.filePath("data/").toUtf8() + "\n");
    settings.close();
    // Scripted dialogs stand in for real ones, and their texts are searched for secrets later.
    QVSetDialogs(&dialogs);
    gMessages.clear();
    // Installed last, after the list is cleared, so that only messages from the test's own part
    // are collected.
    qInstallMessageHandler(Capture);
  }
  // Both hooks are global. The dialogs object is a member of the fixture and dies with it, so the
  // pointer to it must be withdrawn here. The environment variables stay set; the next SetUp
  // writes them anew.
  void TearDown() override {
    qInstallMessageHandler(nullptr);
    QVSetDialogs(nullptr);
  }
  // The text lands in section [update] but may open further sections itself, as the tests with
  // [files] and [file1] do. Call it before the check starts.
  void Publish(const QByteArray& update) {
    nginx->writeFile("downloads/version8/QVUpdate8.inf", "[update]\n" + update + "\n");
  }
  // Presses "Check" in a shown window and returns the status text; the window is closed
  // without starting anything.
  QString Check(QString* caption = nullptr) {
    // The launcher claims success without starting a program.
    TForm1 window({}, [](const QString&, const QString&, const QString&, bool) { return true; });
    // The hooks must be in place before the click: without them the window would really pause, and
    // could end the test process.
    window.Sleep = [](int) {};
    window.Terminate = [] {};
    window.show();
    QApplication::processEvents();
    // The click returns when the whole check is over, although events are handled meanwhile, so
    // the status read next is the final one.
    window.ButtonStart->click();
    const QString status = window.StatusText();
    if (caption) *caption = window.windowTitle();
    // Kept for ExpectNoSecretAnywhere, which runs after the window is gone.
    statuses << status;
    return status;
  }
  // Joins the statuses, Qt's messages, the dialog texts and the log file, then searches them for
  // the password, the account and the Base64 form of "account:password", which is what a Basic
  // authentication header carries. A log file that cannot be opened is passed over. A test that
  // builds its own window must add its status to statuses itself.
  void ExpectNoSecretAnywhere() {
    QString everything = statuses.join('\n') + gMessages.join('\n') + dialogs.Texts().join('\n');
    const QString log = TQV_WebUpdater::LogFilePath();
    QFile f(log);
    if (f.open(QIODevice::ReadOnly)) everything += QString::fromLocal8Bit(f.readAll());
    EXPECT_FALSE(everything.contains(kPassword));
    EXPECT_FALSE(everything.contains(kAccount));
    EXPECT_FALSE(everything.contains(
        QString::fromLatin1((kAccount + ":" + kPassword).toLatin1().toBase64())));
  }

  // Declared before nginx, which is given a pointer to it: members are destroyed in reverse order,
  // so the server goes first.
  qvtest::TestCa ca;
  QTemporaryDir home;
  QString mainProgram;
  std::unique_ptr<qvtest::NginxServer> nginx;
  qvtest::TScriptedDialogs dialogs;
  QStringList statuses;
};

TEST_F(CheckEndToEnd, SameBuildNeedsNoUpdate) {
  Publish("date=01/06/2024\nnewbuild=8.0.0.1\nlocalversion={APP}\\Quorvane8.exe");
  EXPECT_EQ(Check(), "Connected OK. no update needed");
  const auto log = nginx->accessLog(1);
  ASSERT_FALSE(log.empty());
  // The very first request already carries the credentials and gets 200: there is no round with a
  // 401 before it.
  EXPECT_TRUE(log[0].authorization);
  EXPECT_EQ(log[0].status, 200);
  ExpectNoSecretAnywhere();
}

TEST_F(CheckEndToEnd, NewerBuildWithoutFilesShowsTheVersionsThenADownloadProblem) {
  Publish("date=01/06/2024\nnewbuild=8.0.0.2\nlocalversion={APP}\\Quorvane8.exe");
  QString caption;
  const QString status = Check(&caption);
  // The release date is day first: 01/06/2024 means 1 June. The expected text is built with the
  // system locale, so the test holds under any regional setting.
  const QString date = QLocale::system().toString(QDate(2024, 6, 1), QLocale::ShortFormat);
  EXPECT_EQ(caption, "Quorvane Tools updating 8.0.0.1 to 8.0.0.2 of " + date);
  // A release that lists no files ends without the engine's success.
  EXPECT_EQ(status, "download problem");
  ExpectNoSecretAnywhere();
}

// Follows one package through the whole update: the program must end up beside the test binary,
// the word list in the data folder, and the new program must be launched once.
TEST_F(CheckEndToEnd, NewerBuildIsDownloadedExtractedAndStarted) {
  // The release: build 8.0.0.2 of the main program and a data file in one package.
  const QString stage = home.filePath("stage");
  QDir().mkpath(stage);
  ASSERT_TRUE(WritePeWithVersion(stage + "/Quorvane8.exe", 8, 0, 0, 2));
  QFile words(stage + "/wordlist.txt");
  ASSERT_TRUE(words.open(QIODevice::WriteOnly));
  words.write("new word list\n");
  words.close();
  // zip runs inside the stage folder, so the entries get bare names without a folder.
  ASSERT_EQ(
      fixture::runOk(
          "zip", {"-q", "-X", home.filePath("core.zip"), "Quorvane8.exe", "wordlist.txt"}, stage)
          .exitCode,
      0);
  QFile package(home.filePath("core.zip"));
  ASSERT_TRUE(package.open(QIODevice::ReadOnly));
  nginx->writeFile("downloads/version8/core.zip", package.readAll());
  Publish(
      "date=01/06/2024\nnewbuild=8.0.0.2\nlocalversion={APP}\\Quorvane8.exe\n"
      "[files]\ncount=1\n[file1]\nurl=" +
      nginx->url("/downloads/version8/core.zip").toUtf8() +
      "\ntargetdir={TMP}\\Qvane\ndescr=core\n");
  const QString data = home.filePath("data/");

  QStringList launched;
  bool terminated = false;
  {
    TForm1 window({}, [&](const QString& file, const QString&, const QString&, bool) {
      launched << file;
      return true;
    });
    window.Sleep = [](int) {};
    // Records the request to quit instead of obeying it; the checks below still have to run.
    window.Terminate = [&] { terminated = true; };
    window.show();
    QApplication::processEvents();
    window.ButtonStart->click();
    statuses << window.StatusText();
    // The count is of the files in the archive, two, while the list box below shows one row for
    // the single package.
    EXPECT_EQ(window.StatusText(), "No problems. 2 files updated today");
    ASSERT_EQ(window.ListBox1->count(), 1);
    EXPECT_EQ(window.ListBox1->item(0)->text(), "        core.zip");
  }
  EXPECT_TRUE(terminated);
  // Comparing the whole list also proves that nothing else was launched.
  EXPECT_EQ(launched, QStringList{mainProgram});
  uint16_t a = 0, b = 0, c = 0, d = 0;
  GetFileVersionWords(mainProgram, a, b, c, d);
  EXPECT_EQ(QString("%1.%2.%3.%4").arg(a).arg(b).arg(c).arg(d), "8.0.0.2");
  QFile placed(data + "wordlist.txt");
  ASSERT_TRUE(placed.open(QIODevice::ReadOnly));
  EXPECT_EQ(placed.readAll(), "new word list\n");
  ExpectNoSecretAnywhere();
}

// A package that a slow server sends: the progress line changes as the bytes arrive and ends at
// the package's size; then it follows the extraction of the archive's contents. A second file
// comes without a length.
TEST_F(CheckEndToEnd, ProgressLineFollowsASlowDownloadAndTheExtraction) {
  const QString stage = home.filePath("stage");
  QDir().mkpath(stage);
  QFile words(stage + "/wordlist.txt");
  ASSERT_TRUE(words.open(QIODevice::WriteOnly));
  words.write(QByteArray(qsizetype{2} * 1024 * 1024, 'w'));
  words.close();
  ASSERT_TRUE(WritePeWithVersion(stage + "/Quorvane8.exe", 8, 0, 0, 2));
  // Stored, so that the download is as large as the contents.
  ASSERT_EQ(
      fixture::runOk("zip",
                     {"-q", "-X", "-0", home.filePath("core.zip"), "wordlist.txt", "Quorvane8.exe"},
                     stage)
          .exitCode,
      0);
  const QByteArray packageBytes = fixture::readFile(home.filePath("core.zip"));
  qvtest::FaultServer slow;
  // The content is 2 MiB, or 32 pieces of 64 KiB; with 30 ms for each that makes about 960 ms,
  // plus a little for the program file.
  slow.set("/core.zip", qvtest::FaultRule::drip(packageBytes, 64 * 1024, 30));
  // The body is 14 bytes long, the figure the progress line must end with although no total is
  // known.
  slow.set("/notes.txt", qvtest::FaultRule::noContentLength("release notes\n"));
  Publish(
      "date=01/06/2024\nnewbuild=8.0.0.2\nlocalversion={APP}\\Quorvane8.exe\n"
      "[files]\ncount=2\n[file1]\nurl=" +
      slow.url("/core.zip").toUtf8() + "\ntargetdir={TMP}\\Qvane\ndescr=core\n[file2]\nurl=" +
      slow.url("/notes.txt").toUtf8() + "\ntargetdir={TMP}\ndescr=notes\n");
  const QString data = home.filePath("data/");
  QDir().mkpath(data);
  QDir().mkpath(home.filePath("Documents/qvane8"));
  QFile settings(home.filePath("Documents/qvane8/settings_folder.txt"));
  ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
  settings.write("[Settings]\nfolder=" + data.toUtf8() + "\n");
  settings.close();

  QStringList downloadLines, extractionLines;
  {
    TForm1 window({}, [](const QString&, const QString&, const QString&, bool) { return true; });
    window.Sleep = [](int) {};
    window.Terminate = [] {};
    // Each progress event's line, as the window shows it after the event.
    TQV_WebUpdater* engine = window.findChild<TQV_WebUpdater*>();
    ASSERT_NE(engine, nullptr);
    // Setting a handler replaces the window's own one, so that one is kept and called first. Only
    // then does ProgressText() hold the line for this event.
    const auto shown = engine->OnFileProgress();
    engine->SetOnFileProgress([&](TObject* s, const QString& f, int pos, int size) {
      shown(s, f, pos, size);
      downloadLines << window.ProgressText();
    });
    // The extraction's lines, whenever it hands over control.
    QTimer sampler;
    // Runs on the window's thread, so it sees a line only when the extraction lets events through.
    // A line equal to the last one recorded is skipped.
    QObject::connect(&sampler, &QTimer::timeout, [&] {
      if (window.StatusText() == "unzipping" && !window.ProgressText().isEmpty() &&
          (extractionLines.isEmpty() || extractionLines.last() != window.ProgressText()))
        extractionLines << window.ProgressText();
    });
    // An interval of 0 fires on each pass of the event loop. The timer is declared after the
    // window and so destroyed before it; the slot cannot reach a closed window.
    sampler.start(0);
    window.show();
    QApplication::processEvents();
    window.ButtonStart->click();
    EXPECT_EQ(window.StatusText(), "No problems. 2 files updated today");
    // The progress line is cleared once the work is done.
    EXPECT_EQ(window.ProgressText(), "");
  }
  QStringList core = downloadLines.filter("core.zip — ");
  ASSERT_GE(core.size(), 3) << downloadLines.join('\n').toStdString();
  // The check before counts events, the one after counts different lines; a line that stood still
  // would pass the first and fail the second.
  core.removeDuplicates();
  EXPECT_GE(core.size(), 3);  // the line changes as the bytes arrive
  // "MB" here means 1024 * 1024 bytes: the 2,097,152 bytes of the word list give 2.0, where a
  // million bytes to the MB would give 2.1.
  EXPECT_TRUE(core.last().startsWith("core.zip — 2.0 of 2.0 MB")) << core.last().toStdString();
  // The drip takes about a second, long enough for the rate to be told.
  EXPECT_FALSE(core.filter(" KB/s").isEmpty() && core.filter(" MB/s").isEmpty())
      << core.join('\n').toStdString();
  EXPECT_FALSE(core.filter(" s left").isEmpty()) << core.join('\n').toStdString();
  const QStringList notes = downloadLines.filter("notes.txt — ");
  ASSERT_FALSE(notes.isEmpty()) << downloadLines.join('\n').toStdString();
  EXPECT_TRUE(notes.last().startsWith("notes.txt — 14 B, unknown size"))
      << notes.last().toStdString();
  // The extraction: the archive's contents (2 MiB and the program) worked off entry by entry.
  ASSERT_FALSE(extractionLines.isEmpty());
  // The first sample must come before any noticeable part is unpacked, and a later one at the full
  // size, so the line is seen at both ends of the extraction.
  EXPECT_TRUE(extractionLines.first().startsWith("core.zip — 0.0 of 2.0 MB"))
      << extractionLines.join('\n').toStdString();
  EXPECT_FALSE(extractionLines.filter("core.zip — 2.0 of 2.0 MB").isEmpty())
      << extractionLines.join('\n').toStdString();
}

// A download that breaks after some progress is tried again: the status bar says "retrying (1 of
// 3)", and the progress line drops the rate it had measured until the bytes move again.
TEST_F(CheckEndToEnd, ABrokenDownloadShowsRetryingAndDropsTheStaleRate) {
  const QString stage = home.filePath("stage");
  QDir().mkpath(stage);
  ASSERT_TRUE(WritePeWithVersion(stage + "/Quorvane8.exe", 8, 0, 0, 2));
  fixture::writeFile(stage + "/wordlist.txt", fixture::randomBytes(qsizetype{1024} * 1024, 5));
  fixture::runOk(
      "zip", {"-q", "-X", "-0", home.filePath("core.zip"), "wordlist.txt", "Quorvane8.exe"}, stage);
  const QByteArray packageBytes = fixture::readFile(home.filePath("core.zip"));
  qvtest::FaultServer faults;
  // The package holds a little over 1,048,576 bytes, so a reset at 600000 comes past the middle,
  // when a rate may already be on display.
  faults.set("/core.zip", qvtest::FaultRule::ranged(packageBytes, "\"core\"", "",
                                                    {{qvtest::FaultRule::Fault::Reset, 600000}}));
  Publish(
      "date=01/06/2024\nnewbuild=8.0.0.2\nlocalversion={APP}\\Quorvane8.exe\n"
      "[files]\ncount=1\n[file1]\nurl=" +
      faults.url("/core.zip").toUtf8() + "\ntargetdir={TMP}\\Qvane\ndescr=core\n");
  const QString data = home.filePath("data/");
  QDir().mkpath(data);
  QDir().mkpath(home.filePath("Documents/qvane8"));
  fixture::writeFile(home.filePath("Documents/qvane8/settings_folder.txt"),
                     "[Settings]\nfolder=" + data.toUtf8() + "\n");

  QStringList seen;  // status text and progress line after each report
  {
    TForm1 window({}, [](const QString&, const QString&, const QString&, bool) { return true; });
    window.Sleep = [](int) {};
    window.Terminate = [] {};
    TQV_WebUpdater* engine = window.findChild<TQV_WebUpdater*>();
    ASSERT_NE(engine, nullptr);
    // A short pause between attempts keeps the test quick.
    engine->SetRetryPause(50);
    // As with the progress handler above, the window's own handler runs first so that its texts
    // are up to date when they are recorded.
    const auto status = engine->OnStatus();
    engine->SetOnStatus([&](TObject* s, const QString& text, int code, int err) {
      status(s, text, code, err);
      // Both texts are taken at the same moment, which lets one string show what stood beside
      // "retrying".
      seen << window.StatusText() + " | " + window.ProgressText();
    });
    window.show();
    QApplication::processEvents();
    window.ButtonStart->click();
    EXPECT_EQ(window.StatusText(), "No problems. 2 files updated today");
  }
  const QStringList retrying = seen.filter("retrying (1 of 3)");
  ASSERT_FALSE(retrying.isEmpty()) << seen.join('\n').toStdString();
  const QString line = retrying.first();
  EXPECT_TRUE(line.startsWith("retrying (1 of 3) | core.zip — ")) << line.toStdString();
  // "/s" would be a rate and "left" a remaining time; both come from the broken transfer and must
  // be gone.
  EXPECT_FALSE(line.contains("/s") || line.contains("left")) << line.toStdString();
  // One request for the broken transfer and one for the retry that completed it.
  EXPECT_EQ(faults.requestsFor("/core.zip").size(), 2u);
}

TEST_F(CheckEndToEnd, WithoutASettingsAndDataFolderNothingIsDownloaded) {
  // The content is no real archive, which does not matter because the package must not be
  // requested at all.
  nginx->writeFile("downloads/version8/core.zip", "PK");
  Publish(
      "date=01/06/2024\nnewbuild=8.0.0.2\nlocalversion={APP}\\Quorvane8.exe\n"
      "[files]\ncount=1\n[file1]\nurl=" +
      nginx->url("/downloads/version8/core.zip").toUtf8() + "\ntargetdir={TMP}\\Qvane\n");
  QFile::remove(home.filePath("Documents/qvane8/settings_folder.txt"));
  const QString status = Check();
  EXPECT_TRUE(status.contains("settings_folder.txt")) << status.toStdString();
  EXPECT_TRUE(status.contains("settings-and-data folder is not known"));
  // The status text alone would not prove this; the server's own log shows whether the package was
  // asked for.
  for (const auto& entry : nginx->accessLog(1)) EXPECT_FALSE(entry.uri.contains("core.zip"));
}

TEST_F(CheckEndToEnd, WrongPasswordOrStoppedServerFailsToConnect) {
  Publish("date=01/06/2024\nnewbuild=8.0.0.2");
  // Goes through the same scrambling as in SetUp, so the program recovers a well-formed but wrong
  // password. The window made by the next Check() reads it.
  QString scrambled = "not the password";
  Descramble(scrambled, kKey);
  qputenv("QVUPDATE_SCRAMBLED_PASSWORD", fixture::hexUtf16(scrambled));
  // The fixed text first, then what happened in plain words: the two are told apart.
  EXPECT_EQ(Check(), "failed to connect: the server refused the account name or password");
  // Read before reset() destroys the server; the second message must name this port, on which
  // nothing listens any more.
  const int port = nginx->port();
  nginx.reset();
  const QString stopped = Check();
  EXPECT_TRUE(stopped.startsWith(
      QStringLiteral("failed to connect: the server 127.0.0.1:%1 refused the connection")
          .arg(port)))
      << stopped.toStdString();
  ExpectNoSecretAnywhere();
}

// With the platform's own limits in force (30 s to connect, 60 s without a byte), only a
// working "Stop" ends these checks before the test's own time limit, and the button can be
// pressed at all only when the window handles events during the wait.
TEST_F(CheckEndToEnd, StopEndsEveryStallOfTheServer) {
  // Accepts connections (the kernel completes them) and never answers: a TLS handshake waits.
  const int silent = socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at zero, so the kernel picks a free one in bind.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(silent, 16), 0);
  // Overwrites address with the port really chosen, which the first case below needs for its host.
  ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  qvtest::FaultServer faults(&ca);
  const QString path = "/downloads/version8/QVUpdate8.inf";
  const QString faultsHost = QStringLiteral("127.0.0.1:%1").arg(faults.port());
  // One way for the server to stall. The rule stays empty where the silent socket plays the
  // server, and the loop then has nothing to set.
  struct Case {
    const char* name;
    QString host;
    qvtest::FaultRule rule;
  } cases[] = {
      {"TLS handshake", QStringLiteral("127.0.0.1:%1").arg(ntohs(address.sin_port)), {}},
      {"headers", faultsHost, qvtest::FaultRule::stallBeforeHeaders(120)},
      {"body", faultsHost, qvtest::FaultRule::stall(QByteArray(50000, 'x'), 20000, 120)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.rule.json.isEmpty()) faults.set(path, c.rule);
    qputenv("QVUPDATE_HOST", c.host.toLocal8Bit());
    // Scheduled before Check() and due while its click is still waiting. The window is local to
    // Check(), so the button is looked up by object name among the top-level widgets.
    QTimer::singleShot(300, [] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* stop = w->findChild<QPushButton*>("ButtonStop")) stop->click();
      }
    });
    // The text is the same whichever stage was interrupted, and differs from that of a refused
    // connection or a refused password.
    EXPECT_EQ(Check(), "failed to connect: stopped by the user");
  }
  close(silent);
}

}  // namespace
