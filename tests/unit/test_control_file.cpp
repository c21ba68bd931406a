// The control file, the version decision and file selection, on control files that the tests
// write and the engine copies in as a folder update.
#include <gtest/gtest.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

#include "common/QVIni.h"
#include "engine/QVControlFile.h"
#include "engine/QVDialogs.h"
#include "engine/QVWeb_update.h"
#include "fixtures/engine_doubles.h"
#include "fixtures/fixture_util.h"

namespace {

// The recording base keeps the engine's reports, so tests can ask for them by number. This class
// adds read access to application values that the engine keeps in fields.
class Engine : public qvtest::TRecordingEngine<> {
 public:
  Engine() {
    // With this type the address is a plain path, so Serve can play the server by writing a file,
    // and no network takes part.
    SetUpdateType(fileUpdate);
    SetUpdateUpdate(wuuSilent);
  }
  QString AppName() const { return FAppName; }
  QString AppParam() const { return FAppParam; }
  QString AppComps() const { return FAppComps; }
  bool AppClose() const { return FAppClose; }
};

// Gives a test its own temporary folder, which holds the served control file, the engine's work
// folder and the settings, and which goes when the test ends.
class ControlFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // The work folder lies below the served one on purpose. The local copy keeps the file's name,
    // so with one shared folder the copy and its source would be the same path, and deleting the
    // copy would delete the source.
    qputenv("TMPDIR", dir.filePath("work").toLocal8Bit());
    QDir().mkpath(dir.filePath("work"));
    // Settings kept below HOME or XDG_CONFIG_HOME then land in the temporary folder: a test
    // neither finds an address stored by the user nor leaves one behind.
    qputenv("HOME", dir.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toLocal8Bit());
  }
  // Writes the control file on the "server" (a folder) and points the engine at it.
  void Serve(Engine& e, const QByteArray& text, const QString& name = "QVUpdate8.inf") {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    // Closing flushes QFile's buffer. The engine reads the same path later through its own handle
    // and would otherwise find the file empty or short.
    f.close();
    e.SetURL(dir.filePath(name));
  }
  // Makes a local file to compare against and returns its full path, ready for a localversion
  // value. Without a time, the file keeps the time at which it was written.
  QString File(const QString& name, const QByteArray& content = "x",
               const QDateTime& when = QDateTime()) {
    const QString p = dir.filePath(name);
    QFile f(p);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so compiles
    // only in a function that returns void.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.flush();  // a write flushed later would set the time anew
    if (when.isValid()) f.setFileTime(when, QFileDevice::FileModificationTime);
    return p;
  }
  QTemporaryDir dir;
};

// A date converts only if it fits the given order and separator and exists in the calendar.
// "1/2/2024" under dd/mm/yyyy is 1 February, and single digits are accepted; "31/02/2023" is
// refused and does not roll over into March.
TEST(ControlFileValues, Dates) {
  struct Case {
    QString text;
    QString format;
    QChar sep;
    QDate expected;  // null: does not convert
  };
  const Case cases[] = {
      {"31/12/2023", "dd/mm/yyyy", '/', QDate(2023, 12, 31)},
      {"1/2/2024", "dd/mm/yyyy", '/', QDate(2024, 2, 1)},
      {"12/31/2023", "mm/dd/yyyy", '/', QDate(2023, 12, 31)},
      {"2023.12.31", "yyyy.mm.dd", '.', QDate(2023, 12, 31)},
      {"2023-12-31", "dd/mm/yyyy", '/', QDate()},
      {"31/02/2023", "dd/mm/yyyy", '/', QDate()},
      {"", "dd/mm/yyyy", '/', QDate()},
      {"aa/bb/cccc", "dd/mm/yyyy", '/', QDate()},
  };
  for (const Case& c : cases) {
    const auto d = QVParseControlDate(c.text, c.format, c.sep);
    if (c.expected.isNull()) {
      EXPECT_FALSE(d) << c.text.toStdString();
    } else {
      // Fatal, because the next line dereferences the result.
      ASSERT_TRUE(d) << c.text.toStdString();
      EXPECT_EQ(d->Date(), c.expected) << c.text.toStdString();
    }
  }
  // Hours stop at 23 and minutes at 59, and "13:00 PM" fails because hour 13 does not exist on the
  // twelve-hour clock. Seconds are optional, as 07:05:09 below shows.
  const QStringList badTimes = {"25:00", "12:60", "x", "13:00 PM", ""};
  for (const QString& t : badTimes) EXPECT_FALSE(QVParseControlTime(t, ':')) << t.toStdString();
  EXPECT_EQ(QVParseControlTime("23:59", ':')->Time(), QTime(23, 59));
  EXPECT_EQ(QVParseControlTime("07:05:09", ':')->Time(), QTime(7, 5, 9));
  // Twelve is the odd case of the twelve-hour clock: 12:30 AM is half past midnight, hour 0, while
  // 1.15 PM gains twelve hours and becomes 13:15.
  EXPECT_EQ(QVParseControlTime("12:30 AM", ':')->Time(), QTime(0, 30));
  EXPECT_EQ(QVParseControlTime("1.15 PM", '.')->Time(), QTime(13, 15));
}

// ParseUpdateDateTime converts its two halves separately, so a bad half does not spoil the other:
// an unreadable date becomes 1 January 1980 with the time kept, and an unreadable time becomes
// midnight with the date kept.
TEST(ControlFileValues, EngineDateAndLineBreaks) {
  TQV_WebUpdater e;
  EXPECT_EQ(e.ParseUpdateDateTime("31/12/2023", "23:59").ToQDateTime(),
            QDateTime(QDate(2023, 12, 31), QTime(23, 59)));
  EXPECT_EQ(e.ParseUpdateDateTime("2023-12-31", "23:59").ToQDateTime(),
            QDateTime(QDate(1980, 1, 1), QTime(23, 59)));
  EXPECT_EQ(e.ParseUpdateDateTime("31/12/2023", "noon").ToQDateTime(),
            QDateTime(QDate(2023, 12, 31), QTime(0, 0)));
  // Format and separator are separate settings and have to agree. The text that fell back to 1980
  // above converts once both are changed.
  e.SetDateFormat("yyyy-mm-dd");
  e.SetDateSeparator('-');
  EXPECT_EQ(e.ParseUpdateDateTime("2023-12-31", "").Date(), QDate(2023, 12, 31));
  // The input holds a backslash and the letter n as two characters; the pair becomes one carriage
  // return. The match is case-sensitive, so a backslash with a capital N stays.
  EXPECT_EQ(ConvertLineBreaks("First\\nSecond\\n"), "First\rSecond\r");
  EXPECT_EQ(ConvertLineBreaks("no \\N break"), "no \\N break");
}

// Follows one fetch from connection to clean-up, then the ways it can fail. The section is written
// [UPDATE] and the key Signature here, and lower case further down: names are found in either
// case, while the signature's value has to match exactly.
TEST_F(ControlFileTest, ApplicationSectionSignatureAndLocalCopy) {
  Engine e;
  Serve(
      e,
      "[UPDATE]\nSignature=https://h/QVUpdate8\n[application]\nappupdate=1\nappname={APP}\\q8.exe\n"
      "appparam=\nappcomps={APP}\\core.dll\nsilentrestart=1\n");
  // The expected signature must be set before GetControlFile, which makes the comparison and
  // returns its outcome: 0 here, 5 for the engine further down whose value differs only in case.
  e.SetSignatureCheck(true);
  e.SetSignature("https://h/QVUpdate8");
  ASSERT_EQ(e.StartConnection(), 0);
  ASSERT_EQ(e.GetControlFile(), 0);
  EXPECT_TRUE(e.Has(926));
  EXPECT_EQ(e.ControlFileName(), dir.filePath("work/QVUpdate8.inf"));
  EXPECT_TRUE(QFileInfo::exists(e.ControlFileName()));
  EXPECT_TRUE(e.AppClose());
  // Only the end is compared, since {APP} stands for a folder that depends on where the test
  // program runs. The backslash of the control file has become a slash.
  EXPECT_TRUE(e.AppName().endsWith("/q8.exe"));
  EXPECT_FALSE(e.AppName().contains("{APP}"));
  EXPECT_EQ(e.AppParam(), " ");  // empty parameters become one blank
  EXPECT_TRUE(e.AppSilentRestart());
  e.StopConnection();
  EXPECT_FALSE(QFileInfo::exists(e.ControlFileName()));  // closing deletes the local copy

  // Letter case counts in the signature; the application values are still taken.
  Engine wrong;
  Serve(wrong, "[update]\nsignature=HTTPS://h/QVUpdate8\n[application]\nappupdate=1\n");
  wrong.SetSignatureCheck(true);
  wrong.SetSignature("https://h/QVUpdate8");
  // The handler may replace the parameters, and it is called although the signature check fails,
  // which shows that the application section is still processed after result 5.
  wrong.SetOnSetAppParams([](TObject*, QString& p) { p = "--after"; });
  ASSERT_EQ(wrong.StartConnection(), 0);
  EXPECT_EQ(wrong.GetControlFile(), 5);
  EXPECT_TRUE(wrong.Has(927));
  EXPECT_FALSE(wrong.AppClose());  // no program named: no restart
  EXPECT_EQ(wrong.AppParam(), "--after");
  wrong.StopConnection();

  // An absent file and an address that was never set give the same result, 4. Neither engine calls
  // StartConnection, so GetControlFile has to cope without it.
  Engine missing;
  missing.SetURL(dir.filePath("nothing-here.inf"));
  EXPECT_EQ(missing.GetControlFile(), 4);
  EXPECT_TRUE(missing.Has(925));
  Engine empty;
  EXPECT_EQ(empty.GetControlFile(), 4);
}

// ReadControlFile keeps its parsed result while the copy is unchanged, and must notice a change of
// the copy however it was made. The changes below take away, one by one, the signs by which a
// change could be noticed.
TEST_F(ControlFileTest, EveryReadSeesTheCopyAsItIsNow) {
  Engine e;
  Serve(e, "[update]\nnewbuild=8.0.0.1\n");
  ASSERT_EQ(e.StartConnection(), 0);
  ASSERT_EQ(e.GetControlFile(), 0);
  const QString copy = e.ControlFileName();
  const auto first = e.ReadControlFile();
  // Comparing pointers shows that the second read returned the same object, not an equal one
  // parsed again.
  EXPECT_EQ(e.ReadControlFile().get(), first.get()) << "an unchanged copy is parsed once";

  const auto replace = [&](const QByteArray& text) {
    const QString beside = copy + ".new";
    QFile f(beside);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    // std::rename puts the new file in the place of the old one in a single step. QFile::rename
    // would refuse, because the target exists.
    ASSERT_TRUE(std::rename(QFile::encodeName(beside), QFile::encodeName(copy)) == 0);
  };
  // Truncates and refills the existing file, so it stays the same file on disk and only its
  // content and times change. With laterSeconds at 0 the modification time is simply that of the
  // write.
  const auto rewrite = [&](const QByteArray& text, qint64 laterSeconds) {
    QFile f(copy);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite | QIODevice::Truncate));
    f.write(text);
    f.flush();
    if (laterSeconds)
      f.setFileTime(QDateTime::currentDateTime().addSecs(laterSeconds),
                    QFileDevice::FileModificationTime);
  };
  // As on a file system with a coarse clock: the new copy gets the old one's modification time.
  const auto sameTime = [&](const std::function<void()>& change) {
    // Read before the change runs, because afterwards the old time is gone from the disk.
    const QDateTime before = QFileInfo(copy).fileTime(QFileDevice::FileModificationTime);
    change();
    QFile f(copy);
    // Opened without Truncate, so that setting the time leaves the new content and its size alone.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(before, QFileDevice::FileModificationTime));
  };
  struct Change {
    const char* name;
    std::function<void()> apply;
    const char* build;
  } changes[] = {
      {"another file renamed over it, same size", [&] { replace("[update]\nnewbuild=8.0.0.2\n"); },
       "8.0.0.2"},
      {"rewritten in place at another size", [&] { rewrite("[update]\nnewbuild=8.0.0.30\n", 0); },
       "8.0.0.30"},
      {"rewritten in place at the same size, later",
       [&] { rewrite("[update]\nnewbuild=8.0.0.40\n", 100); }, "8.0.0.40"},
      {"deleted and made again, same size and modification time",
       [&] {
         sameTime([&] {
           ASSERT_TRUE(QFile::remove(copy));
           rewrite("[update]\nnewbuild=8.0.0.41\n", 0);
         });
       },
       "8.0.0.41"},
      {"rewritten in place, same size and modification time",
       [&] { sameTime([&] { rewrite("[update]\nnewbuild=8.0.0.42\n", 0); }); }, "8.0.0.42"},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    c.apply();
    EXPECT_EQ(e.ReadControlFile()->ReadString("update", "newbuild", "none"), c.build);
  }
  // A parse already handed out stays as it was; a copy that has gone reads as empty.
  EXPECT_EQ(first->ReadString("update", "newbuild", "none"), "8.0.0.1");
  e.StopConnection();
  EXPECT_EQ(e.ReadControlFile()->ReadString("update", "newbuild", "none"), "none");
}

// Bytes handed to the engine are the control file of the check: every step reads them, a
// later set replaces them, and a fetch replaces them in turn. Nothing is written or fetched.
TEST_F(ControlFileTest, GivenBytesAreTheControlFileUntilTheNextFetch) {
  Engine e;
  e.SetLocalOverallBuild("8.0.0.5");
  struct Given {
    QByteArray text;
    int decision;
    QString build;
    int entries;
    QString lastTarget;
    QString app;
  };
  // The second text counts two files but describes only [file2], so its folder must turn up at
  // index 1. The folders are written once with a backslash and once with a slash; both come out
  // with slashes and one at the end.
  const Given given[] = {
      {"[update]\ndate=01/06/2024\nnewbuild=8.0.0.6\n[files]\ncount=1\n[file1]\nurl=a.zip\n"
       "targetdir={TMP}\\first\n[application]\nappname=first.exe\n",
       13, "8.0.0.6", 1, dir.filePath("work") + "/first/", "first.exe"},
      {"[update]\ndate=01/06/2024\nnewbuild=8.0.0.4\n[files]\ncount=2\n[file2]\nurl=b.zip\n"
       "targetdir={TMP}/second\n[application]\nappname=second.exe\n",
       7, "8.0.0.4", 2, dir.filePath("work") + "/second/", "second.exe"},
  };
  for (const Given& g : given) {
    SCOPED_TRACE(g.build.toStdString());
    // One engine serves both rows, so without this a report from the first would satisfy the
    // checks of the second.
    e.ClearReports();
    ASSERT_EQ(e.UseControlFileBytes(g.text), 0);
    EXPECT_TRUE(e.Has(982));
    EXPECT_FALSE(e.Has(926)) << "nothing is fetched";
    EXPECT_EQ(e.ReadControlFile()->ReadString("update", "newbuild", "none"), g.build);
    EXPECT_EQ(e.AppName(), g.app);
    EXPECT_EQ(e.DoVersionCheck(), g.decision);
    ASSERT_EQ(e.GetFileDetails(), g.entries);
    ASSERT_EQ(e.FileList()->Count(), g.entries);
    EXPECT_EQ(e.FileList()->Items(g.entries - 1)->TargetDir(), g.lastTarget);
    EXPECT_EQ(e.ProcessFileDetails(), 0);
    EXPECT_TRUE(e.ControlFileName().isEmpty());
    EXPECT_TRUE(QDir(dir.filePath("work")).isEmpty()) << "no local copy is written";
  }

  // The fetched text has no application section. The program name therefore has to become empty;
  // keeping "second.exe" from the earlier bytes would mix two control files.
  Serve(e, "[update]\nnewbuild=8.0.0.9\n");
  ASSERT_EQ(e.StartConnection(), 0);
  ASSERT_EQ(e.GetControlFile(), 0);
  EXPECT_EQ(e.ReadControlFile()->ReadString("update", "newbuild", "none"), "8.0.0.9");
  EXPECT_TRUE(e.AppName().isEmpty());
  const QString fetched = e.ControlFileName();
  ASSERT_TRUE(QFileInfo::exists(fetched));

  // Given again, the bytes replace the fetched copy, which goes.
  ASSERT_EQ(e.UseControlFileBytes(given[0].text), 0);
  EXPECT_FALSE(QFileInfo::exists(fetched));
  EXPECT_EQ(e.ReadControlFile()->ReadString("update", "newbuild", "none"), "8.0.0.6");
  // Ending the connection deletes a fetched copy, but given bytes have no file to delete, so they
  // remain readable.
  e.StopConnection();
  EXPECT_EQ(e.ReadControlFile()->ReadString("update", "newbuild", "none"), "8.0.0.6");
}

// What refuses a fetched control file refuses given bytes; refused bytes read as empty.
TEST_F(ControlFileTest, GivenBytesMeetTheChecksOfAFetch) {
  const QString program = dir.filePath("program");
  const QByteArray release = "[update]\nnewbuild=8.0.0.9\n[application]\nappname=q8.exe\n";
  // Result 5 alone does not tell whether values were taken: the rows with reports 980 and 984 read
  // as empty, while a differing signature value gives the same result and leaves everything
  // readable. The report number and the taken flag separate them.
  struct Case {
    const char* name;
    std::function<void(Engine&)> configure;
    QByteArray text;
    int result;
    int report;
    bool taken;  // the values are read and the application section is taken
  };
  // In the row about size, the blanks alone fill the limit, so the release text in front of them
  // puts the total past it. The two rows on target roots differ only in the folder, outside or
  // inside the one permitted.
  const Case cases[] = {
      {"trusted releases only: given bytes carry no signature",
       [](Engine& e) {
         e.SetTrustedKeys({"RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3"});
       },
       release, 5, 980, false},
      {"a folder outside the target roots", [&](Engine& e) { e.SetTargetRoots({program}); },
       release + "[files]\ncount=1\n[file1]\ntargetdir=" + dir.filePath("elsewhere").toUtf8() +
           "\n",
       5, 984, false},
      {"folders inside the target roots", [&](Engine& e) { e.SetTargetRoots({program}); },
       release + "[files]\ncount=1\n[file1]\ntargetdir=" + program.toUtf8() + "/sub\n", 0, 982,
       true},
      {"larger than a fetch takes", [](Engine&) {},
       release + QByteArray(kQVMaxControlFileBytes, ' '), 4, 925, false},
      {"the signature value differs",
       [](Engine& e) {
         e.SetSignatureCheck(true);
         e.SetSignature("https://h/QVUpdate8");
       },
       "[update]\nsignature=https://h/other\nnewbuild=8.0.0.9\n[application]\nappname=q8.exe\n", 5,
       927, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    // Settings come first, because UseControlFileBytes runs its checks at once, before it returns.
    c.configure(e);
    EXPECT_EQ(e.UseControlFileBytes(c.text), c.result);
    EXPECT_TRUE(e.Has(c.report));
    EXPECT_EQ(e.ReadControlFile()->ReadString("update", "newbuild", "none"),
              c.taken ? "8.0.0.9" : "none");
    EXPECT_EQ(e.AppName(), c.taken ? "q8.exe" : "");
    // ReleaseRefused is narrower than a failed call: it holds for a release turned down over its
    // signature or its folders, not for oversized bytes or a differing signature value.
    EXPECT_EQ(e.ReleaseRefused(), c.report == 980 || c.report == 984);
  }
}

// Reads a list whose count exceeds its sections. The repeated [FILE1] names the same section in
// capitals and must not override the first, whose address is the one checked below.
TEST_F(ControlFileTest, FileList) {
  Engine e;
  Serve(e,
        "[files]\ncount=3\n[file1]\nurl={TMP}/pkg1.zip\ntargetdir={TMP}\\Qvane\nnewsize=10\n"
        "newchecksum=$10\nmandatory=yes\npreselect=0\nhidden=1\ncompressed=1\nfilesize=0x20\n"
        "descr=First\\nline\nlocalversion={APP}\\x.dll\n[FILE1]\nurl=ignored\n");
  ASSERT_EQ(e.StartConnection(), 0);
  ASSERT_EQ(e.GetControlFile(), 0);
  // The count decides, not the sections present: [file2] and [file3] do not exist, yet they get
  // entries filled with defaults.
  EXPECT_EQ(e.GetFileDetails(), 3);
  EXPECT_TRUE(e.Has(943));
  ASSERT_EQ(e.FileList()->Count(), 3);
  const TFileDescription* a = e.FileList()->Items(0);
  EXPECT_EQ(a->URL(), dir.filePath("work") + "/pkg1.zip");
  EXPECT_EQ(a->TargetDir(), dir.filePath("work") + "/Qvane/");
  EXPECT_EQ(a->NewSize(), 10);
  // Numbers may be hexadecimal in two notations: $10 is 16, and 0x20 below is 32.
  EXPECT_EQ(a->NewCheckSum(), 16);
  EXPECT_EQ(a->FileSize(), 32);
  // The text says mandatory=yes, but a switch takes a number such as hidden=1; a word reads as
  // false.
  EXPECT_FALSE(a->Mandatory());
  EXPECT_FALSE(a->Preselect());
  EXPECT_TRUE(a->Hidden());
  EXPECT_TRUE(a->Compressed());
  EXPECT_EQ(a->Description(), "First\\nline");  // not converted here
  EXPECT_TRUE(a->LocalVersion().endsWith("/x.dll"));
  const TFileDescription* b = e.FileList()->Items(2);
  EXPECT_TRUE(b->URL().isEmpty());
  // The default checksum is -1 and not 0, which leaves 0 free as a real checksum. A missing size
  // does read as 0, and a missing preselect as true.
  EXPECT_EQ(b->NewCheckSum(), -1);
  EXPECT_EQ(b->NewSize(), 0);
  EXPECT_TRUE(b->Preselect());
  EXPECT_TRUE(b->TargetDir().isEmpty());
  e.StopConnection();

  struct Case {
    QByteArray count;
    int result;
  };
  // A count that is no number reads as 0, and a negative one is returned as it stands. Either way
  // the list stays empty and report 943 is not made, so callers should test for a result above 0,
  // not for one other than 0.
  for (const Case& c : {Case{"0", 0}, Case{"-4", -4}, Case{"many", 0}, Case{"", 0}}) {
    Engine f;
    Serve(f, "[files]\ncount=" + c.count + "\n[file1]\nurl=a\n");
    f.StartConnection();
    ASSERT_EQ(f.GetControlFile(), 0);
    EXPECT_EQ(f.GetFileDetails(), c.result) << c.count.toStdString();
    EXPECT_EQ(f.FileList()->Count(), 0);
    EXPECT_FALSE(f.Has(943));
    f.StopConnection();
  }
}

// Whatever the bytes are, the fetch succeeds and the later steps end in an ordinary decision. No
// row may crash, or build a list as long as its count claims.
TEST_F(ControlFileTest, MalformedFilesGiveDefaultsOrABoundedResult) {
  const QByteArray garbage = [] {
    QByteArray g;
    // A fixed formula gives the same bytes in each run. The factor is odd, so all 256 byte values
    // occur within any 256 steps, zero bytes and line breaks among them; the largest product,
    // about 792 million, fits an int.
    for (int i = 0; i < 100000; ++i) g.append(static_cast<char>((i * 7919) & 0xFF));
    return g;
  }();
  const QByteArray cases[] = {
      garbage,
      "[update]\ndate=" + QByteArray(qsizetype{10} * 1024 * 1024, '9') + "\n",
      QByteArray("\xFF\xFE", 2),
      "[files]\ncount=2147483647\n",
  };
  for (const QByteArray& text : cases) {
    Engine e;
    e.SetLocalOverallBuild("8.0.0.1");
    Serve(e, text);
    ASSERT_EQ(e.StartConnection(), 0);
    ASSERT_EQ(e.GetControlFile(), 0);
    const int check = e.DoVersionCheck();
    EXPECT_TRUE(check == 7 || check == 13) << check;
    // GetFileDetails fills the list, so it has to run before Count; the conditional guarantees
    // that order. A count of 2147483647 may leave at most 10000 entries.
    EXPECT_LE(e.GetFileDetails() > 0 ? e.FileList()->Count() : 0, 10000);
    e.StopConnection();
  }
}

// Runs one control file per row against a local build or a reference file. In these rows the
// result is 13 for a newer build, 6 for a newer date alone, 8 for unconditional, 9 for size, 10
// for checksum and 7 for no update.
TEST_F(ControlFileTest, VersionDecisions) {
  // The content is twelve characters long, which the two size rows depend on: newsize=12 matches
  // and newsize=99 does not.
  const QString reference = File("Quorvane8.exe", "twelve bytes");
  const QByteArray ref = reference.toUtf8();
  struct Case {
    const char* name;
    QByteArray update;
    QString localBuild;
    int expected;
    int report;  // a report the outcome must carry (0: none asked for)
  };
  const Case cases[] = {
      {"newer build", "date=01/06/2024\nnewbuild=8.0.0.2", "8.0.0.1", 13, 931},
      {"same build, stored date newer", "date=01/06/2024\nnewbuild=8.0.0.1\nlocalversion=" + ref,
       "8.0.0.1", 7, 930},
      // Builds compare as four numbers, never as texts.
      {"8.0.0.10 over 8.0.0.9", "date=01/06/2024\nnewbuild=8.0.0.10\nlocalversion=" + ref,
       "8.0.0.9", 13, 931},
      {"8.0.0.100 over 8.0.0.99", "date=01/06/2024\nnewbuild=8.0.0.100\nlocalversion=" + ref,
       "8.0.0.99", 13, 931},
      {"older build with a newer date", "date=01/06/2099\nnewbuild=8.0.0.99", "8.0.0.100", 7, 930},
      {"equal builds, leading zero", "date=01/06/2024\nnewbuild=8.0.0.010\nlocalversion=" + ref,
       "8.0.0.10", 7, 930},
      {"builds that are no numbers compare as texts", "date=01/06/2024\nnewbuild=8.0.b", "8.0.a",
       13, 931},
      {"newer by date only", "date=01/06/2099\nnewbuild=8.0.0.1", "8.0.0.1", 6, 929},
      // Of a repeated [update] section the first counts, whole; the repeat is ignored.
      {"repeated section saying newer",
       "date=01/06/2024\nnewbuild=8.0.0.1\nlocalversion=" + ref +
           "\n[update]\nnewbuild=8.0.0.9\ndate=01/06/2099",
       "8.0.0.1", 7, 930},
      {"repeated section saying the same",
       "date=01/06/2024\nnewbuild=8.0.0.9\n[update]\nnewbuild=8.0.0.1", "8.0.0.1", 13, 931},
      {"unconditional", "unconditional=0", "8.0.0.1", 8, 0},
      {"reference size differs", "newsize=99\nlocalversion=" + ref, "", 9, 932},
      {"reference size equal", "newsize=12\nlocalversion=" + ref, "", 7, 930},
      {"reference checksum", "newchecksum=1\nlocalversion=" + ref, "", 10, 931},
      {"reference version of a file without one", "newversion=1.0\nlocalversion=" + ref, "", 7,
       933},
      {"nothing to compare", "descr=a\\nb", "", 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(dir.filePath("work/QVUpdate8.inf"));
    // The reference file is older than 2099 and newer than 2024 for the date tests.
    QFile f(reference);
    // ReadWrite without Truncate keeps the twelve bytes; only the time is set.
    f.open(QIODevice::ReadWrite);
    f.setFileTime(QDateTime(QDate(2025, 1, 1), QTime(0, 0)), QFileDevice::FileModificationTime);
    f.close();
    Engine e;
    e.SetLocalOverallBuild(c.localBuild);
    // The row's text goes in below [update], which is why a row can also open a second section of
    // that name.
    Serve(e, "[update]\n" + c.update + "\n");
    ASSERT_EQ(e.StartConnection(), 0);
    ASSERT_EQ(e.GetControlFile(), 0);
    EXPECT_EQ(e.DoVersionCheck(), c.expected);
    if (c.report) {
      EXPECT_TRUE(e.Has(c.report));
    }
    e.StopConnection();
  }
}

// The values DoVersionCheck leaves for the application: the description, both dates, the
// version texts of the reference file, and the new date as the 929 report's text.
TEST_F(ControlFileTest, VersionCheckFillsInTheReleaseValues) {
  Engine e;
  e.SetLocalOverallBuild("8.0.0.1");
  Serve(e, "[update]\ndescr=line one\\nline two\ndate=01/06/2099\nnewbuild=8.0.0.1\n");
  ASSERT_EQ(e.StartConnection(), 0);
  ASSERT_EQ(e.GetControlFile(), 0);
  // The builds are equal and the date lies in 2099, so the date alone decides. That is the path
  // which makes report 929, examined below.
  ASSERT_EQ(e.DoVersionCheck(), 6);
  // Start and end are compared separately, so the test does not depend on which character replaces
  // the break.
  EXPECT_TRUE(e.UpdateDescription().startsWith("line one")) << e.UpdateDescription().toStdString();
  EXPECT_TRUE(e.UpdateDescription().endsWith("line two")) << e.UpdateDescription().toStdString();
  EXPECT_FALSE(e.UpdateDescription().contains("\\n"));
  EXPECT_GT(e.NewVersionDate(), e.CurVersionDate());
  const auto newer = e.Find(929);
  ASSERT_TRUE(newer);
  EXPECT_EQ(newer->text,
            QLocale::system().toString(e.NewVersionDate().Date(), QLocale::ShortFormat));
  e.StopConnection();

  const QString reference = File("Quorvane8.exe", "twelve bytes");
  Engine v;
  Serve(v, "[update]\nnewversion=1.0\nlocalversion=" + reference.toUtf8() + "\n");
  ASSERT_EQ(v.StartConnection(), 0);
  ASSERT_EQ(v.GetControlFile(), 0);
  // The decision is not looked at here; the call is needed because it fills in the two version
  // texts.
  v.DoVersionCheck();
  EXPECT_EQ(v.NewVersionInfo(), "1.0");
  // The reference file carries no version information, so its path stands in the place of a
  // version.
  EXPECT_EQ(v.CurVersionInfo(), reference);
  v.StopConnection();
}

// A control-file address stored by an earlier run wins over the configured one.
TEST_F(ControlFileTest, StoredAddressWinsOverTheConfiguredOne) {
  // Key, section and the save switch are set before URLPut, since they say where and whether the
  // address is stored. The first query, made with nothing stored yet, shows that the configured
  // address is used until then.
  Engine e;
  e.LastURLEntry()->SetKey("Software/Quorvane/Update");
  e.LastURLEntry()->SetSection("Last");
  e.LastURLEntry()->SetSave(true);
  e.SetURL(dir.filePath("configured.inf"));
  EXPECT_EQ(e.GetControlFileURL(), dir.filePath("configured.inf"));
  e.URLPut(dir.filePath("stored.inf"));
  EXPECT_EQ(e.GetControlFileURL(), dir.filePath("stored.inf"));
}

// The build is newer, which would give 13 on its own. With a handler and a [custom] section, an
// approval gives 12 and a veto gives 7.
TEST_F(ControlFileTest, CustomValidationHasTheLastWord) {
  for (const bool veto : {false, true}) {
    Engine e;
    e.SetLocalOverallBuild("8.0.0.1");
    Serve(
        e,
        "[update]\ndate=01/06/2024\nnewbuild=8.0.0.2\n[custom]\nvalidatemsg=m\nvalidateparam=p\n");
    QString seen;
    // Starts as false, so finding it true afterwards proves both that the handler ran and that it
    // was offered an approval to withdraw.
    bool startedAs = false;
    e.SetOnCustomValidate([&](TObject*, const QString& msg, const QString& param, bool& allow) {
      seen = msg + param;
      startedAs = allow;
      if (veto) allow = false;
    });
    ASSERT_EQ(e.StartConnection(), 0);
    ASSERT_EQ(e.GetControlFile(), 0);
    EXPECT_EQ(e.DoVersionCheck(), veto ? 7 : 12);
    EXPECT_EQ(seen, "mp");
    EXPECT_TRUE(startedAs);
    e.StopConnection();
  }
}

// NewVersionAvailable does the whole check in one call, with no StartConnection or GetControlFile
// before it, and leaves no local copy behind.
TEST_F(ControlFileTest, QuickCheckFromAFolder) {
  struct Case {
    QByteArray text;
    int expected;
  };
  const QString have = File("have.bin", "12345");
  // The result mixes codes and counts: 2000 for a newer build, 0 for nothing to do, otherwise the
  // number of files needed, 3 in the fourth row. The last row gives 0 because have.bin already has
  // the five bytes that newsize asks for. A newer date alone gives -1, the same value as the
  // absent file further down, so -1 does not say which of the two occurred.
  const Case cases[] = {
      {"[update]\ndate=01/06/2024\nnewbuild=8.0.0.2\n", 2000},
      {"[update]\ndate=01/01/1970\nnewbuild=8.0.0.1\n", 0},
      {"[update]\ndate=01/06/2099\nnewbuild=8.0.0.1\n", -1},
      {"[update]\nunconditional=1\n[files]\ncount=3\n[file1]\nurl=a\n[file2]\nurl=b\n[file3]\nurl="
       "c\n",
       3},
      {"[update]\nunconditional=1\n[files]\ncount=1\n[file1]\nurl=a\nlocalversion=" +
           have.toUtf8() + "\nnewsize=5\n",
       0},
  };
  for (const Case& c : cases) {
    Engine e;
    e.SetLocalOverallBuild("8.0.0.1");
    Serve(e, c.text);
    EXPECT_EQ(e.NewVersionAvailable(false), c.expected) << c.text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("work/QVUpdate8.inf")));
  }
  Engine gone;
  gone.SetURL(dir.filePath("absent.inf"));
  EXPECT_EQ(gone.NewVersionAvailable(false), -1);
}

// Seven entries go through ProcessFileDetails and three remain, in their original order. The dates
// are set around fresh.dll, which is from June 2024: January 2024 is older and January 2025 newer.
TEST_F(ControlFileTest, SelectionTests) {
  const QString fresh = File("fresh.dll", "x", QDateTime(QDate(2024, 6, 1), QTime(12, 0)));
  const QString sized = File("sized.dll", "12345");
  Engine e;
  e.SetVersionCheck(vcUpdateOnly);
  auto add = [&](const QString& url, const QString& local, const QString& date,
                 const QString& version, int size, const QString& custom = {}) {
    TFileDescription* d = e.FileList()->Add();
    d->SetURL(url);
    d->SetLocalVersion(local);
    d->SetNewDate(date);
    d->SetNewVersion(version);
    d->SetNewSize(size);
    // Marks the checksum as not given; any other value would be compared with the local file.
    d->SetNewCheckSum(-1);
    d->SetNewCustomVer(custom);
    d->SetDescription(url);
  };
  add("http://h/older-release.zip", fresh, "01/01/2024", "", 0);  // local newer: removed
  add("http://h/newer-release.zip", fresh, "01/01/2025", "", 0);  // kept, no content test
  add("http://h/missing-dated.zip", dir.filePath("no.dll"), "01/01/2025", "9.9", 0);  // kept
  add("http://h/missing-versioned.zip", dir.filePath("no.dll"), "", "9.9", 0);  // removed, 930
  add("http://h/same-size.zip", sized, "", "", 5);                              // removed, 930
  add("http://h/no-test-data.zip", "", "", "", 0);                              // kept
  add("http://h/vetoed.zip", sized, "", "", 6, "2.0");  // removed by handler
  int versionChecks = 0;
  // Only the entry with a custom version reaches this handler, hence the count of 1. Its size of 6
  // differs from the five bytes on disk, so it would have stayed in the list without the handler's
  // no.
  e.SetOnFileVersionCheck([&](TObject*, const QString& nv, const QString&, bool& isNew) {
    ++versionChecks;
    isNew = nv != "2.0";
  });
  EXPECT_EQ(e.ProcessFileDetails(), 0);
  QStringList kept;
  for (int i = 0; i < e.FileList()->Count(); ++i) kept << e.FileList()->Items(i)->URL();
  EXPECT_EQ(kept, (QStringList{"http://h/newer-release.zip", "http://h/missing-dated.zip",
                               "http://h/no-test-data.zip"}));
  EXPECT_EQ(versionChecks, 1);
  int removedReports = 0;
  for (const qvtest::TRecordedReport& r : e.reports) {
    if (r.code == 930) {
      ++removedReports;
      EXPECT_TRUE(r.text.endsWith(" removed from update list"));
    }
  }
  // Four entries are removed but only two make report 930: the one dropped for its older date and
  // the one dropped by the handler go without it. Report 971 is made once for every entry, kept or
  // not.
  EXPECT_EQ(removedReports, 2);
  EXPECT_EQ(e.Count(971), 7);
  EXPECT_TRUE(e.reports.front().text.contains("http://h/older-release.zip[" + fresh +
                                              ",nv=,nd=01/01/2024,ns=0,nc=-1]"))
      << e.reports.front().text.toStdString();

  // With addresses hidden, the report keeps only the last part of the address, so server and
  // folder stay out of the log.
  Engine hidden;
  hidden.SetHideURLInLogFile(true);
  hidden.FileList()->Add()->SetURL("http://h/dir/pkg.zip");
  hidden.ProcessFileDetails();
  EXPECT_TRUE(hidden.reports.front().text.startsWith("pkg.zip["))
      << hidden.reports.front().text.toStdString();
}

// The handler gets one text per entry, and emptying a text deselects its entry unless that is
// mandatory. The result is -1 when nothing remains, also when the list was empty from the start.
TEST_F(ControlFileTest, HostDeselection) {
  struct Case {
    std::vector<bool> mandatory;
    std::function<void(QStringList&)> edit;
    QStringList kept;
    int result;
  };
  const Case cases[] = {
      {{false, false, true},
       [](QStringList& l) {
         l[0].clear();
         l[2].clear();
       },
       {"b", "c"},
       0},
      {{false, true, false},
       [](QStringList& l) {
         for (auto& s : l) s.clear();
       },
       {"b"},
       0},
      {{false, false},
       [](QStringList& l) {
         for (auto& s : l) s.clear();
       },
       {},
       -1},
      {{false, false}, [](QStringList&) {}, {"a", "b"}, 0},
      // Deleting a text shifts the pairing: "a" meets the emptied "b", "c" meets no text.
      {{false, false, false},
       [](QStringList& l) {
         // From a, b, c this leaves an empty text and "c". By position, a meets the empty text and
         // goes, b meets "c" and stays, and c, having no partner, stays too.
         l.removeFirst();
         l[0].clear();
       },
       {"b", "c"},
       0},
      {{}, [](QStringList&) {}, {}, -1},
  };
  for (const Case& c : cases) {
    Engine e;
    for (size_t i = 0; i < c.mandatory.size(); ++i) {
      TFileDescription* d = e.FileList()->Add();
      // Names the entries a, b, c by position, so the kept list shows which ones survived.
      d->SetDescription(QString(QChar('a' + static_cast<int>(i))));
      d->SetMandatory(c.mandatory[i]);
      d->SetNewCheckSum(-1);
    }
    bool fired = false;
    e.SetOnGetFileList([&](TObject*, QStringList& list) {
      fired = true;
      c.edit(list);
    });
    EXPECT_EQ(e.ProcessFileDetails(), c.result);
    // Holds for the row without entries as well: the handler is called even with an empty list.
    EXPECT_TRUE(fired);
    QStringList kept;
    for (int i = 0; i < e.FileList()->Count(); ++i) kept << e.FileList()->Items(i)->Description();
    EXPECT_EQ(kept, c.kept);
  }
}

// ConsentToDownload takes the mode by reference and may change it, so a caller has to pass the
// same variable for all files of one run.
TEST(Consent, RulesBeforeEachDownload) {
  qvtest::TScriptedDialogs dialogs;
  // Declared after the dialogs it points to, so it is destroyed before them.
  qvtest::TDialogsInstalled installed(&dialogs);
  TQV_WebUpdater e;
  TFileDescription entry;
  entry.SetURL("https://h/dist/core.zip");
  using C = TQV_WebUpdater::TQVConsent;

  TQVUpdateUpdate mode = wuuSilent;
  EXPECT_EQ(e.ConsentToDownload(entry, mode), C::Fetch);
  EXPECT_TRUE(dialogs.boxes.empty());

  mode = wuuPromptAll;
  // The answers are used up in order. Under wuuPromptAll a No skips one file and the mode stays,
  // so the next file is asked about again.
  dialogs.answers = {TQVDialogs::Answer::Yes, TQVDialogs::Answer::No};
  EXPECT_EQ(e.ConsentToDownload(entry, mode), C::Fetch);
  EXPECT_EQ(e.ConsentToDownload(entry, mode), C::Skip);
  EXPECT_EQ(mode, wuuPromptAll);
  ASSERT_EQ(dialogs.boxes.size(), 2u);
  EXPECT_TRUE(dialogs.boxes[0].text.endsWith("core.zip"));

  dialogs.boxes.clear();
  mode = wuuPromptOnce;
  // One answer is scripted for two files: a Yes under wuuPromptOnce turns the caller's mode to
  // silent, so the second file opens no box and the count below stays at 1.
  dialogs.answers = {TQVDialogs::Answer::Yes};
  EXPECT_EQ(e.ConsentToDownload(entry, mode), C::Fetch);
  EXPECT_EQ(mode, wuuSilent);
  EXPECT_EQ(e.ConsentToDownload(entry, mode), C::Fetch);
  EXPECT_EQ(dialogs.boxes.size(), 1u);

  mode = wuuPromptOnce;
  dialogs.answers = {TQVDialogs::Answer::No};
  // A No to the single question ends the whole run instead of skipping one file.
  EXPECT_EQ(e.ConsentToDownload(entry, mode), C::EndLoop);
  EXPECT_EQ(e.UpdateUpdate(), wuuPromptOnce);  // the setting itself never changes
}

}  // namespace
