// The engine's persisted state in the settings store (the redirected address and the moment of
// the last update), the texts the moment is stored as, and the system information answers.
// Every test has a configuration home of its own in a temporary folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <optional>

#include "common/QVIni.h"
#include "engine/QVLocale.h"
#include "engine/QVState.h"
#include "engine/QVWeb_update.h"
#include "fixtures/fixture_util.h"

namespace {

// The leading separator is dropped when the key becomes a path, so under the user root this is
// Software/Quorvane/Updater.ini in the configuration home, the file IniFile() names.
const QString kKey = QStringLiteral("\\Software\\Quorvane\\Updater");
const QString kSection = QStringLiteral("State");

// Exposes the engine's protected state to the tests.
class StateEngine : public TQV_WebUpdater {
 public:
  // The flag is off in a new engine and is raised by UpdateDateGet once a key and a section are
  // configured; several tests check just that side effect.
  bool SaveUpdate() const { return FSaveUpdate; }
  void SetLocalFileDateCheck(const QString& path) { FLocalFileDateCheck = path; }
  // Sets all four parts of the place at once. An empty key or section means that there is no
  // place, and save false still lets the date be read but blocks every write.
  void Place(const QString& key, const QString& section, bool save,
             TLastURLReg root = lurLOCALUSER) {
    LastURLEntry()->SetKey(key);
    LastURLEntry()->SetSection(section);
    LastURLEntry()->SetSave(save);
    LastURLEntry()->SetRegRoot(root);
  }
};

TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  // A TDateTime counts days, with the time of day as a fraction. 5 March 2024 is day 45356, and
  // 13:05:09 adds 47109 / 86400, about 0.545, so the two values can simply be added.
  return TDateTime(TDateTime::FromDate(y, mo, d).Value + TDateTime::FromTime(h, mi, s).Value);
}

// UpdateDateGet answers with this moment when it has no usable date, so in these tests it stands
// for "no update known".
const TDateTime k1980(29221.0);  // 1 January 1980, 0:00, as a day count

// The engine finds its user settings through XDG_CONFIG_HOME, so pointing that variable into the
// temporary folder keeps the tests away from the real settings. Stored and Store reach the same
// file without the engine, which lets a test check one direction on its own.
class StateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    savedConfigHome = qgetenv("XDG_CONFIG_HOME");
    // qgetenv gives an empty array for an unset variable as well as for an empty one, so this flag
    // is needed to restore the unset state.
    hadConfigHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    // Only the name is set and the folder is not created; ConfigHomeUntouched relies on that.
    SetConfigHome(dir.filePath("config"));
  }
  void TearDown() override {
    if (hadConfigHome) {
      qputenv("XDG_CONFIG_HOME", savedConfigHome);
    } else {
      qunsetenv("XDG_CONFIG_HOME");
    }
  }
  void SetConfigHome(const QString& path) {
    // The member and the variable must change together, because IniFile builds its path from the
    // member while the engine reads the variable.
    configHome = path;
    qputenv("XDG_CONFIG_HOME", path.toLocal8Bit());
  }
  // Follows the current configHome, so a path fetched before a call of SetConfigHome names the old
  // file. It matches kKey only, not other keys.
  QString IniFile() const { return configHome + "/Software/Quorvane/Updater.ini"; }
  // A value as it stands in the INI file, read past the engine.
  QString Stored(const QString& name, const QString& group = kSection) const {
    const auto ini = TQVIniFile::Load(IniFile());
    // A missing file, a missing value and an empty value all come back as an empty string, so this
    // cannot tell them apart.
    return ini ? ini->ReadString(group, name, QString()) : QString();
  }
  void Store(const QString& name, const QString& value, const QString& group = kSection) {
    QDir().mkpath(QFileInfo(IniFile()).path());
    // A failed assertion in a helper leaves the helper only; the calling test is marked as failed
    // but runs on.
    ASSERT_TRUE(QVIniWriteString(IniFile(), group, name, value));
  }
  // Holds until something creates the folder, so it is of use only in tests that do not write
  // there themselves.
  bool ConfigHomeUntouched() const { return !QFileInfo::exists(configHome); }

  QTemporaryDir dir;
  QString configHome;
  QByteArray savedConfigHome;
  bool hadConfigHome = false;
};

// --- where the state lives ---

TEST_F(StateTest, KeyPathNamesTheFile) {
  const QString user = configHome;
  // Both kinds of slash separate names, and leading, trailing and doubled ones vanish. The last
  // name gets ".ini" and the others become folders, so "Software\\Quorvane//Updater" gives
  // Software/Quorvane/Updater.ini. A key without any name, or with "." or ".." as one of them, has
  // no file, so no key can climb out of its root.
  struct Row {
    TLastURLReg root;
    QString key;
    QString file;  // empty: no place
  } rows[] = {
      {lurLOCALUSER, "\\Software\\Quorvane\\Updater", user + "/Software/Quorvane/Updater.ini"},
      {lurLOCALUSER, "Software\\Quorvane\\Updater", user + "/Software/Quorvane/Updater.ini"},
      {lurLOCALUSER, "/Software/Quorvane/Updater/", user + "/Software/Quorvane/Updater.ini"},
      {lurLOCALUSER, "Software\\\\Quorvane//Updater", user + "/Software/Quorvane/Updater.ini"},
      {lurLOCALUSER, "Quorvane", user + "/Quorvane.ini"},
      {lurLOCALUSER, "\\Software\\Quorvane Tools 8", user + "/Software/Quorvane Tools 8.ini"},
      {lurLOCALMACHINE, "\\Software\\Quorvane\\Updater", "/etc/xdg/Software/Quorvane/Updater.ini"},
      {lurLOCALUSER, "\\\\", ""},
      {lurLOCALUSER, "..\\..\\etc\\passwd", ""},
      {lurLOCALUSER, "Software\\.\\Updater", ""},
      {lurLOCALMACHINE, "Software\\..\\..\\root", ""},
  };
  for (const Row& r : rows) {
    // An empty path is the answer for a key that names no file; no exception is raised at this
    // level.
    EXPECT_EQ(QVSettingsFilePath(r.root, r.key), r.file) << r.key.toStdString();
  }
}

// --- the address of the control file ---

TEST_F(StateTest, AddressRoundTripsThroughTheSettingsFile) {
  // Contains "=", ",", ";" and "#", which an INI reader could take for syntax, to show that the
  // value survives them.
  const QString url = "https://dl.example.test/downloads/version8/QVUpdate8.inf?a=1&b=2,3;x#f";
  {
    // The writing engine is gone before the value is read, so the address can only come from the
    // file.
    StateEngine e;
    e.Place(kKey, kSection, true);
    e.URLPut(url);
  }
  EXPECT_EQ(Stored("LastURL"), url);
  StateEngine fresh;
  fresh.Place(kKey, kSection, true);
  EXPECT_EQ(fresh.URLGet(), url);

  // Storing an empty address replaces the old one, and reading it gives an empty string again.
  fresh.URLPut(QString());
  EXPECT_EQ(fresh.URLGet(), QString());
}

TEST_F(StateTest, SectionsOfOneFileAreSeparate) {
  StateEngine a, b;
  a.Place(kKey, "A", true);
  b.Place(kKey.mid(1), "B", true);  // the same file without the leading separator
  a.URLPut("http://a/");
  b.URLPut("http://b/");
  // Both engines wrote before either reads, so a write that replaced the whole file would have
  // lost the address in section A.
  EXPECT_EQ(a.URLGet(), "http://a/");
  EXPECT_EQ(b.URLGet(), "http://b/");
  EXPECT_EQ(Stored("LastURL", "A"), "http://a/");
  EXPECT_EQ(Stored("LastURL", "B"), "http://b/");
}

TEST_F(StateTest, HandEditedAddressWithCommaReadsWhole) {
  QDir().mkpath(QFileInfo(IniFile()).path());
  QFile f(IniFile());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // Written past the engine and without quotes: a reader that splits values at commas would not
  // return the whole address.
  f.write("[State]\nLastURL=http://h/a,b.inf\n");
  f.close();
  StateEngine e;
  e.Place(kKey, kSection, true);
  EXPECT_EQ(e.URLGet(), "http://h/a,b.inf");
}

TEST_F(StateTest, HandWrittenBackslashesReadAsTheyStand) {
  // As a user or an administrator types them: no escapes, "\\n" is a backslash and an "n".
  const QString url = "\\\\server\\share\\new\\tools\\QVUpdate8.inf";
  QDir().mkpath(QFileInfo(IniFile()).path());
  {
    // The inner block closes the file, so its text is on disk before the engine opens it.
    QFile f(IniFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("; the updater's state\n[State]\nLastURL=" + url.toUtf8() + "\nOther=C:\\temp\\x\n");
  }
  StateEngine e;
  e.Place(kKey, kSection, true);
  EXPECT_EQ(e.URLGet(), url);
  // Written back as it stands, every other line kept.
  const QString next = "C:\\new\\r\\t\\QVUpdate8.inf";
  e.URLPut(next);
  // The whole file is compared byte for byte, which also fixes the order of the lines and the
  // comment at the top.
  EXPECT_EQ(fixture::readFile(IniFile()),
            "; the updater's state\n[State]\nLastURL=" + next.toUtf8() + "\nOther=C:\\temp\\x\n");
  StateEngine fresh;
  fresh.Place(kKey, kSection, true);
  EXPECT_EQ(fresh.URLGet(), next);
}

// --- the place left unconfigured or read-only ---

TEST_F(StateTest, WithoutKeyAndSectionNothingIsStoredOrRead) {
  struct Row {
    QString key, section;
  } rows[] = {{"", ""}, {kKey, ""}, {"", kSection}};
  // One missing half is enough to leave the engine without a place. Saving is switched on here,
  // yet the writes are dropped silently instead of raising an error.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key.toStdString() + " | " + r.section.toStdString());
    StateEngine e;
    e.Place(r.key, r.section, true);
    e.URLPut("http://x/");
    e.UpdateDatePut(At(2024, 3, 5, 13, 5, 9));
    EXPECT_TRUE(ConfigHomeUntouched());
    EXPECT_EQ(e.URLGet(), QString());
    // No local check file is set either, so both sources of a date are missing and the fallback
    // remains.
    EXPECT_EQ(e.UpdateDateGet(), k1980);
    EXPECT_FALSE(e.SaveUpdate());
  }
}

TEST_F(StateTest, WithoutPlaceTheDateIsTheLocalCheckFilesModificationTime) {
  const QString checkFile = dir.filePath("Quorvane8.exe");
  {
    QFile f(checkFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("MZ");
  }
  // A local time, as are the stored moments, so the expected value can be built from the same
  // clock figures.
  const QDateTime mtime(QDate(2021, 6, 7), QTime(8, 9, 10));
  {
    QFile f(checkFile);
    // ReadWrite keeps the content, and setFileTime needs an open file. The time is set only after
    // the writing handle was closed, so that no later write moves it again.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(mtime, QFileDevice::FileModificationTime));
  }
  // A path that exists but is a folder must give the fallback and not the folder's own time.
  QDir().mkpath(dir.filePath("a folder"));

  struct Row {
    QString localFile;
    TDateTime expected;
  } rows[] = {
      {checkFile, At(2021, 6, 7, 8, 9, 10)},
      {dir.filePath("missing.exe"), k1980},
      {dir.filePath("a folder"), k1980},
      {QString(), k1980},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.localFile.toStdString());
    StateEngine e;
    e.SetLocalFileDateCheck(r.localFile);
    EXPECT_EQ(e.UpdateDateGet(), r.expected);
    // The date of the check file does not raise the flag, since only a configured place does.
    EXPECT_FALSE(e.SaveUpdate());
  }

  // A configured place wins over the check file even when it holds nothing.
  StateEngine e;
  e.Place(kKey, kSection, false);
  e.SetLocalFileDateCheck(checkFile);
  // No settings file exists at this point, yet the answer is the fallback and not the check file's
  // time.
  EXPECT_EQ(e.UpdateDateGet(), k1980);
  EXPECT_TRUE(e.SaveUpdate());
}

TEST_F(StateTest, SaveClearReadsTheDateButStoresNothing) {
  {
    StateEngine writer;
    writer.Place(kKey, kSection, true);
    writer.URLPut("http://stored/");
    writer.UpdateDatePut(At(2024, 3, 5, 13, 5, 9));
  }
  // Taken as text, so that the comparison at the end shows the stored values untouched, whatever
  // the engine reads from them.
  const QString dateBefore = Stored("LastDate");
  const QString timeBefore = Stored("LastTime");

  StateEngine e;
  e.Place(kKey, kSection, false);
  // The address is read only while saving is on, unlike the date. The order of these checks
  // matters: URLGet must leave the flag down, and the UpdateDateGet that follows raises it.
  EXPECT_EQ(e.URLGet(), QString());
  EXPECT_FALSE(e.SaveUpdate());
  EXPECT_EQ(e.UpdateDateGet(), At(2024, 3, 5, 13, 5, 9));
  EXPECT_TRUE(e.SaveUpdate());

  e.URLPut("http://other/");
  // The flag is up by now, yet nothing is written, because it is the save setting of the place
  // that decides about writing.
  e.UpdateDatePut(At(2030, 1, 2, 3, 4, 5));
  EXPECT_EQ(Stored("LastURL"), "http://stored/");
  EXPECT_EQ(Stored("LastDate"), dateBefore);
  EXPECT_EQ(Stored("LastTime"), timeBefore);
}

TEST_F(StateTest, SaveUpdateStaysSetOnceThePlaceWasFound) {
  StateEngine e;
  e.Place(kKey, kSection, false);
  e.UpdateDateGet();  // nothing stored yet: still counts
  EXPECT_TRUE(e.SaveUpdate());
  // Removing the place does not lower the flag: a later UpdateDateGet without a place leaves it as
  // it was.
  e.Place(QString(), QString(), false);
  e.UpdateDateGet();
  EXPECT_TRUE(e.SaveUpdate());
}

// --- the moment of the last update ---

TEST_F(StateTest, MomentRoundTripsInTheUsersFormats) {
  const QLocale user = QLocale::system();
  const QChar sep = QVLocaleDateSeparator();
  {
    StateEngine e;
    e.Place(kKey, kSection, true);
    e.UpdateDatePut(At(2024, 3, 5, 13, 5, 9));
  }
  // Day, month and four-digit year keep this order in every locale; only the separator comes from
  // the user's settings.
  EXPECT_EQ(Stored("LastDate"), QString("05") + sep + "03" + sep + "2024");
  // The time follows the user's long format, so the expected text is built with the same locale
  // rather than written out.
  EXPECT_EQ(Stored("LastTime"), user.toString(QTime(13, 5, 9), QVLongTimeFormat(user)));

  StateEngine e;
  e.Place(kKey, kSection, true);
  EXPECT_EQ(e.UpdateDateGet(), At(2024, 3, 5, 13, 5, 9));
}

TEST_F(StateTest, DateWithoutTimeKeepsTheOlderTime) {
  StateEngine e;
  e.Place(kKey, kSection, true);
  e.UpdateDatePut(At(2024, 3, 5, 13, 5, 9));
  const QString timeBefore = Stored("LastTime");
  // Midnight counts as "no time given", so only LastDate is written. The next read joins the new
  // date with the old 13:05:09.
  e.UpdateDatePut(At(2025, 1, 2));
  EXPECT_EQ(Stored("LastTime"), timeBefore);
  EXPECT_EQ(e.UpdateDateGet(), At(2025, 1, 2, 13, 5, 9));
}

TEST_F(StateTest, StoredTextsThatDoNotReadEndTheConversion) {
  const QChar sep = QVLocaleDateSeparator();
  // Built with the engine's own formatting functions, so that these texts are readable under
  // whatever locale the test runs in.
  const QString goodDate = QVFormatStoredDate(At(2024, 3, 5), sep);
  const QString goodTime = QVFormatStoredTime(At(1980, 1, 1, 13, 5, 9), QLocale::system(),
                                              QVLongTimeFormat(QLocale::system()));
  // The date is converted first, and the first text that does not read ends the work with what was
  // reached so far. A bad date therefore gives 1 January 1980 even beside a good time, while a bad
  // time leaves the date at midnight. An absent or empty date is no error: the time is then added
  // to 1 January 1980.
  struct Row {
    const char* what;
    std::optional<QString> date, time;  // none: the value is absent
    TDateTime expected;
  } rows[] = {
      {"date and time", goodDate, goodTime, At(2024, 3, 5, 13, 5, 9)},
      {"date only", goodDate, std::nullopt, At(2024, 3, 5)},
      {"bad date, good time", QString("yesterday"), goodTime, k1980},
      {"good date, bad time", goodDate, QString("teatime"), At(2024, 3, 5)},
      {"empty date, good time", QString(""), goodTime, At(1980, 1, 1, 13, 5, 9)},
      {"time only", std::nullopt, goodTime, At(1980, 1, 1, 13, 5, 9)},
      {"nothing stored", std::nullopt, std::nullopt, k1980},
      {"impossible date", QString("31") + sep + "02" + sep + "2024", goodTime, k1980},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Each row starts from a new file, or a row with an absent value would find the one left by
    // the row before.
    QFile::remove(IniFile());
    Store("Other", "keeps the file in existence");
    if (r.date) Store("LastDate", *r.date);
    if (r.time) Store("LastTime", *r.time);
    StateEngine e;
    e.Place(kKey, kSection, false);
    EXPECT_EQ(e.UpdateDateGet(), r.expected);
    // The flag depends on the place being configured, not on whether its texts could be read.
    EXPECT_TRUE(e.SaveUpdate());
  }
}

// --- places that cannot be written ---

TEST_F(StateTest, UnwritablePlaceRaisesNamingIt) {
  // Both hold for every user, root included: a file where a folder must be, and a folder
  // where the INI file must be.
  const QString blocker = dir.filePath("blocker");
  {
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const QString folderAsFile = dir.filePath("config2/Software/Quorvane/Updater.ini");
  // mkpath turns the whole path into folders, so the name Updater.ini is taken by a folder and
  // cannot be opened as a file.
  ASSERT_TRUE(QDir().mkpath(folderAsFile));

  for (const QString& home : {blocker, dir.filePath("config2")}) {
    SCOPED_TRACE(home.toStdString());
    SetConfigHome(home);
    // Fetched after SetConfigHome, because the path depends on the home of this round.
    const QString file = IniFile();
    StateEngine e;
    e.Place(kKey, kSection, true);
    // Each write has its own try, so the second is tested as well after the first has raised.
    for (int op = 0; op < 2; ++op) {
      try {
        if (op == 0) e.URLPut("http://x/");
        if (op == 1) e.UpdateDatePut(At(2024, 3, 5, 1, 2, 3));
        // Reached only when the write returned normally, which would mean that the failure was
        // hidden from the caller.
        ADD_FAILURE() << "no exception from operation " << op;
      } catch (const EQVSettingsError& err) {
        EXPECT_EQ(err.Place(), file);
        // The message must name the file and the section, as it is what tells a user which place
        // could not be written.
        EXPECT_TRUE(QString::fromUtf8(err.what()).contains(file)) << err.what();
        EXPECT_TRUE(QString::fromUtf8(err.what()).contains(kSection)) << err.what();
      }
    }
    // Reading the same place is quiet.
    EXPECT_EQ(e.URLGet(), QString());
    EXPECT_EQ(e.UpdateDateGet(), k1980);
  }
}

TEST_F(StateTest, KeyNamingNoFileRaisesOnWrite) {
  StateEngine e;
  // The key is set but names no file. Unlike an empty key, which switches storing off quietly,
  // this raises on writing, while reading still gives an empty address.
  e.Place("..\\outside", kSection, true);
  EXPECT_THROW(e.URLPut("http://x/"), EQVSettingsError);
  EXPECT_EQ(e.URLGet(), QString());
  EXPECT_TRUE(ConfigHomeUntouched());
}

// Runs body as an unprivileged user: directly when the test already is one, else in a child
// process that gives up root first. Returns body's result.
int AsUnprivilegedUser(const std::function<int()>& body) {
  if (geteuid() != 0) return body();
  const pid_t child = fork();
  if (child < 0) return -1;
  // The child must leave through _exit: returning would run the rest of the test program a second
  // time, and a normal exit would run the cleanup inherited from the parent.
  if (child == 0) {
    const uid_t nobody = 65534;
    // The group has to go first, because after setuid the process no longer has the right to
    // change it. Status 100 keeps this failure apart from the body's own results.
    if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(100);
    // Only the low eight bits reach the parent, so body should return 0 to 255 and avoid 100. Test
    // failures noted in the child are lost with it, which is why body reports by number.
    _exit(body());
  }
  int status = 0;
  // A child ended by a signal has no exit status, so it gives -2, while a failed fork gives -1;
  // neither can be mistaken for a result of the child.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -2;
  return WEXITSTATUS(status);
}

TEST_F(StateTest, LocalMachineWithoutAdministratorRightsRaisesNamingThePlace) {
  // The process number makes the key unique, so a file left by another run cannot disturb the
  // checks for existence and for an empty address.
  const QString key = QStringLiteral("\\Software\\QVStateTest-%1\\Updater").arg(getpid());
  const QString file = QVSettingsFilePath(lurLOCALMACHINE, key);
  // Makes sure that the key really leads to the machine-wide folder before the write is tried.
  ASSERT_TRUE(file.startsWith("/etc/xdg/"));
  const int result = AsUnprivilegedUser([&] {
    StateEngine e;
    e.Place(key, kSection, true, lurLOCALMACHINE);
    // Reading a place that does not exist is quiet, also without administrator rights.
    if (!e.URLGet().isEmpty()) return 1;
    try {
      e.URLPut("http://x/");
      return 2;
    } catch (const EQVSettingsError& err) {
      if (err.Place() != file) return 3;
      if (!QString::fromUtf8(err.what()).contains(file)) return 4;
    }
    return QFileInfo::exists(file) ? 5 : 0;
  });
  EXPECT_EQ(result, 0) << "1: read failed, 2: no exception, 3/4: place not named, 5: written";
}

// --- the stored texts ---

TEST(StoredDate, FormatsDayMonthYearWithTheGivenSeparator) {
  // The time of day does not show in the text, and the year is filled up to four digits, so 987
  // becomes "0987".
  struct Row {
    TDateTime dt;
    QChar sep;
    QString text;
  } rows[] = {
      {At(2024, 3, 5), '/', "05/03/2024"},
      {At(2024, 3, 5), '.', "05.03.2024"},
      {At(2024, 3, 5, 23, 59, 59), '.', "05.03.2024"},
      {At(1999, 12, 31), '-', "31-12-1999"},
      {At(987, 7, 8), '/', "08/07/0987"},
  };
  for (const Row& r : rows) EXPECT_EQ(QVFormatStoredDate(r.dt, r.sep), r.text);
}

TEST(StoredDate, ReadsDayMonthYearWithTheGivenSeparatorOnly) {
  // Single digits, blanks around the parts and two-digit years are accepted. The separator must be
  // the given one, there must be exactly three parts made of digits, and the day must exist: 29
  // February reads for 2024 but not for 2023. A year of five digits is refused.
  struct Row {
    QString text;
    QChar sep;
    std::optional<TDateTime> date;
  } rows[] = {
      {"05/03/2024", '/', At(2024, 3, 5)},
      {"05.03.2024", '.', At(2024, 3, 5)},
      {"5.3.2024", '.', At(2024, 3, 5)},
      {" 05 / 03 / 2024 ", '/', At(2024, 3, 5)},
      {"29/02/2024", '/', At(2024, 2, 29)},
      {"05/03/24", '/', At(2024, 3, 5)},
      {"05.03.2024", '/', std::nullopt},
      {"05/03/2024", '.', std::nullopt},
      {"29/02/2023", '/', std::nullopt},
      {"31/04/2024", '/', std::nullopt},
      {"05/13/2024", '/', std::nullopt},
      {"00/03/2024", '/', std::nullopt},
      {"05/03", '/', std::nullopt},
      {"05/03/2024/1", '/', std::nullopt},
      {"05//2024", '/', std::nullopt},
      {"05/03/20x4", '/', std::nullopt},
      {"-5/03/2024", '/', std::nullopt},
      {"05/03/12024", '/', std::nullopt},
      {"", '/', std::nullopt},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(QVParseStoredDate(r.text, r.sep), r.date) << r.text.toStdString();
  }
}

TEST(StoredDate, TwoDigitYearsFallInTheHundredYearsFromFiftyYearsAgo) {
  // In 2026 this is 1976, so the window runs from 1976 to 2075: "76" reads as 1976 and "75" as
  // 2075. Taking it from today's date keeps the test valid in later years.
  const int first = QDate::currentDate().year() - 50;
  const auto year = [](int y) {
    // Keeps the last two digits and pads them, so 2005 gives "01/01/05".
    return QStringLiteral("01/01/%1").arg(y % 100, 2, 10, QChar('0'));
  };
  EXPECT_EQ(QVParseStoredDate(year(first), '/'), At(first, 1, 1));
  EXPECT_EQ(QVParseStoredDate(year(first + 99), '/'), At(first + 99, 1, 1));
  // Four digits are taken as written.
  EXPECT_EQ(QVParseStoredDate(QStringLiteral("01/01/%1").arg(first - 1), '/'), At(first - 1, 1, 1));
}

TEST(StoredTime, LongTimeFormatRoundTripsWithoutTimeZone) {
  // The locales differ in the order of the parts, the day-half markers and the digits, each of
  // which the parser has to read back.
  const char* locales[] = {"C",     "en_US", "de_DE", "fi_FI", "ja_JP",
                           "ko_KR", "zh_CN", "fa_IR", "ar_EG", "bg_BG"};
  // Just after midnight, noon and the afternoon are where a mix-up of the two halves of the day
  // would show.
  const QTime times[] = {QTime(0, 0, 1), QTime(12, 0, 0), QTime(13, 5, 9), QTime(23, 59, 59)};
  for (const char* name : locales) {
    const QLocale locale(QString::fromLatin1(name));
    const QString format = QVLongTimeFormat(locale);
    SCOPED_TRACE(std::string(name) + " " + format.toStdString());
    for (const QTime& t : times) {
      const TDateTime dt = At(2024, 3, 5, t.hour(), t.minute(), t.second());
      const QString text = QVFormatStoredTime(dt, locale, format);
      // Qt's long time formats can contain a time zone. Empty brackets would be the remains of a
      // zone that was cut out without the brackets around it.
      EXPECT_FALSE(text.contains("UTC") || text.contains("GMT") || text.contains("()"))
          << text.toStdString();
      const auto back = QVParseStoredTime(text, locale, format);
      // Has to stop the test here, because the next check reads the value inside.
      ASSERT_TRUE(back.has_value()) << text.toStdString();
      // Compared without a tolerance, so the parsed time must give the very same number as
      // FromTime; the date of dt plays no part.
      EXPECT_EQ(back->Value, TDateTime::FromTime(t.hour(), t.minute(), t.second()).Value)
          << text.toStdString();
    }
  }
}

TEST(StoredTime, ReadsTheLongOrShortFormatAndNothingElse) {
  const QLocale us("en_US");
  const QString format = QVLongTimeFormat(us);
  EXPECT_EQ(QVFormatStoredTime(At(2024, 3, 5, 13, 5, 9), us, format), "1:05:09 PM");
  // "1:05 PM" fits only the short format and gets zero seconds, and "12:00:00 AM" is midnight.
  // Blanks at the ends are ignored, but an hour of 13 with PM or a minute of 65 is refused rather
  // than adjusted.
  struct Row {
    QString text;
    std::optional<TDateTime> time;
  } rows[] = {
      {"1:05:09 PM", TDateTime::FromTime(13, 5, 9)},
      {" 1:05:09 PM ", TDateTime::FromTime(13, 5, 9)},
      {"12:00:00 AM", TDateTime::FromTime(0, 0, 0)},
      {"1:05 PM", TDateTime::FromTime(13, 5, 0)},
      {"13:05:09 PM", std::nullopt},
      {"1:65:09 PM", std::nullopt},
      {"teatime", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& r : rows) {
    const auto got = QVParseStoredTime(r.text, us, format);
    // Once both sides agree on having a value, the check of got below also covers r.time.
    ASSERT_EQ(got.has_value(), r.time.has_value()) << r.text.toStdString();
    if (got) {
      EXPECT_EQ(got->Value, r.time->Value) << r.text.toStdString();
    }
  }
}

// --- system information ---

TEST(WindowsVersionName, TableRowByRow) {
  using Rtl = std::optional<std::pair<int, int>>;
  constexpr int kWs = 1, kDc = 2, kServer = 3;
  // Platform 1 ignores the product type, and only the exact csd text " A " makes Windows 98 the
  // second edition. On platform 2, from 6.0 on, any product type but 1 counts as a server, even 0.
  // The rtl pair replaces the version for 6.2 only: with (10, 0) it gives "Windows 10", while a
  // direct 10.0 is "Unknown". The reverse holds for 6.4, which is known directly but not through
  // rtl.
  struct Row {
    int platform, major, minor, product;
    QString csd;
    Rtl rtl;
    QString name;
  } rows[] = {
      {1, 4, 0, kWs, "", {}, "Windows 95"},
      {1, 4, 0, kServer, " C ", {}, "Windows 95"},
      {1, 4, 10, kWs, "", {}, "Windows 98"},
      {1, 4, 10, kWs, " A ", {}, "Windows 98 SE"},
      {1, 4, 10, kServer, " A ", {}, "Windows 98 SE"},
      {1, 4, 10, kWs, "A", {}, "Windows 98"},
      {1, 4, 10, kWs, " a ", {}, "Windows 98"},
      {1, 4, 10, kWs, " B ", {}, "Windows 98"},
      {1, 4, 90, kWs, "", {}, "Windows ME"},
      {1, 4, 3, kWs, "", {}, "Unknown"},
      {1, 5, 0, kWs, "", {}, "Unknown"},
      {2, 3, 51, kWs, "", {}, "Windows NT"},
      {2, 4, 0, kServer, "Service Pack 6", {}, "Windows NT"},
      {2, 5, 0, kWs, "", {}, "Windows 2000"},
      {2, 5, 0, kServer, "", {}, "Windows 2000"},
      {2, 5, 1, kWs, "Service Pack 3", {}, "Windows XP"},
      {2, 5, 2, kServer, "", {}, "Windows 2003"},
      {2, 5, 3, kWs, "", {}, "Unknown"},
      {2, 6, 0, kWs, "", {}, "Windows Vista"},
      {2, 6, 0, kServer, "", {}, "Windows Server 2008"},
      {2, 6, 0, kDc, "", {}, "Windows Server 2008"},
      {2, 6, 1, kWs, "", {}, "Windows 7"},
      {2, 6, 1, kServer, "", {}, "Windows Server 2008R2"},
      {2, 6, 1, kWs, "", std::pair(10, 0), "Windows 7"},  // only 6.2 asks again
      {2, 6, 2, kWs, "", {}, "Windows 8"},
      {2, 6, 2, kServer, "", {}, "Windows Server 2012"},
      {2, 6, 2, kWs, "", std::pair(6, 2), "Windows 8"},
      {2, 6, 2, 0, "", std::pair(6, 2), "Windows Server 2012"},
      {2, 6, 2, kWs, "", std::pair(6, 3), "Windows 8.1"},
      {2, 6, 2, kServer, "", std::pair(6, 3), "Windows Server 2012R2"},
      {2, 6, 2, kWs, "", std::pair(10, 0), "Windows 10"},
      {2, 6, 2, kServer, "", std::pair(10, 0), "Windows Server Preview"},
      {2, 6, 2, kWs, "", std::pair(6, 4), "Unknown"},
      {2, 6, 2, kWs, "", std::pair(11, 0), "Unknown"},
      {2, 6, 3, kWs, "", {}, "Windows 8.1"},
      {2, 6, 3, kServer, "", {}, "Windows Server 2012R2"},
      {2, 6, 4, kWs, "", {}, "Windows 10"},
      {2, 6, 4, kServer, "", {}, "Windows Server Preview"},
      {2, 6, 5, kWs, "", {}, "Unknown"},
      {2, 7, 0, kWs, "", {}, "Unknown"},
      {2, 10, 0, kWs, "", {}, "Unknown"},
      {0, 4, 0, kWs, "", {}, "Unknown"},
      {3, 6, 1, kWs, "", {}, "Unknown"},
  };
  for (const Row& r : rows) {
    // An empty rtl means that no second version could be asked for, and 6.2 then keeps its own
    // name, "Windows 8" or "Windows Server 2012".
    EXPECT_EQ(QVWindowsVersionName(r.platform, r.major, r.minor, r.product, r.csd, r.rtl), r.name)
        << r.platform << " " << r.major << "." << r.minor << " type " << r.product << " csd '"
        << r.csd.toStdString() << "' rtl "
        << (r.rtl ? std::to_string(r.rtl->first) + "." + std::to_string(r.rtl->second) : "none");
  }
}

TEST(SystemInformation, AnswersOnThisPlatform) {
  // No place, file or address is configured: these answers need none of them.
  TQV_WebUpdater e;
  EXPECT_EQ(e.GetOSVersion(), "Unknown");  // no Windows version to report
  EXPECT_EQ(e.GetIEVersion(), "(not found)");
  EXPECT_EQ(e.GetIDE(), "D2011");
  EXPECT_TRUE(e.UACEnabled());
}

TEST(OverallBuild, IsTheHostsAndNeverStored) {
  TQV_WebUpdater e;
  e.SetLocalOverallBuild("8.0.0.99");
  // This value must have no effect; the build stays the one the host program set.
  e.UpdateOverallBuildPut("9.9.9.9");
  EXPECT_EQ(e.UpdateOverallBuildGet(), "8.0.0.99");
  e.SetLocalOverallBuild(QString());
  EXPECT_EQ(e.UpdateOverallBuildGet(), QString());
}

}  // namespace
