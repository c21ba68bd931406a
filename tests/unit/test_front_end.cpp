// The front end's fixed engine configuration (program table, server settings, descrambling,
// launcher) and the installation-folder rules (settings file, sysfs bus type, folder dialog).
#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <optional>
#include <stdexcept>

#include "common/QVIni.h"
#include "engine/QVWeb_update.h"
#include "fixtures/fixture_util.h"
#include "front_end/engine_configuration.h"
#include "front_end/folder_dialog.h"
#include "front_end/installation_folders.h"
#include "platform/drives.h"
#include "platform/system.h"
#include "platform/transaction.h"
#include "tools/mkpe/pe_writer.h"

namespace {

using fixture::ScopedEnv;

// Every server setting unset in the environment, so only the file under test counts.
struct NoServerEnv {
  // std::nullopt takes the variable out of the environment, whereas an empty value leaves it set
  // to nothing, a case tested separately below.
  ScopedEnv host{"QVUPDATE_HOST", std::nullopt};
  ScopedEnv first{"QVUPDATE_FIRST_ACCOUNT", std::nullopt};
  ScopedEnv account{"QVUPDATE_ACCOUNT", std::nullopt};
  ScopedEnv password{"QVUPDATE_SCRAMBLED_PASSWORD", std::nullopt};
  ScopedEnv key{"QVUPDATE_SCRAMBLE_KEY", std::nullopt};
};

const QString kKey = QStringLiteral("K3y-of-14-char");  // 14 wide characters, as shipped

// --- suite program table ---

TEST(SuiteProgramTable, FileNamesAndPaths) {
  // The index is held as an int so that a failure trace prints a number; a uint8_t would print as
  // a character. 17 is the first index past the table and 255 the largest a uint8_t holds, and
  // both give an empty name.
  struct Case {
    int index;
    const char* fileName;
  } cases[] = {
      {16, "Quorvane8.exe"},
      {11, "Quorvane8_API8.dll"},
      {0, "Corpus_Browser8.exe"},
      {15, "Setup_Helper8.exe"},
      {17, ""},
      {255, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    const auto index = static_cast<uint8_t>(c.index);
    EXPECT_EQ(SuiteProgramFileName(index), QString::fromLatin1(c.fileName));
    // The name is joined on directly, so executableDir() must end in a separator. For an index
    // past the table the path is just that folder.
    EXPECT_EQ(SuiteProgramPath(index), platform::executableDir() + QString::fromLatin1(c.fileName));
  }
  EXPECT_EQ(SuiteProgramTitle(SuiteMainProgram), "Quorvane");
}

// Runs through every uint8_t value and derives the file name from the title: blanks become
// underscores, then a suffix follows. A title "Corpus Browser" gives Corpus_Browser8.exe.
TEST(SuiteProgramTable, EveryIndexFollowsTheNamingRule) {
  for (int i = 0; i <= 255; ++i) {
    SCOPED_TRACE(i);
    const auto index = static_cast<uint8_t>(i);
    const QString title = SuiteProgramTitle(index);
    const QString name = SuiteProgramFileName(index);
    // Past index 16 both title and name must be empty, which is how a caller can tell an unused
    // index.
    if (i > 16) {
      EXPECT_TRUE(title.isEmpty());
      EXPECT_TRUE(name.isEmpty());
      continue;
    }
    ASSERT_FALSE(title.isEmpty());
    EXPECT_FALSE(name.contains(u' '));
    QString expected = title;
    expected.replace(u' ', u'_');
    // Index 11 is the one library. Its title already contains an 8 and the suffix adds another,
    // hence Quorvane8_API8.dll.
    expected += i == 11 ? QStringLiteral("8.dll") : QStringLiteral("8.exe");
    EXPECT_EQ(name, expected);
  }
  // The library's own title carries the major version.
  EXPECT_TRUE(SuiteProgramTitle(11).contains(u'8'));
}

// --- descrambling ---

TEST(Descramble, KnownValuesAndTheZeroAnd26Rule) {
  // Each character is XORed with the key character at its position, the key starting over when it
  // runs out; a result of 0 or 26 is dropped and the character stays. "Ab" with key 1, 2: 0x41
  // becomes 0x40, "@", and 0x62 becomes 0x60, "`". In "aXa" with "aaa" both a's would become 0 and
  // stay, while X becomes 0x58 ^ 0x61 = 0x39, "9".
  struct Case {
    const char* name;
    QString text, key, expected;
  } cases[] = {
      {"xor with a cycling key", QStringLiteral("Ab"), QString(QChar(1)) + QChar(2),
       QStringLiteral("@`")},
      {"key shorter than text", QStringLiteral("abc"), QString(QChar(1)), QStringLiteral("`cb")},
      {"char equal to its key char stays", QStringLiteral("aXa"), QStringLiteral("aaa"),
       QString(u'a') + QChar(u'X' ^ u'a') + u'a'},
      {"char that would become 26 stays", QString(QChar(u'q' ^ 26)) + u'q', QStringLiteral("q"),
       QString(QChar(u'q' ^ 26)) + u'q'},
      {"empty text", QString(), QStringLiteral("key"), QString()},
      {"empty key changes nothing", QStringLiteral("abc"), QString(), QStringLiteral("abc")},
      {"text ends at its NUL", QStringLiteral("ab") + QChar(0) + u'c', QString(QChar(1)),
       QStringLiteral("`c") + QChar(0) + u'c'},
      {"key ends at its NUL", QStringLiteral("aaaa"), QString(QChar(1)) + QChar(0) + QChar(2),
       QStringLiteral("````")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Descramble changes its argument in place, so it works on a copy and the table stays as
    // written.
    QString t = c.text;
    Descramble(t, c.key);
    EXPECT_EQ(t, c.expected);
  }
}

// XOR with the same key undoes itself, and a character kept in the first pass meets the same key
// character and is kept again. A text holding 26 could break this: the second pass would have to
// produce 26, which the rule refuses.
TEST(Descramble, AppliedTwiceRestoresTextsWithoutNulOr26) {
  const QString texts[] = {QStringLiteral("s3cret-Pa55word"), QStringLiteral("x"),
                           QString::fromUtf16(u"\u00e9t\u00e9 \u4e2d\u6587 \u00fc"),
                           QStringLiteral("kkkkkkkk"),
                           QString(QChar(27)) + QChar(25) + QChar(0xFFFF)};
  for (const QString& original : texts) {
    // The keys cover one longer than some texts, a single character, and one containing 26 itself,
    // which turns 27 into 1 and 25 into 3 on the way.
    for (const QString& key : {kKey, QStringLiteral("k"), QString(QChar(26)) + QChar(0x7F)}) {
      QString t = original;
      Descramble(t, key);
      Descramble(t, key);
      EXPECT_EQ(t, original) << "key " << key.toStdString();
    }
  }
}

// --- server settings ---

class ServerSettingsFile : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test writes to a folder that
  // was never made.
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QString Ini() const { return dir.filePath(QStringLiteral("qvupdate.ini")); }
  void WriteIni(const QByteArray& body) { fixture::writeFile(Ini(), body); }
  QTemporaryDir dir;
  // Built with the fixture before each test body, so the variables a test sets for itself come on
  // top of a cleared environment.
  NoServerEnv env;
};

// Password and key are stored as four hex digits for each UTF-16 unit, so 0001FFFF is the two
// characters 1 and 0xFFFF. The password comes back still scrambled; loading only decodes the hex.
TEST_F(ServerSettingsFile, FileValuesDecodedFromHex) {
  WriteIni(
      "[server]\nhost=downloads.test\nfirst_account=A12345678\naccount=A12345678-words\n"
      "scrambled_password=" +
      fixture::hexUtf16(QStringLiteral("Ab")) + "\nscramble_key=0001FFFF\n");
  const TQVServerSettings s = LoadServerSettings(Ini());
  EXPECT_EQ(s.Problem, "");
  EXPECT_EQ(s.Host, "downloads.test");
  EXPECT_EQ(s.FirstAccount, "A12345678");
  EXPECT_EQ(s.Account, "A12345678-words");
  EXPECT_EQ(s.ScrambledPassword, "Ab");
  EXPECT_EQ(s.ScrambleKey, QString(QChar(1)) + QChar(0xFFFF));
}

// The two sources are merged key by key, not one in place of the other. Host and password come
// from the environment, where 00630064 is "cd"; the account and the key, 0042 for "B", are still
// read from the file.
TEST_F(ServerSettingsFile, EnvironmentOverridesKeyByKey) {
  WriteIni(
      "[server]\nhost=from-file\naccount=file-account\nscrambled_password=0041\n"
      "scramble_key=0042\n");
  ScopedEnv host("QVUPDATE_HOST", QByteArray("from-env"));
  ScopedEnv password("QVUPDATE_SCRAMBLED_PASSWORD", QByteArray("00630064"));
  ScopedEnv emptyAccount("QVUPDATE_ACCOUNT", QByteArray(""));  // empty counts as unset
  const TQVServerSettings s = LoadServerSettings(Ini());
  EXPECT_EQ(s.Problem, "");
  EXPECT_EQ(s.Host, "from-env");
  EXPECT_EQ(s.Account, "file-account");
  EXPECT_EQ(s.ScrambledPassword, "cd");
  EXPECT_EQ(s.ScrambleKey, "B");
}

// The file is never created here. With every required key in the environment its absence is no
// problem, and the first account may stay empty without being reported.
TEST_F(ServerSettingsFile, EnvironmentAloneNeedsNoFile) {
  ScopedEnv host("QVUPDATE_HOST", QByteArray("h"));
  ScopedEnv account("QVUPDATE_ACCOUNT", QByteArray("acc"));
  ScopedEnv password("QVUPDATE_SCRAMBLED_PASSWORD", QByteArray("0041"));
  ScopedEnv key("QVUPDATE_SCRAMBLE_KEY", QByteArray("0042"));
  const TQVServerSettings s = LoadServerSettings(Ini());
  EXPECT_EQ(s.Problem, "");
  EXPECT_EQ(s.FirstAccount, "");  // optional
}

TEST_F(ServerSettingsFile, ProblemsNameTheFileAndKeyButNoValue) {
  // A value that must not be echoed in the problem text.
  const QByteArray secret = "0073006500630072006500740021";
  struct Case {
    const char* name;
    // std::nullopt means that no file is written at all, unlike a file that lacks a key.
    std::optional<QByteArray> file;
    QString expected;
  } cases[] = {
      {"missing file", std::nullopt, "settings missing: " + Ini()},
      {"no account", QByteArray("[server]\nhost=h\nscrambled_password=0041\nscramble_key=0042\n"),
       "settings incomplete: " + Ini() + " has no [server] account"},
      {"empty key value",
       QByteArray("[server]\nhost=h\naccount=a\nscrambled_password=0041\nscramble_key=\n"),
       "settings incomplete: " + Ini() + " has no [server] scramble_key"},
      {"wrong section",
       QByteArray("[Settings]\nhost=h\naccount=a\nscrambled_password=0041\nscramble_key=0042\n"),
       "settings incomplete: " + Ini() + " has no [server] host"},
      {"password not hex",
       QByteArray("[server]\nhost=h\naccount=a\nscrambled_password=" + secret +
                  "zz\nscramble_key=0042\n"),
       "settings invalid: scrambled_password in " + Ini() + " is not hex of UTF-16 code units"},
      {"key of odd length",
       QByteArray("[server]\nhost=h\naccount=a\nscrambled_password=0041\nscramble_key=004\n"),
       "settings invalid: scramble_key in " + Ini() + " is not hex of UTF-16 code units"},
      {"key that is only NUL",
       QByteArray("[server]\nhost=h\naccount=a\nscrambled_password=0041\nscramble_key=0000\n"),
       "settings invalid: scramble_key in " + Ini() + " is not hex of UTF-16 code units"},
  };
  // The texts separate three stages: no file, a required key absent or empty, and a value that
  // does not decode. With several keys absent one is named, so the wrong-section case reports host
  // and not account. A key of 0000 is refused because a key ends at its first NUL, and an empty
  // key would leave the password scrambled.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(Ini());
    if (c.file) WriteIni(*c.file);
    const TQVServerSettings s = LoadServerSettings(Ini());
    EXPECT_EQ(s.Problem, c.expected);
    // The problem text may end up in a log or a message, so it names the key and the file but
    // never repeats the value.
    EXPECT_FALSE(s.Problem.contains(QString::fromLatin1(secret)));
  }
}

TEST_F(ServerSettingsFile, UnreadableFileIsReportedAsSuch) {
  // Larger than the INI reader accepts; sparse, so the test writes almost nothing.
  QFile f(Ini());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  ASSERT_TRUE(f.resize(TQVIniFile::MaxFileSize + 1));
  f.close();
  // The file exists but cannot be read, so the text must differ from the one for a missing file.
  EXPECT_EQ(LoadServerSettings(Ini()).Problem, "settings unreadable: " + Ini());
}

// --- engine configuration ---

class EngineConfiguration : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QTemporaryDir dir;
  // Members are built in the order they are declared, so this clears every setting before the ones
  // below set theirs. Moved further down, it would unset them again. The scrambled password stays
  // unset, and the test that needs it sets it for each case.
  NoServerEnv clean;
  ScopedEnv host{"QVUPDATE_HOST", QByteArray("updates.test")};
  ScopedEnv first{"QVUPDATE_FIRST_ACCOUNT", QByteArray("Q12345678")};
  ScopedEnv account{"QVUPDATE_ACCOUNT", QByteArray("Q12345678-orchard")};
  ScopedEnv key{"QVUPDATE_SCRAMBLE_KEY", fixture::hexUtf16(kKey)};
};

// The folder URL ends in a slash and the control file's name is appended to it; only the host
// comes from the settings.
TEST_F(EngineConfiguration, ControlFileURLs) {
  EXPECT_EQ(DownloadServerHost(), "updates.test");
  EXPECT_EQ(ControlFolderURL(), "https://updates.test/downloads/version8/");
  EXPECT_EQ(ControlFileURL(), "https://updates.test/downloads/version8/QVUpdate8.inf");
}

// The scrambled password is not set in this test, so configuring the engine must work from an
// incomplete set of settings.
TEST_F(EngineConfiguration, ConfigureUpdaterSetsEveryFixedValue) {
  const QString program = dir.filePath(QStringLiteral("Quorvane8.exe"));
  // The program file carries a real version resource, so the build string below is read from the
  // file: the words 8, 0, 5 and 123 joined with dots.
  ASSERT_TRUE(WritePeWithVersion(program, 8, 0, 5, 123));
  TQV_WebUpdater e;
  ConfigureUpdater(&e, program);
  EXPECT_EQ(e.Authenticate(), waAuto);
  EXPECT_EQ(e.DateFormat(), "dd/mm/yyyy");
  EXPECT_EQ(e.Port(), 22);
  EXPECT_EQ(e.LocalOverallBuild(), "8.0.5.123");
  EXPECT_EQ(e.DateSeparator(), QChar(u'/'));
  EXPECT_EQ(e.LogFileName(), platform::stateRoot() + "/QVUpdate8.log");
  // The static accessor has no engine object to ask, yet it must give the same path as the
  // configured one.
  EXPECT_EQ(TQV_WebUpdater::ProcessLogFileName(), e.LogFileName());
  EXPECT_FALSE(e.PostUpdateInfo()->Enabled());
  EXPECT_TRUE(e.ShowDownloadProgress());
  // This is the control file's URL without its .inf ending.
  EXPECT_EQ(e.Signature(), "https://updates.test/downloads/version8/QVUpdate8");
  EXPECT_EQ(e.TempDirectory(), ".");
  EXPECT_EQ(e.TimeFormat(), "hh:nn");
  EXPECT_EQ(e.TimeSeparator(), QChar(u':'));
  EXPECT_EQ(e.UpdateUpdate(), wuuSilent);
  // The first account is used at this stage; ApplyServerSettings later replaces it with the one
  // from QVUPDATE_ACCOUNT.
  EXPECT_EQ(e.UserID(), "Q12345678");
  // Left at the engine's defaults.
  EXPECT_EQ(e.URL(), "");
  // The password, like the URL, stays empty until ApplyServerSettings fills it in.
  EXPECT_EQ(e.Password(), "");
  EXPECT_FALSE(e.ForceUpdate());
  EXPECT_EQ(e.UpdateType(), httpUpdate);
  EXPECT_FALSE(e.SignatureCheck());
  EXPECT_TRUE(e.UseWinTempDir());
  EXPECT_FALSE(e.Logging());
}

TEST_F(EngineConfiguration, BuildOfAMainProgramWithoutVersion) {
  const QString notPe = dir.filePath(QStringLiteral("Quorvane8.exe"));
  fixture::writeFile(notPe, "#!/bin/sh\n");
  // An absent file and a file that is no PE image are treated alike: both give a build of all
  // zeros and no error.
  for (const QString& path : {dir.filePath(QStringLiteral("missing.exe")), notPe}) {
    TQV_WebUpdater e;
    ConfigureUpdater(&e, path);
    EXPECT_EQ(e.LocalOverallBuild(), "0.0.0.0") << path.toStdString();
  }
  // Distinct start values show whether any word was touched on failure: 1, 2, 3 and 4 pack into
  // 1234 only if each one is unchanged and in its place.
  uint16_t w[4] = {1, 2, 3, 4};
  GetFileVersionWords(notPe, w[0], w[1], w[2], w[3]);
  EXPECT_EQ(w[0] * 1000 + w[1] * 100 + w[2] * 10 + w[3], 1234) << "words must stay unchanged";
}

TEST_F(EngineConfiguration, ApplyServerSettingsHandsOverTheDescrambledPassword) {
  struct Case {
    const char* name;
    // The plain text is given here and the test scrambles it itself, since the same XOR works in
    // both directions.
    QString scrambledPlain;  // descrambles to the expected password
    QString expected;
  } cases[] = {
      {"ordinary", QStringLiteral("Tr0ub4dor&3"), QStringLiteral("Tr0ub4dor&3")},
      {"cut to 16 characters", QStringLiteral("0123456789abcdefXYZ"),
       QStringLiteral("0123456789abcdef")},
      {"ends at the first NUL", QStringLiteral("abc") + QChar(0) + QStringLiteral("def"),
       QStringLiteral("abc")},
  };
  // The longer password has 19 characters and only the first 16 reach the engine. In the last case
  // Descramble stops at the NUL in both directions, and the password handed over ends there,
  // leaving "abc".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString scrambled = c.scrambledPlain;
    Descramble(scrambled, kKey);
    ScopedEnv password("QVUPDATE_SCRAMBLED_PASSWORD", fixture::hexUtf16(scrambled));
    TQV_WebUpdater e;
    // The program's version plays no part here, so a missing file is enough.
    ConfigureUpdater(&e, dir.filePath(QStringLiteral("missing.exe")));
    ApplyServerSettings(&e);
    EXPECT_EQ(e.Password(), c.expected);
    // The account has replaced the first account that ConfigureUpdater set, while the port and the
    // silent update mode must come through unchanged.
    EXPECT_EQ(e.UserID(), "Q12345678-orchard");
    EXPECT_EQ(e.Port(), 22);
    EXPECT_EQ(e.URL(), "https://updates.test/downloads/version8/QVUpdate8.inf");
    EXPECT_EQ(e.UpdateUpdate(), wuuSilent);
  }
}

// --- launcher ---

class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    bin = dir.filePath(QStringLiteral("bin"));
    work = dir.filePath(QStringLiteral("work folder"));
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(QDir().mkpath(work));
  }
  // A script that writes its working folder and arguments, one a line, to record.
  QString Recorder(const QString& path, const QString& record) {
    // The braces send all output through one redirection, the working folder first and then the
    // arguments. The record's path stands in single quotes, so a blank in it does no harm.
    fixture::writeFile(path, "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > '" +
                                 record.toUtf8() + "'\n");
    // The execute bit is needed for the system to run the script, and it also decides how
    // LaunchProgram treats the file.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  }
  // The lines of record once the started program has written it.
  QStringList Await(const QString& record) {
    // The started program runs on its own, so the record is polled every 20 ms for up to ten
    // seconds. On a timeout the failure is recorded and an empty list returned, which makes the
    // caller's comparison fail as well.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000) {
      QFile f(record);
      if (f.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = f.readAll();
        if (bytes.endsWith('\n')) return QString::fromUtf8(bytes).split(u'\n', Qt::SkipEmptyParts);
      }
      QThread::msleep(20);
    }
    ADD_FAILURE() << "the program did not run: " << record.toStdString();
    return {};
  }
  QTemporaryDir dir;
  QString bin, work;
};

// The parameter string is split as on a command line: the quotes hold "two words" together as one
// argument and are themselves removed.
TEST_F(Launcher, ExecutableStartsDirectlyInItsWorkingFolder) {
  const QString record = dir.filePath(QStringLiteral("record"));
  const QString program = Recorder(dir.filePath(QStringLiteral("prog")), record);
  ASSERT_TRUE(LaunchProgram(program, work, QStringLiteral("one \"two words\""), false));
  EXPECT_EQ(Await(record), (QStringList{work, "one", "two words"}));
}

TEST_F(Launcher, DocumentGoesToTheDesktopHandler) {
  const QString record = dir.filePath(QStringLiteral("record"));
  Recorder(bin + QStringLiteral("/xdg-open"), record);
  // The missing execute bit makes this a document in spite of its .exe name, so it goes to
  // xdg-open with its path as the only argument.
  const QString document = dir.filePath(QStringLiteral("Quorvane8.exe"));  // no executable bit
  fixture::writeFile(document, "MZ");
  ScopedEnv path("PATH", bin.toUtf8());
  ASSERT_TRUE(LaunchProgram(document, work, QString(), false));
  EXPECT_EQ(Await(record), (QStringList{work, document}));
}

// The elevated program runs in the folder the file lies in, not in the working folder passed in.
// pkexec receives the program's path first and the split parameters after it.
TEST_F(Launcher, ElevatedGoesThroughPkexecInTheFilesFolder) {
  const QString record = dir.filePath(QStringLiteral("record"));
  Recorder(bin + QStringLiteral("/pkexec"), record);
  const QString program = Recorder(dir.filePath(QStringLiteral("prog")), dir.filePath("unused"));
  ScopedEnv path("PATH", bin.toUtf8());
  ASSERT_TRUE(LaunchProgram(program, work, QStringLiteral("--flag \"a b\""), true));
  EXPECT_EQ(Await(record), (QStringList{dir.path(), program, "--flag", "a b"}));
}

TEST_F(Launcher, MissingHelpersFailAndSaySo) {
  ScopedEnv path("PATH", bin.toUtf8());  // holds neither pkexec nor xdg-open
  const QString document = dir.filePath(QStringLiteral("doc.txt"));
  fixture::writeFile(document, "x");
  // The last failure is kept between calls, so it is cleared first; otherwise the text and code
  // checked below could come from an earlier step.
  platform::clearLastError();
  EXPECT_FALSE(LaunchElevated(nullptr, document, work, QString()));
  EXPECT_TRUE(
      platform::lastFailure().TechnicalText.contains(QStringLiteral("pkexec is not installed")));
  EXPECT_NE(platform::lastFailure().TechnicalCode, 0);
  platform::clearLastError();
  EXPECT_FALSE(LaunchProgram(document, work, QString(), false));
  EXPECT_TRUE(
      platform::lastFailure().TechnicalText.contains(QStringLiteral("xdg-open is not installed")));
  // The program itself could be started here; the missing working folder alone must make the
  // launch fail.
  const QString program = Recorder(dir.filePath(QStringLiteral("prog")), dir.filePath("r"));
  EXPECT_FALSE(
      LaunchProgram(program, dir.filePath(QStringLiteral("no such folder")), QString(), false));
}

// --- installation folders ---

class SettingsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    file = dir.filePath(QStringLiteral("settings_folder.txt"));
  }
  QTemporaryDir dir;
  QString file;
};

// Only "self" in lower case stands for the program's folder, returned with a trailing slash. Any
// other value comes back exactly as written, even "Self", and a missing file, section or key gives
// an empty string.
TEST_F(SettingsFolder, ValueOfTheSettingsFile) {
  const QString program = QStringLiteral("/opt/quorvane");
  struct Case {
    const char* name;
    std::optional<QByteArray> text;
    QString expected;
  } cases[] = {
      {"self", QByteArray("[Settings]\nfolder=self\n"), "/opt/quorvane/"},
      {"self, blanks trimmed by the reader", QByteArray("[settings]\r\n  folder = self \r\n"),
       "/opt/quorvane/"},
      {"Self is a relative folder", QByteArray("[Settings]\nfolder=Self\n"), "Self"},
      {"SELF likewise", QByteArray("[Settings]\nfolder=SELF\n"), "SELF"},
      {"a path, returned as it is", QByteArray("[Settings]\nfolder=/data/qv\n"), "/data/qv"},
      {"no key", QByteArray("[Settings]\nother=1\n"), ""},
      {"no section", QByteArray("[Other]\nfolder=/x\n"), ""},
      {"no file", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a file, so one that has none does not read what the case before it
    // wrote.
    QFile::remove(file);
    if (c.text) fixture::writeFile(file, *c.text);
    EXPECT_EQ(SettingsAndDataFolder(file, program), c.expected);
  }
  fixture::writeFile(file, "[Settings]\nfolder=self\n");
  // A folder that already ends in a slash does not get a second one.
  EXPECT_EQ(SettingsAndDataFolder(file, QStringLiteral("/already/")), "/already/");
}

TEST_F(SettingsFolder, ReadFromTheDocumentsFolderWhenNotOnUsb) {
  // On a USB drive the settings location follows other rules, so the expected paths below would
  // not apply.
  ASSERT_FALSE(RunningFromUSBDrive()) << "this test assumes the build is not on a USB drive";
  ScopedEnv home("HOME", dir.path().toUtf8());
  // Qt looks in this folder for the user's own choice of a documents folder. Pointing it at a
  // place without such a file leaves the default, Documents under HOME.
  ScopedEnv config("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
  EXPECT_EQ(DocumentsFolder(), dir.filePath(QStringLiteral("Documents")));
  EXPECT_EQ(DefaultSettingsLocation(), dir.filePath(QStringLiteral("Documents/qvane8")));
  EXPECT_EQ(SettingsFolderFile(),
            dir.filePath(QStringLiteral("Documents/qvane8/settings_folder.txt")));
  EXPECT_EQ(SettingsAndDataFolder(), "");
  fixture::writeFile(SettingsFolderFile(), "[Settings]\nfolder=self\n");
  // Called without arguments, the function takes the file from the documents folder and the
  // program's folder from the running executable.
  EXPECT_EQ(SettingsAndDataFolder(), platform::executableDir());
}

// A sysfs tree as the kernel lays it out: a USB stick (sdb) behind an xHCI controller, a SATA
// disk (sda), an NVMe disk, and mapped devices on top of them.
class SysfsTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    root = dir.path();
    // These folders are the ends of the subsystem links; the bus is recognised by the last part of
    // the link's target.
    for (const char* bus : {"usb", "scsi", "pci", "nvme"}) Mkdir(QStringLiteral("bus/%1").arg(bus));

    const QString pci = QStringLiteral("devices/pci0000:00");
    Subsystem(pci + "/0000:00:14.0", "pci");
    const QString hub = pci + "/0000:00:14.0/usb2";
    Subsystem(hub, "usb");
    Subsystem(hub + "/2-1", "usb");
    Subsystem(hub + "/2-1/2-1:1.0", "usb");
    // The disk's own subsystem is scsi, just like the SATA disk's further down. Only the folders
    // above it belong to usb, so the lookup must climb past the first bus it finds.
    const QString usbDisk = hub + "/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";
    Subsystem(usbDisk, "scsi");
    Block("sdb", usbDisk + "/block/sdb");
    Block("sdb1", usbDisk + "/block/sdb/sdb1");

    Subsystem(pci + "/0000:00:17.0", "pci");
    const QString sataDisk = pci + "/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
    Subsystem(sataDisk, "scsi");
    Block("sda", sataDisk + "/block/sda");
    Block("sda1", sataDisk + "/block/sda/sda1");

    Subsystem(pci + "/0000:00:1d.0/0000:02:00.0", "pci");
    // No scsi layer lies in between here: the disk hangs under the NVMe controller, and only pci
    // is found above it.
    Block("nvme0n1", pci + "/0000:00:1d.0/0000:02:00.0/nvme/nvme0/nvme0n1");

    // A mapped device lies under devices/virtual with no bus above it, so its type can come only
    // from the devices listed in its slaves folder.
    Block("dm-0", "devices/virtual/block/dm-0");
    Link("devices/virtual/block/dm-0/slaves/sdb1", "class/block/sdb1");
    Block("dm-1", "devices/virtual/block/dm-1");
    Link("devices/virtual/block/dm-1/slaves/sda1", "class/block/sda1");
    // A lookup that followed slaves without a bound would never return from this one; the expected
    // answer is 0.
    Block("dm-2", "devices/virtual/block/dm-2");  // slaves loop onto itself
    Link("devices/virtual/block/dm-2/slaves/dm-2", "class/block/dm-2");

    // A device node that is a link, as /dev/mapper entries are.
    Mkdir("dev/mapper");
    // Only the name has to exist, for the mapper link to resolve to; the file stays empty and is
    // closed at once.
    QFile(root + "/dev/dm-0").open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link("../dm-0", root + "/dev/mapper/usbcrypt"));
  }
  void Mkdir(const QString& rel) { ASSERT_TRUE(QDir().mkpath(root + "/" + rel)); }
  // A link at rel pointing at target (relative to root), made relative as sysfs makes it.
  void Link(const QString& rel, const QString& target) {
    const QString at = root + "/" + rel;
    QDir().mkpath(QFileInfo(at).path());
    // The target is given from the root of the tree, while a relative link is resolved from its
    // own folder, so the path has to be converted.
    const QString relTarget = QDir(QFileInfo(at).path()).relativeFilePath(root + "/" + target);
    ASSERT_TRUE(QFile::link(relTarget, at)) << at.toStdString();
  }
  void Subsystem(const QString& device, const char* bus) {
    Mkdir(device);
    Link(device + "/subsystem", QStringLiteral("bus/%1").arg(bus));
  }
  // The lookup starts from a bare name, so each device needs its entry in class/block as well as
  // its place in the device tree.
  void Block(const QString& name, const QString& devicePath) {
    Mkdir(devicePath);
    Link("class/block/" + name, devicePath);
  }
  QTemporaryDir dir;
  QString root;
};

// 7 is expected for whatever rests on the USB stick and 0 for all else, unknown and empty names
// included. /dev/mapper/usbcrypt shows the longest way: the link leads to dm-0, whose slave is
// sdb1, whose parents include usb.
TEST_F(SysfsTree, BusTypeOfEachDevice) {
  struct Case {
    QString device;
    int expected;
  } cases[] = {
      {"sdb", 7},     {"sdb1", 7}, {"/dev/sdb1", 7}, {root + "/dev/mapper/usbcrypt", 7},
      {"dm-0", 7},    {"sda", 0},  {"sda1", 0},      {"nvme0n1", 0},
      {"dm-1", 0},    {"dm-2", 0}, {"sdz", 0},       {"", 0},
      {"overlay", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::blockDeviceBusType(c.device, root), c.expected) << c.device.toStdString();
  }
  // Without a sysfs tree nothing can be found out, and the answer is 0 as for an unknown device.
  EXPECT_EQ(platform::blockDeviceBusType("sdb1", root + "/nonexistent"), 0);
}

// The first check and the third depend on the machine: they expect the test program not to be on a
// USB drive.
TEST(DriveBusType, ThisMachinesProgramIsNotOnUsbAndNetworkTypesAreKnown) {
  EXPECT_NE(platform::driveBusType(platform::executablePath()), platform::kBusTypeUsb);
  EXPECT_EQ(platform::driveBusType(QStringLiteral("/no/such/path/at/all")), 0);
  EXPECT_FALSE(RunningFromUSBDrive());
  for (const char* t : {"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs"})
    EXPECT_TRUE(platform::isNetworkFileSystem(t)) << t;
  // Names must match exactly and in lower case, so "NFS" is not accepted, and plain "fuse" does
  // not count although "fuse.sshfs" does.
  for (const char* t : {"ext4", "vfat", "exfat", "btrfs", "overlay", "tmpfs", "fuse", "NFS", ""})
    EXPECT_FALSE(platform::isNetworkFileSystem(t)) << t;
}

// --- folder dialog ---

TEST(FolderDialog, OpensAtTheIncomingFolderAndReportsTheChoice) {
  // The start value is one no dialog would be given, so a handler that was never called shows up
  // in the comparison.
  QString seenStart = QStringLiteral("(not called)");
  std::optional<QString> answer;
  // The handler captures answer by reference, so one installed handler serves both calls: an empty
  // answer is a cancelled dialog, and a later assignment turns it into a choice.
  SetFolderDialog([&](QWidget*, const QString& start, const QString&) {
    seenStart = start;
    return answer;
  });
  QString folder = QStringLiteral("/start/here");
  EXPECT_FALSE(BrowseForFolder(nullptr, folder, QString()));
  EXPECT_EQ(seenStart, "/start/here");
  // A cancelled dialog must leave the caller's folder as it was.
  EXPECT_EQ(folder, "/start/here");

  answer = QStringLiteral("/picked");
  EXPECT_TRUE(BrowseForFolder(nullptr, folder, QString()));
  EXPECT_EQ(folder, "/picked");
  // The handler refers to local variables of this test, so it has to be taken out before they go
  // out of scope.
  SetFolderDialog({});

  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"/", "/"}, {"/a/b", "/a/b/"}, {"/a/b/", "/a/b/"}, {"", "/"}, {"rel", "rel/"}};
  // One slash is added only where none ends the path, so "/" and "/a/b/" stay as they are, while
  // an empty path becomes "/".
  for (const Case& c : cases) EXPECT_EQ(IncludeTrailingPathDelimiter(c.in), c.out) << c.in;
}

}  // namespace
