// Trusted releases end to end: the window, configured with a release key as a user's copy is,
// checks and installs a signed release from nginx, and refuses every kind of tampered or
// unsafe release with its message, leaving the installation unchanged byte for byte.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <map>

#include "engine/QVDialogs.h"
#include "engine/QVRoot.h"
#include "fixtures/engine_doubles.h"
#include "fixtures/fixture_util.h"
#include "fixtures/gui_application.h"
#include "fixtures/servers.h"
#include "front_end/My_VersionUpdating.h"
#include "front_end/engine_configuration.h"
#include "platform/signature.h"
#include "platform/system.h"
#include "platform/transaction.h"
#include "tools/mkpe/pe_writer.h"

namespace {

// The same account and password go to nginx as its Basic credentials and, through the environment,
// to the window, so a change here reaches both sides at once.
const QString kAccount = "Q12345678-updater";
const QString kPassword = "s3cret-Pass!";
const QString kKey = "QuorvaneKey-14";

// Writes each UTF-16 unit as four hex digits, so "Q8" becomes "00510038". The fixed width needs no
// separators, and units that are not printable after scrambling still pass through an environment
// variable.
QString Hex(const QString& s) {
  QString out;
  for (const QChar c : s) out += QStringLiteral("%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
  return out;
}

// What the tests publish: the control file's text, the signature's parts and the package.
struct Release {
  // The text as it is signed. Changes that belong to a correctly signed release are made here, and
  // changes after signing go into damageControl.
  QByteArray control;
  QByteArray package;
  // Goes into the signature as its trusted comment; Comment() builds it with the time, the file
  // name and an optional expiry.
  QByteArray trustedComment;
  // Not owned. Null means the fixture's own key, the one SetUp configures in the window.
  const platform::SecretKey* key = nullptr;
  // When false, Publish still computes a signature but does not write it, so the server has none
  // to offer.
  bool withSignature = true;
  // Applied to the signature file's text after signing.
  std::function<void(QByteArray&)> damageSignature = {};
  // Applied to the control file after signing.
  std::function<void(QByteArray&)> damageControl = {};
};

class TrustedEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::clearProxyEnvironment();
    ASSERT_TRUE(home.isValid());
    // Home, temporary, configuration and state folders all point into this test's directory, so a
    // signature time or root kept by one test cannot influence the next.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("TMPDIR", home.filePath("tmp").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
    qputenv("XDG_STATE_HOME", home.filePath("state").toLocal8Bit());
    QDir().mkpath(home.filePath("tmp"));
    // nginx presents a certificate issued by the test authority, which no system store knows, so
    // the program has to be told to trust it.
    qputenv("QVUPDATE_CA_BUNDLE", ca.certificatePath().toLocal8Bit());
    // Beside the test binary and not under home, because the window takes the folder of its own
    // executable as the installation.
    mainProgram = platform::executableDir() + "Quorvane8.exe";
    Install(1);

    qvtest::NginxServer::Options o;
    o.ca = &ca;
    o.basicUser = kAccount;
    o.basicPassword = kPassword;
    nginx = std::make_unique<qvtest::NginxServer>(o);
    // The port is known only once nginx has been constructed, so the host setting has to follow
    // it.
    qputenv("QVUPDATE_HOST", QStringLiteral("127.0.0.1:%1").arg(nginx->port()).toLocal8Bit());
    qputenv("QVUPDATE_ACCOUNT", kAccount.toLocal8Bit());
    // Descramble is applied to the plain password to produce the scrambled form. This relies on a
    // second pass with the same key restoring the original.
    QString scrambled = kPassword;
    Descramble(scrambled, kKey);
    qputenv("QVUPDATE_SCRAMBLED_PASSWORD", Hex(scrambled).toLocal8Bit());
    qputenv("QVUPDATE_SCRAMBLE_KEY", Hex(kKey).toLocal8Bit());
    qputenv("QVUPDATE_PUBLICKEY", platform::publicKeyLine(key.publicKey()).toLatin1());
    // Only the rotation test sets a second key. Clearing it here keeps that key from being
    // accepted in tests that run later in the same process.
    qunsetenv("QVUPDATE_PUBLICKEY2");

    // Keeps its trailing slash, because file names are appended to it directly.
    data = home.filePath("data/");
    QDir().mkpath(data);
    fixture::writeFile(data + "wordlist.txt", "old word list\n");
    // Tells the window which data folder to use. The word list of an installed release is later
    // expected there and not beside the main program.
    fixture::writeFile(home.filePath("Documents/qvane8/settings_folder.txt"),
                       "[Settings]\nfolder=" + data.toUtf8() + "\n");
    // A file the update has no business with. Snapshot() includes its folder, so a release whose
    // target escapes the permitted folders would show up as a difference.
    fixture::writeFile(home.filePath("outside/keep.txt"), "a user's file\n");
    // Dialogs are answered by the script, so no test waits for a person. The pointer refers to a
    // fixture member, which is why TearDown resets it before the fixture is destroyed.
    QVSetDialogs(&dialogs);
  }
  void TearDown() override {
    QVSetDialogs(nullptr);
    qunsetenv("QVUPDATE_PUBLICKEY");
    qunsetenv("QVUPDATE_ROOT");
    qunsetenv("XDG_STATE_HOME");
  }

  // The installed suite's main program, build 8.0.0.<build>, written whole.
  void Install(int build) {
    // The file is built under home, copied next to its destination and then renamed over it. The
    // rename replaces the old program in one step, and the copy comes first because rename cannot
    // cross file systems, and the temporary directory may be on another one.
    const QString staged = home.filePath("Quorvane8.exe");
    QFile::remove(staged);
    ASSERT_TRUE(WritePeWithVersion(staged, 8, 0, 0, build));
    // QFile::copy refuses to overwrite, so a leftover from an interrupted run would make the next
    // line fail.
    QFile::remove(mainProgram + ".e2e");
    ASSERT_TRUE(QFile::copy(staged, mainProgram + ".e2e"));
    ASSERT_EQ(::rename(QFile::encodeName(mainProgram + ".e2e").constData(),
                       QFile::encodeName(mainProgram).constData()),
              0);
  }

  // The package of build 8.0.0.<build>: the main program and a word list.
  QByteArray Package(int build) {
    // One folder per build, so that Package(2) and Package(3) can exist side by side in one test.
    const QString stage = home.filePath(QStringLiteral("stage%1").arg(build));
    QDir().mkpath(stage);
    EXPECT_TRUE(WritePeWithVersion(stage + "/Quorvane8.exe", 8, 0, 0, build));
    fixture::writeFile(stage + "/wordlist.txt", "new word list\n");
    const QString zip = stage + "/core.zip";
    // zip adds to an archive that already exists, so an old one is removed to start from nothing.
    QFile::remove(zip);
    // Run inside the stage folder so that the archive holds bare file names; -X leaves out extra
    // file attributes such as owner ids.
    fixture::runOk("zip", {"-q", "-X", zip, "Quorvane8.exe", "wordlist.txt"}, stage);
    return fixture::readFile(zip);
  }

  QByteArray Control(const QByteArray& package, const QByteArray& extraUpdate = {},
                     const QByteArray& extraFile = {}) {
    return "[update]\ndate=01/06/2024\nnewbuild=8.0.0.2\nlocalversion={APP}\\Quorvane8.exe\n" +
           extraUpdate +
           "[files]\ncount=1\n[file1]\nurl=" + nginx->url("/downloads/version8/core.zip").toUtf8() +
           "\ntargetdir={TMP}\\Qvane\ndescr=core\nsha256=" +
           platform::sha256Hex(package).toLatin1() + "\n" + extraFile;
  }

  // Fields are separated by tabs: Comment(100, "QVUpdate8.inf", 160) gives timestamp:100,
  // file:QVUpdate8.inf and expires:160. An expiry of 0 leaves that field out.
  static QByteArray Comment(qint64 timestamp, const QString& file = "QVUpdate8.inf",
                            qint64 expires = 0) {
    QByteArray c = QStringLiteral("timestamp:%1\tfile:%2").arg(timestamp).arg(file).toUtf8();
    if (expires) c += "\texpires:" + QByteArray::number(expires);
    return c;
  }

  // Signs first and applies the damage afterwards, so a damaged release carries a signature that
  // was genuine for the undamaged text. The package is written as given; only the sha256 in the
  // control file ties it to the release.
  void Publish(const Release& r) {
    const QString folder = nginx->docRoot() + "/downloads/version8/";
    // Signature files 1 to 4 of the previous release are removed, otherwise an old one could be
    // counted for the new release or hide a missing signature.
    for (int n = 1; n <= 4; ++n) QFile::remove(QVSignatureFileName(folder + "QVUpdate8.inf", n));
    // A copy, so that the damage does not alter the caller's release.
    QByteArray control = r.control;
    QByteArray sig = platform::signatureFile(
        platform::sign(control, r.key ? *r.key : key, r.trustedComment, "test release"));
    if (r.damageSignature) r.damageSignature(sig);
    if (r.damageControl) r.damageControl(control);
    nginx->writeFile("downloads/version8/QVUpdate8.inf", control);
    if (r.withSignature) nginx->writeFile("downloads/version8/QVUpdate8.inf.minisig", sig);
    nginx->writeFile("downloads/version8/core.zip", r.package);
  }

  // The control file and the package, with one signature file per key in that order (a key may
  // come twice).
  void PublishSignedBy(const QByteArray& control, const QByteArray& package,
                       const QList<const platform::SecretKey*>& keys) {
    // Publish clears the old signature files and writes the first one, so it has to run before the
    // loop adds the others. The list must not be empty, and more than four keys would leave files
    // that the next Publish does not remove.
    Publish({control, package, Comment(QDateTime::currentSecsSinceEpoch()), keys.first()});
    // Signature files are numbered from 1 and the list from 0: file 2 is signed by keys[1].
    for (int n = 2; n <= keys.size(); ++n) {
      nginx->writeFile(
          QVSignatureFileName("downloads/version8/QVUpdate8.inf", n),
          platform::signatureFile(platform::sign(
              control, *keys[n - 1], Comment(QDateTime::currentSecsSinceEpoch()), "test")));
    }
  }

  // Root version n on the server, signed by keys; an empty text removes it.
  void PublishRoot(int n, const QByteArray& text, const QList<const platform::SecretKey*>& keys) {
    // The name carries the version, and the same name goes into the trusted comment of each root
    // signature below.
    const QString name = QVRootFileName("QVUpdate8.inf", n);
    const QString path = "downloads/version8/" + name;
    QFile::remove(nginx->docRoot() + "/" + path);
    // Old signatures go even when the root is only being removed, so that a later root under the
    // same number starts with none.
    for (int k = 1; k <= 4; ++k)
      QFile::remove(nginx->docRoot() + "/" + QVSignatureFileName(path, k));
    if (text.isEmpty()) return;
    nginx->writeFile(path, text);
    // An empty key list writes the root without any signature, which the "unsigned" case relies
    // on.
    for (int k = 1; k <= keys.size(); ++k) {
      nginx->writeFile(
          QVSignatureFileName(path, k),
          platform::signatureFile(platform::sign(text, *keys[k - 1], Comment(1, name), "root")));
    }
  }

  // Builds the text of a root with its own keys and threshold, and separately the keys and
  // threshold for releases. An expiry of 0 means thirty days from now, so tests pass a time only
  // when they want an expired root.
  static QByteArray RootText(int version, const QList<const platform::SecretKey*>& rootKeys,
                             int threshold, const QList<const platform::SecretKey*>& releaseKeys,
                             int releaseThreshold = 1, qint64 expires = 0) {
    TQVRoot root;
    root.Version = version;
    root.Expires = expires ? expires : QDateTime::currentSecsSinceEpoch() + qint64{86400} * 30;
    for (const auto* k : rootKeys) root.RootKeys << k->publicKey();
    for (const auto* k : releaseKeys) root.ReleaseKeys << k->publicKey();
    root.RootThreshold = threshold;
    root.ReleaseThreshold = releaseThreshold;
    return QVRootText(root);
  }

  // Path of a file in the state kept for the installation in the test binary's folder, such as the
  // last signature time or the trusted root.
  QString StateFile(const char* name) {
    return platform::installationStateFolder(platform::executableDir()) + "/" + name;
  }

  // Presses "Check" and returns the status text; the window is closed without starting
  // anything, and *started tells whether it would have started the suite.
  QString Check(bool* started = nullptr) {
    // Set by the window's start callback, which stands in for launching the suite and reports
    // success.
    bool launched = false;
    {
      TForm1 window({}, [&](const QString&, const QString&, const QString&, bool) {
        launched = true;
        return true;
      });
      // Waiting is skipped and termination does nothing, since the window runs inside the test
      // process and ending it would end the whole run.
      window.Sleep = [](int) {};
      window.Terminate = [] {};
      window.show();
      QApplication::processEvents();
      // The status is read right after this call, so the check and any installation must be
      // finished by the time click() returns.
      window.ButtonStart->click();
      // Stored in the fixture as well as returned, so that a failing expectation can print the
      // full text after Check() is over.
      status = window.StatusText();
    }
    if (started) *started = launched;
    return status;
  }

  // Every byte the installation holds: the main program, the data folder and a user's folder.
  std::map<QString, QByteArray> Snapshot() {
    // Maps are compared as a whole, so a file that is added, removed or changed shows equally. The
    // state folder is not included: a refused update may still keep a new root there.
    std::map<QString, QByteArray> all{{"main program", fixture::readFile(mainProgram)}};
    for (const QString& root : {data, home.filePath("outside")}) {
      for (const QString& f : fixture::listFiles(root))
        all[root + "/" + f] = fixture::readFile(root + "/" + f);
    }
    return all;
  }

  // Reads the version out of the installed file itself, so it proves that the program was really
  // replaced and not merely reported as updated.
  QString InstalledBuild() {
    uint16_t a = 0, b = 0, c = 0, d = 0;
    GetFileVersionWords(mainProgram, a, b, c, d);
    return QString("%1.%2.%3.%4").arg(a).arg(b).arg(c).arg(d);
  }

  // Members are destroyed in reverse order, so nginx goes before the home folder and before the
  // authority whose address it was given.
  qvtest::TestCa ca;
  QTemporaryDir home;
  QString mainProgram;
  QString data;
  std::unique_ptr<qvtest::NginxServer> nginx;
  qvtest::TScriptedDialogs dialogs;
  QString status;
  // Fresh keys for every test. SetUp configures the first one as the release key; the second is
  // unknown to the window until a test says otherwise.
  const platform::SecretKey key = platform::generateKey();
  const platform::SecretKey other = platform::generateKey();
};

TEST_F(TrustedEndToEnd, SignedReleaseIsInstalledAndARotatedKeyIsTaken) {
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const QByteArray package = Package(2);
  // Expires a day from now, which shows that an expiry still ahead does not stop a release.
  Publish({Control(package), package, Comment(now, "QVUpdate8.inf", now + 86400)});
  bool started = false;
  // The two files are the main program and the word list.
  EXPECT_EQ(Check(&started), "No problems. 2 files updated today");
  EXPECT_TRUE(started);
  EXPECT_EQ(InstalledBuild(), "8.0.0.2");
  EXPECT_EQ(fixture::readFile(data + "wordlist.txt"), "new word list\n");
  // The accepted signature time is kept in this installation's state.
  EXPECT_EQ(fixture::readFile(platform::installationStateFolder(platform::executableDir()) +
                              "/last-signature-time"),
            QByteArray::number(now) + "\n");

  // Key rotation: the second key is set, and a release signed by it alone is taken.
  Install(1);
  // The first key stays configured, so the release below can only be accepted through the second.
  qputenv("QVUPDATE_PUBLICKEY2", platform::publicKeyLine(other.publicKey()).toLatin1());
  // Ten seconds later than the signature time just kept, so the release does not count as older
  // than the last one.
  Release rotated{Control(package), package, Comment(now + 10)};
  rotated.key = &other;
  Publish(rotated);
  EXPECT_EQ(Check(), "No problems. 2 files updated today");
  EXPECT_EQ(InstalledBuild(), "8.0.0.2");
}

TEST_F(TrustedEndToEnd, TamperedAndUnsafeReleasesAreRefused) {
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const QByteArray package = Package(2);
  const QByteArray control = Control(package);
  // Makes a damage function that changes one character of one line. A becomes B and anything else
  // becomes A, so the character always changes and the line stays valid base64. A negative
  // position counts from the end, -1 being the last character.
  auto flipInLine = [](int line, int at) {
    return [=](QByteArray& text) {
      QList<QByteArray> lines = text.split('\n');
      QByteArray& l = lines[line];
      const qsizetype i = at < 0 ? l.size() + at : at;
      l[i] = l[i] == 'A' ? 'B' : 'A';
      text = lines.join('\n');
    };
  };
  // A release accepted first, for the replay case: the installed build, signed now.
  Publish({"[update]\ndate=01/06/2024\nnewbuild=8.0.0.1\nlocalversion={APP}\\Quorvane8.exe\n",
           package, Comment(now)});
  // This release has no packages and names the installed build, so nothing is installed, but its
  // signature time is kept. The replay case, signed 3600 seconds earlier, is refused only because
  // of that, hence an assertion that stops the test.
  ASSERT_EQ(Check(), "Connected OK. no update needed");

  struct Case {
    const char* name;
    Release release;
    const char* message;
  };
  Release controlByte{control, package, Comment(now)};
  controlByte.damageControl = [](QByteArray& c) {
    c.replace("newbuild=8.0.0.2", "newbuild=8.0.0.3");
  };
  Release sigByte{control, package, Comment(now)};
  sigByte.damageSignature = flipInLine(1, 40);
  Release commentByte{control, package, Comment(now)};
  // The signature over the file still matches; it is the second signature, which covers the
  // trusted comment, that fails. This gives the case a message of its own.
  commentByte.damageSignature = [](QByteArray& s) {
    s.replace("file:QVUpdate8.inf", "file:QVUpdate8.ini");
  };
  Release otherKey{control, package, Comment(now)};
  otherKey.key = &other;
  Release unsigned_{control, package, Comment(now)};
  unsigned_.withSignature = false;
  // Apart from the first three, which are damaged after signing, and the unsigned one, these
  // releases are signed as they stand, so the refusal comes from the rule being tested. The dates
  // probe a limit on signatures from the future: now + 86460 is already refused. Package(3) is
  // published under the sha256 of Package(2).
  const Case cases[] = {
      {"one byte of the control file", controlByte, "does not match the file"},
      {"one byte of the signature", sigByte, "does not match the file"},
      {"one byte of the trusted comment", commentByte, "trusted comment"},
      {"another key", otherKey, "unknown key"},
      {"no signature", unsigned_, "could not be fetched"},
      {"another file name", {control, package, Comment(now, "QVUpdate7.inf")}, "another file"},
      {"expired", {control, package, Comment(now, "QVUpdate8.inf", now - 60)}, "expired"},
      {"an older release replayed", {control, package, Comment(now - 3600)}, "is older"},
      {"a release signed ten years ahead",
       {control, package, Comment(now + qint64{10} * 365 * 86400)},
       "signed in the future: check the signing machine's clock"},
      {"a release signed a day and a minute ahead",
       {control, package, Comment(now + 86400 + 60)},
       "signed in the future"},
      {"a downgrade",
       {Control(package).replace("newbuild=8.0.0.2", "newbuild=8.0.0.0"), package, Comment(now)},
       "older than the installed build"},
      {"a package that differs", {control, Package(3), Comment(now)}, "differs from the release"},
      {"a file without sha256",
       {QByteArray(control).replace("sha256=", "md5="), package, Comment(now)},
       "gives no sha256"},
      {"a target folder outside the three roots",
       {QByteArray(control).replace("targetdir={TMP}\\Qvane", "targetdir={TMP}/../../outside"),
        package, Comment(now)},
       "outside the program"},
      {"a reference file outside them",
       {QByteArray(control).replace("localversion={APP}", "localversion={APP}/../.."), package,
        Comment(now)},
       "outside the program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = Snapshot();
    Publish(c.release);
    // Starts as true, so the expectation below passes only if Check() has set it to false.
    bool started = true;
    EXPECT_TRUE(Check(&started).contains(c.message)) << status.toStdString();
    EXPECT_TRUE(status.startsWith("The update is refused")) << status.toStdString();
    EXPECT_FALSE(started);
    EXPECT_TRUE(Snapshot() == before);
    EXPECT_EQ(InstalledBuild(), "8.0.0.1");
  }

  // A downgrade that the signed control file allows is installed: the publisher pulls a bad
  // build by signing the one before it.
  const QByteArray lower = Package(0);
  Publish(
      {QByteArray(Control(lower)).replace("newbuild=8.0.0.2", "newbuild=8.0.0.0\nallowdowngrade=1"),
       lower, Comment(now)});
  EXPECT_EQ(Check(), "No problems. 2 files updated today");
  EXPECT_EQ(InstalledBuild(), "8.0.0.0");
}

// A signature time years ahead keeps nothing: a correct release signed now is taken after it.
TEST_F(TrustedEndToEnd, AFutureTimestampKeepsNothing) {
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const QByteArray package = Package(2);
  Publish({Control(package), package, Comment(now + qint64{10} * 365 * 86400)});
  EXPECT_TRUE(Check().contains("signed in the future: check the signing machine's clock"))
      << status.toStdString();
  // Had the future time been kept, the release signed now would count as older and be refused for
  // the next ten years.
  EXPECT_FALSE(QFile::exists(StateFile("last-signature-time")));
  EXPECT_EQ(InstalledBuild(), "8.0.0.1");
  Publish({Control(package), package, Comment(now)});
  EXPECT_EQ(Check(), "No problems. 2 files updated today");
  EXPECT_EQ(InstalledBuild(), "8.0.0.2");
  EXPECT_EQ(fixture::readFile(StateFile("last-signature-time")), QByteArray::number(now) + "\n");
}

// The root of trust: an installation given root version 1 (key A) follows a rotation to key B;
// then only B's releases install, and each kind of bad next root is refused with its sentence
// while the installation stays as it was.
TEST_F(TrustedEndToEnd, RootRotationAndBadRoots) {
  // This test trusts a root file in place of the single release key that SetUp configured.
  qunsetenv("QVUPDATE_PUBLICKEY");
  const platform::SecretKey a = platform::generateKey(), b = platform::generateKey(),
                            c = platform::generateKey(), d = platform::generateKey();
  const QString rootFile = home.filePath("QVUpdate8.root.1");
  // Key A is both the root key and the release key. The file is unsigned because it is given to
  // the installation directly and not fetched.
  fixture::writeFile(rootFile, RootText(1, {&a}, 1, {&a}));
  qputenv("QVUPDATE_ROOT", rootFile.toLocal8Bit());
  const QByteArray package = Package(2);
  const QByteArray control = Control(package);

  PublishSignedBy(control, package, {&a});
  EXPECT_EQ(Check(), "No problems. 2 files updated today");
  Install(1);

  // Rotation A -> B, signed by both.
  PublishRoot(2, RootText(2, {&b}, 1, {&b}), {&a, &b});
  // Signed by B alone, so it is accepted only if the window takes root version 2 from the server
  // before it judges the release.
  PublishSignedBy(control, package, {&b});
  EXPECT_EQ(Check(), "No problems. 2 files updated today");
  EXPECT_EQ(InstalledBuild(), "8.0.0.2");
  // The new root is kept in the state folder, which the steps below depend on.
  EXPECT_EQ(QVParseRoot(fixture::readFile(StateFile("trusted-root")))->Version, 2);
  Install(1);
  // A was valid under version 1 and is missing from version 2, so its releases must now be
  // refused.
  PublishSignedBy(control, package, {&a});
  EXPECT_TRUE(Check().contains("The update is refused: it is signed by an unknown key"))
      << status.toStdString();
  EXPECT_EQ(InstalledBuild(), "8.0.0.1");
  // The kept root stands even when the server no longer offers it.
  PublishRoot(2, {}, {});
  // The release on the server is still the one signed by A. Falling back to version 1 would accept
  // it, so the refusal shows that the kept version 2 is used.
  EXPECT_TRUE(Check().contains("unknown key")) << status.toStdString();

  // A release that is valid under version 2, so that in the cases below only the next root can be
  // the cause of a refusal.
  PublishSignedBy(control, package, {&b});
  struct Case {
    const char* name;
    QByteArray root;
    QList<const platform::SecretKey*> signers;
    const char* message;
  };
  // A new root needs enough signatures from the previous root's keys and from its own. In the
  // first case B satisfies version 2, but of C and D only C has signed, giving 1 of 2. In the
  // second C satisfies the new root, but B has not signed, giving 0 of 1.
  const Case cases[] = {
      {"signed by too few of its keys",
       RootText(3, {&c, &d}, 2, {&b}),
       {&b, &c},
       "is signed by 1 of its own root keys, and it needs 2"},
      {"signed by the wrong keys",
       RootText(3, {&c}, 1, {&c}),
       {&c, &d},
       "is signed by 0 of the keys of root version 2, and it needs 1"},
      {"a skipped version",
       RootText(4, {&b}, 1, {&b}),
       {&b},
       "says version 4 where version 3 is next"},
      {"unsigned", RootText(3, {&b}, 1, {&b}), {}, "is signed by 0 of the keys of root version 2"},
      // Last: a valid root that has expired is kept, and refuses every release.
      {"expired",
       RootText(3, {&b}, 1, {&b}, 1, QDateTime::currentSecsSinceEpoch() - 60),
       {&b},
       "the root of trust (version 3) expired on"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Published under the name of version 3 in each case, including the one whose text says 4;
    // that mismatch is what the skipped version case tests.
    PublishRoot(3, k.root, k.signers);
    const auto before = Snapshot();
    bool started = true;
    EXPECT_TRUE(Check(&started).contains(k.message)) << status.toStdString();
    EXPECT_TRUE(status.startsWith("The update is refused")) << status.toStdString();
    EXPECT_FALSE(started);
    EXPECT_TRUE(Snapshot() == before);
    EXPECT_EQ(InstalledBuild(), "8.0.0.1");
  }
}

// Release keys with a threshold of 2: two signatures by one key count once.
TEST_F(TrustedEndToEnd, DuplicateSignaturesDoNotMeetAThreshold) {
  qunsetenv("QVUPDATE_PUBLICKEY");
  const platform::SecretKey r1 = platform::generateKey(), r2 = platform::generateKey();
  const QString rootFile = home.filePath("QVUpdate8.root.1");
  // The release keys are R1 and R2 with a threshold of 2. The root key is a different one, so it
  // cannot help to meet that threshold.
  fixture::writeFile(rootFile, RootText(1, {&key}, 1, {&r1, &r2}, 2));
  qputenv("QVUPDATE_ROOT", rootFile.toLocal8Bit());
  const QByteArray package = Package(2);
  const QByteArray control = Control(package);
  const auto before = Snapshot();
  // Two signature files, both by R1: the distinct keys number 1, below the 2 needed.
  PublishSignedBy(control, package, {&r1, &r1});
  EXPECT_TRUE(Check().contains("it is signed by 1 of the release keys, and it needs 2"))
      << status.toStdString();
  EXPECT_TRUE(Snapshot() == before);
  // The unlisted key in the second file neither counts nor spoils the release: R1 and R2 still
  // make 2, though R2 comes only in the third file.
  PublishSignedBy(control, package, {&r1, &other, &r2});
  EXPECT_EQ(Check(), "No problems. 2 files updated today");
  EXPECT_EQ(InstalledBuild(), "8.0.0.2");
}

// A release signed by the minisign tool with its own default trusted comment is taken.
TEST_F(TrustedEndToEnd, MinisignSignedReleaseIsTaken) {
  // Nothing here goes through Publish, because the signature has to come from the minisign tool
  // itself.
  const QString pub = home.filePath("ms.pub"), sec = home.filePath("ms.key");
  // -W makes a key without a password, so the tool does not stop to ask for one.
  fixture::runOk("minisign", {"-G", "-W", "-p", pub, "-s", sec});
  const QByteArray package = Package(2);
  const QString folder = nginx->docRoot() + "/downloads/version8/";
  nginx->writeFile("downloads/version8/QVUpdate8.inf", Control(package));
  nginx->writeFile("downloads/version8/core.zip", package);
  // Signs the file where nginx serves it and leaves the .minisig beside it, so the control file
  // must already be in its final form.
  fixture::runOk("minisign", {"-S", "-W", "-s", sec, "-m", folder + "QVUpdate8.inf"});
  // The first line of a minisign public key file is a comment and the second is the key.
  qputenv("QVUPDATE_PUBLICKEY", fixture::readFile(pub).split('\n').value(1).trimmed());
  EXPECT_EQ(Check(), "No problems. 2 files updated today");
  EXPECT_EQ(InstalledBuild(), "8.0.0.2");
}

// The unattended mode with a release key: a signed release is installed by `qvupdate --update`,
// a tampered one is refused with the installation unchanged.
TEST_F(TrustedEndToEnd, UnattendedUpdateTakesOnlyASignedRelease) {
  // A copy of the program in its own installation folder, beside build 8.0.0.1 of the suite.
  const QString install = home.filePath("install");
  // The program works on the folder it is started from, so a copy in a folder of its own keeps
  // this test away from the suite beside the test binary.
  QDir().mkpath(install);
  ASSERT_TRUE(QFile::copy(QV_QVUPDATE_PATH, install + "/qvupdate"));
  QFile::setPermissions(install + "/qvupdate", QFile::permissions(QV_QVUPDATE_PATH));
  ASSERT_TRUE(WritePeWithVersion(install + "/Quorvane8.exe", 8, 0, 0, 1));
  const QString program = install + "/Quorvane8.exe";
  // Reads the build of this separate copy; InstalledBuild() would look at the fixture's main
  // program.
  auto build = [&] {
    uint16_t a = 0, b = 0, c = 0, d = 0;
    GetFileVersionWords(program, a, b, c, d);
    return QString("%1.%2.%3.%4").arg(a).arg(b).arg(c).arg(d);
  };
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const QByteArray package = Package(2);

  Release tampered{Control(package), package, Comment(now)};
  // Only the description changes, which would make no difference to what is installed. It is
  // refused because the signature covers the whole text.
  tampered.damageControl = [](QByteArray& c) { c.replace("descr=core", "descr=c0re"); };
  // Refused by the check as well as by the update, both as a failure.
  Publish(tampered);
  const auto check = fixture::run(install + "/qvupdate", {"--check"});
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_TRUE(check.err.contains("The update is refused")) << check.err.toStdString();
  const auto before = fixture::readFile(program);
  // --no-restart keeps the suite from being started after the update.
  const auto refused = fixture::run(install + "/qvupdate", {"--update", "--no-restart"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(refused.err.contains("The update is refused: the signature does not match the file"))
      << refused.err.toStdString();
  EXPECT_EQ(fixture::readFile(program), before);
  EXPECT_EQ(build(), "8.0.0.1");

  // A package that differs from the signed release is refused before anything is placed.
  Publish({Control(package), Package(3), Comment(now)});
  // The control file and its signature are valid here, so the refusal can come only after the
  // package has been fetched and hashed.
  const auto differs = fixture::run(install + "/qvupdate", {"--update", "--no-restart"});
  EXPECT_EQ(differs.exitCode, 1);
  EXPECT_TRUE(differs.err.contains("differs from the release")) << differs.err.toStdString();
  EXPECT_EQ(fixture::readFile(program), before);

  Publish({Control(package), package, Comment(now)});
  const auto updated = fixture::run(install + "/qvupdate", {"--update", "--no-restart"});
  // A completed installation ends with exit code 20, and a refusal with 1, so a calling script can
  // tell them apart.
  EXPECT_EQ(updated.exitCode, 20) << updated.out.toStdString() << updated.err.toStdString();
  EXPECT_EQ(build(), "8.0.0.2");
}

// The publisher's own release: keygen with an encrypted key, release into a folder that is
// copied to the server as it is, checked strictly and installed through the window.
TEST_F(TrustedEndToEnd, PublishedReleaseIsCheckedAndInstalled) {
  const QString tool = qEnvironmentVariable("QV_QVPUBLISH");
  fixture::RunOptions withPassword;
  // Handed over in the environment, so neither keygen nor release has to ask. Both must get the
  // same value, since release opens the key that keygen encrypted.
  withPassword.environment = {{"QVPUBLISH_KEY_PASSWORD", "publisher pass"}};
  const QString pub = home.filePath("release.pub"), sec = home.filePath("release.key");
  fixture::runOk(tool, {"keygen", pub, sec}, withPassword);
  const QString stage = home.filePath("release-stage");
  QDir().mkpath(stage);
  ASSERT_TRUE(WritePeWithVersion(stage + "/Quorvane8.exe", 8, 0, 0, 2));
  fixture::writeFile(stage + "/wordlist.txt", "new word list\n");
  // The tool writes straight into the folder nginx serves, so what is checked and installed is
  // exactly its output.
  const QString out = nginx->docRoot() + "/downloads/version8";
  fixture::runOk(tool,
                 {"release", stage, out, "--build", "8.0.0.2", "--base-url",
                  nginx->url("/downloads/version8/"), "--key", sec, "--expires", "30"},
                 withPassword);
  // minisign takes the signature as ours wrote it.
  fixture::runOk("minisign", {"-V", "-p", pub, "-m", out + "/QVUpdate8.inf"});

  const QString control = nginx->url("/downloads/version8/QVUpdate8.inf");
  fixture::RunOptions account;
  account.environment = {{"QVPUBLISH_PASSWORD", kPassword}};
  const auto check = fixture::run(
      tool, {"check", control, "--build", "8.0.0.1", "--user", kAccount, "--pubkey", pub}, account);
  EXPECT_EQ(check.exitCode, 0) << check.err.toStdString();
  // The tool's own release has to pass without even a warning, since warnings do not change the
  // exit code.
  EXPECT_FALSE(check.err.contains("warning")) << check.err.toStdString();

  qputenv("QVUPDATE_PUBLICKEY", fixture::readFile(pub).split('\n').value(1).trimmed());
  bool started = false;
  EXPECT_EQ(Check(&started), "No problems. 2 files updated today");
  EXPECT_TRUE(started);
  EXPECT_EQ(InstalledBuild(), "8.0.0.2");
  EXPECT_EQ(fixture::readFile(data + "wordlist.txt"), "new word list\n");
}

// qvpublish check fails on each kind of mistake in a release, and names it.
TEST_F(TrustedEndToEnd, StrictCheckFindsEachMistake) {
  const QString tool = qEnvironmentVariable("QV_QVPUBLISH");
  const QString pub = home.filePath("release.pub"), sec = home.filePath("release.key");
  fixture::runOk(tool, {"keygen", pub, sec});
  const QString stage = home.filePath("release-stage");
  fixture::writeFile(stage + "/wordlist.txt", "new word list\n");
  // Kept outside the served folder as the untouched original from which each case is made.
  const QString good = home.filePath("good");
  // Plain names: the cases below put packages of their own under the release's name.
  fixture::runOk(tool, {"release", stage, good, "--build", "8.0.0.2", "--base-url",
                        nginx->url("/downloads/version8/"), "--key", sec, "--plain-names"});
  const QByteArray control = fixture::readFile(good + "/QVUpdate8.inf");
  // The verdict line of a good release names the key by this id.
  const QString keyId =
      platform::keyIdText(platform::parsePublicKey(fixture::readFile(pub))->keyId);
  const QByteArray package = fixture::readFile(good + "/quorvane8-core.zip");
  const QString out = nginx->docRoot() + "/downloads/version8/";

  struct Case {
    const char* name;
    std::function<void(QByteArray& control, QByteArray& package)> mistake;
    bool resign;          // signed again after the change, so that only the mistake shows
    const char* problem;  // empty: no problem, exit 0
    const char* warning;
  };
  // Today's date in year-month-day order, so that only the form is wrong and not the day.
  const QString otherDate = "date=" + QDate::currentDate().toString("yyyy-MM-dd");
  // Mistakes in the control file are signed again, except where the broken signature is the
  // mistake. Package mistakes need no new signature, because the signature covers only the control
  // file, and the package is checked by its size and sha256.
  const Case cases[] = {
      {"as released", [](QByteArray&, QByteArray&) {}, false, "", ""},
      {"the control file changed after signing",
       [](QByteArray& c, QByteArray&) { c.replace("newbuild=8.0.0.2", "newbuild=8.0.0.3"); }, false,
       "does not match the file", ""},
      {"a date in another format",
       [&](QByteArray& c, QByteArray&) {
         // Finds the date by its pattern, because the tool wrote it and its value depends on the
         // day of the run.
         c.replace(
             QRegularExpression("date=[0-9/]+").match(QString::fromUtf8(c)).captured(0).toUtf8(),
             otherDate.toUtf8());
       },
       true, "is not a date in the form dd/mm/yyyy", ""},
      {"a count larger than the sections",
       [](QByteArray& c, QByteArray&) { c.replace("count=1", "count=2"); }, true,
       "[file2] is missing", ""},
      {"a section beyond the count",
       [](QByteArray& c, QByteArray&) { c += "\n[file2]\nurl=https://h/x.zip\n"; }, true,
       "[file2] lies beyond", ""},
      {"a package of another size", [](QByteArray&, QByteArray& p) { p += "trailing"; }, false,
       "filesize=", ""},
      {"a package with the same size but other bytes",
       [](QByteArray&, QByteArray& p) {
         // Flips one bit in a byte 30 from the end. The length stays the same, so the size check
         // passes and only the sha256 can reveal the change.
         p[p.size() - 30] = static_cast<char>(p[p.size() - 30] ^ 1);
       },
       false, "sha256 differs", ""},
      {"a package that is missing", [](QByteArray&, QByteArray& p) { p.clear(); }, false,
       "cannot be fetched", ""},
      {"a key the program does not know",
       [](QByteArray& c, QByteArray&) { c.replace("[files]", "targetfolder=x\n[files]"); }, true,
       "", "[update] targetfolder is not a key the program reads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray ctl = control, pkg = package;
    c.mistake(ctl, pkg);
    fixture::writeFile(out + "QVUpdate8.inf", ctl);
    // The original signature is put back each time, since an earlier case may have signed its own
    // control file.
    fixture::writeFile(out + "QVUpdate8.inf.minisig",
                       fixture::readFile(good + "/QVUpdate8.inf.minisig"));
    // Removed first, so that an emptied package is truly absent from the server and does not leave
    // the previous case's file in place.
    QFile::remove(out + "quorvane8-core.zip");
    if (!pkg.isEmpty()) fixture::writeFile(out + "quorvane8-core.zip", pkg);
    // Has to follow the writes above, as it signs the changed file and replaces the signature just
    // put back.
    if (c.resign) fixture::runOk(tool, {"sign", out + "QVUpdate8.inf", "--key", sec});
    fixture::RunOptions account;
    account.environment = {{"QVPUBLISH_PASSWORD", kPassword}};
    const auto r = fixture::run(tool,
                                {"check", nginx->url("/downloads/version8/QVUpdate8.inf"),
                                 "--build", "8.0.0.1", "--user", kAccount, "--pubkey", pub},
                                account);
    // An empty string starts with its terminating zero, so *c.problem is false when no problem is
    // expected, and the exit code must then be 0.
    EXPECT_EQ(r.exitCode, *c.problem ? 1 : 0) << r.err.toStdString();
    if (*c.problem) {
      EXPECT_TRUE(r.err.contains(c.problem)) << r.err.toStdString();
    }
    // The last line is the verdict: the key and the count when all is well, else the reason.
    const QString verdict = r.out.trimmed().split('\n').last();
    if (*c.problem) {
      EXPECT_TRUE(verdict.startsWith("FAILED: ")) << verdict.toStdString();
    } else {
      // The exact text also applies to the case that only warns: a warning leaves the verdict at
      // OK.
      EXPECT_EQ(verdict, "OK: build 8.0.0.2, signed by key " + keyId + ", 1 package verified");
    }
    if (*c.warning) {
      EXPECT_TRUE(r.err.contains(c.warning)) << r.err.toStdString();
    }
    // The account password must not appear in either output stream, whether the check passes or
    // fails.
    EXPECT_FALSE(r.out.contains(kPassword.toUtf8()) || r.err.contains(kPassword.toUtf8()));
  }
}

// Without a key the release is taken as the control file says, and the status names it
// unsigned; the folder rule still holds.
TEST_F(TrustedEndToEnd, WithoutAKeyReleasesAreUnsignedButStillConfined) {
  // Neither a key nor a root is configured now, so no signature is demanded.
  qunsetenv("QVUPDATE_PUBLICKEY");
  const QByteArray package = Package(2);
  Release outside{QByteArray(Control(package))
                      .replace("targetdir={TMP}\\Qvane", "targetdir={TMP}/../../outside"),
                  package, Comment(1)};
  // Publish still signs but writes no signature file, so the timestamp of 1 in the comment never
  // reaches the window.
  outside.withSignature = false;
  const auto before = Snapshot();
  Publish(outside);
  // The target folder is confined even when nobody vouches for the control file, and the refusal
  // comes before anything is written.
  EXPECT_TRUE(Check().contains("outside the program")) << status.toStdString();
  EXPECT_TRUE(Snapshot() == before);

  // The same package with its ordinary target folder, which shows that the refusal above came from
  // the folder and not from the missing signature.
  Release plain{Control(package), package, Comment(1)};
  plain.withSignature = false;
  Publish(plain);
  EXPECT_EQ(Check(), "No problems. 2 files updated today");
  EXPECT_EQ(InstalledBuild(), "8.0.0.2");
}

}  // namespace
