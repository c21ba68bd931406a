// Extraction of downloaded archives: the extension table and entry rules, and whole archives,
// made here with libzip or the zip command, extracted into a scratch tree whose every file is
// checked afterwards, so that a file written in the wrong place or left half-written shows.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <zip.h>

#include <sys/stat.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/fixture_util.h"
#include "front_end/download_extraction.h"

namespace {

// These two are passed to the extraction as the DLL to leave out and as the updater's own name.
// The latter is given outright because the default is the file name of the running program, which
// here is the test.
const QString kOccasional = QStringLiteral("qv8occasional.dll");
const QString kUpdater = QStringLiteral("QVUpdate.exe");

// ---- The rules ---------------------------------------------------------------------------------

enum class Dest { docs, app, none };

// The rows follow the index. 17 is the answer for whatever is not listed, as the next test shows
// with malformed extensions. .zip and .res have an index of their own yet belong to neither set,
// so such entries have no folder to go to.
TEST(ExtensionTable, IndexAndDestinationOfEveryExtension) {
  struct Case {
    const char* ext;
    unsigned index;
    Dest dest;
  };
  const Case cases[] = {
      {".exe", 0, Dest::app},   {".dll", 1, Dest::app},   {".bpl", 2, Dest::app},
      {".dat", 3, Dest::docs},  {".zip", 4, Dest::none},  {".hlp", 5, Dest::docs},
      {".cnt", 6, Dest::docs},  {".pdf", 7, Dest::docs},  {".ini", 8, Dest::docs},
      {".txt", 9, Dest::docs},  {".stp", 10, Dest::docs}, {".xml", 11, Dest::docs},
      {".tag", 12, Dest::docs}, {".rtf", 13, Dest::docs}, {".chm", 14, Dest::docs},
      {".els", 15, Dest::docs}, {".res", 16, Dest::none}, {".doc", 17, Dest::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    EXPECT_EQ(ExtensionIndex(QString::fromLatin1(c.ext)), c.index);
    const bool docs = InExtensionSet(SettingsDataExtensions, c.index);
    const bool app = InExtensionSet(ProgramExtensions, c.index);
    EXPECT_FALSE(docs && app);
    EXPECT_EQ(docs ? Dest::docs : app ? Dest::app : Dest::none, c.dest);
  }
  // Shifting a 32-bit value by 32 is undefined in C++, so an index past the last bit has to be
  // answered with false even when every bit is set.
  EXPECT_FALSE(InExtensionSet(0xFFFFFFFFu, 32));
}

TEST(ExtensionTable, OnlyAsciiCaseIsIgnoredAndNothingIsTrimmed) {
  const std::pair<QString, unsigned> cases[] = {
      {QStringLiteral(".EXE"), 0},
      {QStringLiteral(".DaT"), 3},
      {QStringLiteral(".RES"), 16},
      {QStringLiteral("exe"), 17},    // no dot
      {QStringLiteral(".txt "), 17},  // blank after
      {QStringLiteral(" .txt"), 17},  // blank before
      {QStringLiteral(""), 17},
      {QStringLiteral("."), 17},
      {QStringLiteral(".exe.bak"), 17},
      {QStringLiteral(".\u017Ftp"), 17},  // long s, which Unicode case folding turns into "s"
      {QStringLiteral(".\u0130ni"), 17},  // dotted capital I
  };
  for (const auto& [ext, index] : cases) {
    SCOPED_TRACE(ext.toStdString());
    EXPECT_EQ(ExtensionIndex(ext), index);
  }
}

TEST(EntryNames, BareNameAndExtension) {
  // Both separators count, whichever comes last: a/b\c.dat and a\b/c.dat both give c.dat. A name
  // that ends in a separator has nothing after it and gives an empty name.
  const std::pair<QString, QString> bare[] = {
      {QStringLiteral("a.txt"), QStringLiteral("a.txt")},
      {QStringLiteral("dir/a.txt"), QStringLiteral("a.txt")},
      {QStringLiteral("dir\\a.txt"), QStringLiteral("a.txt")},
      {QStringLiteral("a/b\\c.dat"), QStringLiteral("c.dat")},
      {QStringLiteral("a\\b/c.dat"), QStringLiteral("c.dat")},
      {QStringLiteral("docs/"), QString()},
      {QString(), QString()},
  };
  for (const auto& [stored, expected] : bare)
    EXPECT_EQ(BareEntryName(stored), expected) << stored.toStdString();

  // The extension starts at the last dot and includes it, so a.b.dat gives .dat and a final dot
  // gives just the dot. A trailing blank stays part of the extension, and a name without a dot
  // gives an empty string.
  const std::pair<QString, QString> ext[] = {
      {QStringLiteral("a.txt"), QStringLiteral(".txt")},
      {QStringLiteral("a.b.dat"), QStringLiteral(".dat")},
      {QStringLiteral(".txt"), QStringLiteral(".txt")},
      {QStringLiteral("a.txt "), QStringLiteral(".txt ")},
      {QStringLiteral("a."), QStringLiteral(".")},
      {QStringLiteral("README"), QString()},
  };
  for (const auto& [name, expected] : ext)
    EXPECT_EQ(EntryExtension(name), expected) << name.toStdString();
}

// eaPlace does not yet mean that the entry is written. "setup.ini " gets it here, but its
// extension, with the blank, is not in the table, so an extraction leaves the entry in the
// archive.
TEST(ClassifyEntry, RulesInOrder) {
  const std::pair<const char16_t*, EntryAction> cases[] = {
      {u"setup.ini", eaSkip},
      {u"SETUP.INI", eaSkip},
      {u"qvupdate.ini", eaSkip},  // the .ini rule comes before the updater's name
      {u"qv8occasional.dll", eaSkip},
      {u"QV8Occasional.DLL", eaSkip},
      {u"qv8occa\u017Fional.dll", eaPlace},  // not an ASCII case variant
      {u"qv8tools.dll", eaPlace},
      {u"QVUpdate.exe", eaTempFolder},
      {u"qvupdate.EXE", eaTempFolder},
      {u"QVUpdate.exe.old", eaPlace},
      {u"Words.DAT", eaPlace},
      {u"setup.ini ", eaPlace},
  };
  for (const auto& [name, action] : cases) {
    const QString n = QString::fromUtf16(name);
    SCOPED_TRACE(n.toStdString());
    EXPECT_EQ(ClassifyEntry(n, kOccasional, kUpdater), action);
  }
  // Empty names match nothing, not the empty entry name.
  EXPECT_EQ(ClassifyEntry(QString(), QString(), QString()), eaPlace);
}

// Leaving out the last argument makes the running program's file name the updater's. The literals
// are therefore the name of this test's executable, and both have to follow if it is built under
// another name.
TEST(ClassifyEntry, DefaultsToTheRunningProgramsOwnName) {
  EXPECT_EQ(RunningUpdaterFileName(), QStringLiteral("test_extraction"));
  EXPECT_EQ(ClassifyEntry(QStringLiteral("TEST_Extraction"), kOccasional), eaTempFolder);
}

// A name is refused for a path part that is exactly two dots, for a leading separator of either
// kind and for a drive letter with a colon. The second list holds the near misses: dots inside a
// longer part, a part of three dots, a digit before the colon and a plain trailing separator.
TEST(UnsafeEntryReason, NamesThatCouldLeaveTheFolder) {
  const char* unsafe[] = {"../x.txt", "a/../../x.txt", "..\\x.txt",      "a\\..",   "..",
                          "/abs.txt", "\\abs.txt",     "//server/x.txt", "C:x.txt", "c:\\x.txt"};
  for (const char* n : unsafe)
    EXPECT_FALSE(UnsafeEntryReason(QString::fromLatin1(n)).isEmpty()) << n;
  const char* safe[] = {"x.txt", "dir/x.txt", "a..b.txt", "..txt", ".../x.txt", "1:x.txt", "dir/"};
  for (const char* n : safe) EXPECT_EQ(UnsafeEntryReason(QString::fromLatin1(n)), QString()) << n;
}

// ---- Archives ----------------------------------------------------------------------------------

using Files = std::map<QString, QByteArray>;

struct Entry {
  std::string name;
  QByteArray data;
  bool folder = false;
};

Entry Dir(std::string name) {
  return {std::move(name), {}, true};
}

// Writes a zip archive with libzip, which stores names exactly as given (".." and all).
void MakeZip(const QString& path, const std::vector<Entry>& entries, bool store = false) {
  int err = 0;
  // An archive already at the path is discarded, a missing one is made. An ASSERT that fails
  // leaves only this function, which has to return void for it; the calling test goes on with its
  // next statement.
  zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr) << "zip_open " << err;
  for (const Entry& e : entries) {
    if (e.folder) {
      ASSERT_GE(zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8), 0) << zip_strerror(za);
      continue;
    }
    // libzip keeps the pointer and reads the data when the archive is closed, so entries must stay
    // alive until zip_close. The final 0 says that freeing the buffer is not libzip's job.
    zip_source_t* src = zip_source_buffer(za, e.data.constData(), e.data.size(), 0);
    ASSERT_NE(src, nullptr);
    const zip_int64_t i = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(i, 0) << e.name << ": " << zip_strerror(za);
    if (store) zip_set_file_compression(za, i, ZIP_CM_STORE, 0);
  }
  ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
}

// A scratch tree: root/docs and root/app exist, archives go to root/in.
class Extraction : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    root_ = dir_.path();
    docs_ = root_ + "/docs";
    app_ = root_ + "/app/";  // one folder with a trailing separator, one without
    ASSERT_TRUE(QDir().mkpath(docs_) && QDir().mkpath(app_) && QDir().mkpath(root_ + "/in"));
  }

  QString Archive(const std::vector<Entry>& entries, bool store = false) {
    const QString path = root_ + QStringLiteral("/in/a%1.zip").arg(++archives_);
    MakeZip(path, entries, store);
    return path;
  }

  // Takes docs_ and app_ as they are at the call, so a test can point them elsewhere after SetUp.
  // No event callback is given, and a failed extraction reaches the test as EQVExtractionError.
  int Extract(const QString& archive, TExtractionReport* report = nullptr) {
    return ExtractDownloadedArchive(archive, docs_, app_, kOccasional, {}, report, kUpdater);
  }

  // Every file below root (archives left out), relative path to contents.
  Files Listing() const {
    Files files;
    // Hidden and System bring in dotted names and broken links, so a temporary file left behind
    // shows up. The map sorts by path, so comparisons do not depend on the order of the walk.
    QDirIterator it(root_, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString p = it.next();
      const QString rel = QDir(root_).relativeFilePath(p);
      if (!rel.startsWith(QStringLiteral("in/"))) files[rel] = fixture::readFile(p);
    }
    return files;
  }

  QTemporaryDir dir_;
  QString root_, docs_, app_;
  int archives_ = 0;
};

TEST_F(Extraction, PlacesEachEntryByItsNameAndCountsWhatItWrote) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    // Files written, not entries seen. Refused, skipped and empty entries do not add to it: of the
    // six names in the last case only ok.txt counts, and the refusals before it do not stop it.
    int count;
    Files tree;
  };
  const std::vector<Case> cases = {
      {"a capital extension finds its folder and keeps its name",
       {{"Words.DAT", "w"}, {"Prog.EXE", "p"}},
       2,
       {{"docs/Words.DAT", "w"}, {"app/Prog.EXE", "p"}}},
      {".ini in any case is never written",
       {{"setup.ini", "1"}, {"SETUP.INI", "2"}, {"dir/Conf.Ini", "3"}},
       0,
       {}},
      {"the occasional DLL in any case is skipped, another DLL is placed",
       {{"qv8occasional.dll", "a"}, {"QV8Occasional.DLL", "b"}, {"qv8tools.dll", "c"}},
       1,
       {{"app/qv8tools.dll", "c"}}},
      {"the running updater's own name goes to temp, made when missing",
       {{"qvupdate.EXE", "new updater"}},
       1,
       {{"app/temp/qvupdate.EXE", "new updater"}}},
      {"zip, res, unknown and missing extensions stay in the archive",
       {{"inner.zip", "z"},
        {"strings.res", "r"},
        {"read.me.doc", "d"},
        {"README", "n"},
        {"odd.", "o"}},
       0,
       {}},
      {"folder entries are passed over", {Dir("docs/"), Dir("docs/sub/")}, 0, {}},
      {"zero-byte entries are neither written nor counted, and make no temp folder",
       {{"empty.txt", ""}, {"QVUpdate.exe", ""}},
       0,
       {}},
      {"an extension ending in a blank is not .txt", {{"notes.txt ", "n"}}, 0, {}},
      {"one .exe, one .ini and one .res give 1",
       {{"prog.exe", "x"}, {"prog.ini", "i"}, {"prog.res", "r"}},
       1,
       {{"app/prog.exe", "x"}}},
      {"entries inside folders are written under their bare names",
       {{"help/manual.pdf", "m"}, {"bin\\tool.bpl", "t"}},
       2,
       {{"docs/manual.pdf", "m"}, {"app/tool.bpl", "t"}}},
      {"two entries with one bare name: the first is written and counted once",
       {{"a/x.txt", "first"}, {"b/x.txt", "second"}},
       1,
       {{"docs/x.txt", "first"}}},
      {"names that climb out, are absolute or carry a drive are refused",
       {{"../evil.txt", "e"},
        {"a/../../up.dll", "u"},
        {"..\\win.exe", "w"},
        {"/abs.txt", "a"},
        {"C:drive.txt", "c"},
        {"ok.txt", "ok"}},
       1,
       {{"docs/ok.txt", "ok"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh tree per case: what one case wrote must not hide what another one did.
    QDir(docs_).removeRecursively();
    QDir(app_).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(docs_) && QDir().mkpath(app_));
    const QString archive = Archive(c.entries);
    EXPECT_EQ(Extract(archive), c.count);
    EXPECT_EQ(Listing(), c.tree);
  }
}

TEST_F(Extraction, EntriesAcrossTheArchiveReadBlocksComeOutWhole) {
  // The archive is read in blocks of 256 KiB: entries that begin, end or lie inside a block
  // boundary, stored and deflated, small reads served from a block and large ones past it.
  const qsizetype block = qsizetype{256} * 1024;
  QByteArray random(3 * block + 4321, Qt::Uninitialized);
  for (qsizetype i = 0; i < random.size(); ++i)
    random[i] = static_cast<char>((i * 2654435761u) >> 13 ^ i);
  QByteArray text;
  while (text.size() < 2 * block) text += "line " + QByteArray::number(text.size()) + " of words\n";
  for (const bool store : {true, false}) {
    SCOPED_TRACE(store ? "stored" : "deflated");
    // Sizes are set against the block of 262144 bytes. When stored, a.dat has 262127 bytes behind
    // a local header of at least 30 + 5, so its data ends at 262162 or later, past the first
    // boundary. c.dat has 262145 bytes and crosses a boundary wherever it starts; it is cut from
    // offset 5 so that it differs from a.dat and a mix-up shows.
    const Files expected = {{"docs/a.dat", random.left(block - 17)},
                            {"docs/b.dat", "b"},
                            {"docs/c.dat", random.mid(5, block + 1)},
                            {"docs/d.dat", text},
                            {"docs/e.dat", random}};
    std::vector<Entry> entries;
    // mid(5) takes off "docs/", so the entries have bare names and the extension alone has to
    // bring them to the folder.
    for (const auto& [name, data] : expected) entries.push_back({name.mid(5).toStdString(), data});
    EXPECT_EQ(Extract(Archive(entries, store)), 5);
    EXPECT_EQ(Listing(), expected);
  }
}

TEST_F(Extraction, ReportsWrittenAndRefusedEntries) {
  TExtractionReport report;
  const QString archive = Archive({{"../evil.txt", "e"}, {"Prog.exe", "p"}, {"/etc/x.dll", "x"}});
  EXPECT_EQ(Extract(archive, &report), 1);
  EXPECT_EQ(report.written, QStringList{app_ + "Prog.exe"});
  ASSERT_EQ(report.refused.size(), 2u);
  // Refusals come in archive order and carry the name as stored, with its folders, not the bare
  // one.
  EXPECT_EQ(report.refused[0].storedName, QStringLiteral("../evil.txt"));
  EXPECT_TRUE(report.refused[0].reason.contains(QStringLiteral("..")));
  EXPECT_EQ(report.refused[1].storedName, QStringLiteral("/etc/x.dll"));
  EXPECT_TRUE(report.refused[1].reason.contains(QStringLiteral("absolute")));
}

// Names that libzip cannot make on purpose: written under stand-ins of the same length, then
// patched in the local and the central headers alike.
void PatchBytes(const QString& path, const QByteArray& from, const QByteArray& to) {
  // The length must stay the same, since the archive holds offsets and name lengths that a shift
  // would falsify. The count of 2 makes sure that only the two headers hold the text: a further
  // match in another name or in the data would be changed as well. An entry's CRC covers its data,
  // not its name, so it still matches after the patch.
  ASSERT_EQ(from.size(), to.size());
  QByteArray data = fixture::readFile(path);
  ASSERT_EQ(data.count(from), 2) << from.toStdString();
  data.replace(from, to);
  fixture::writeFile(path, data);
}

TEST_F(Extraction, RefusesNamesWithANulAndRepeatedNames) {
  const QString archive = Archive(
      {{"aaa.txtXevil.dat", "nul"}, {"dupA.txt", "one"}, {"dupB.txt", "two"}, {"ok.dat", "ok"}});
  // The length 8 is given because a conversion from a plain string literal would stop at the NUL.
  // Read as a C string the name is now aaa.txt, an allowed one, while the stored name goes on to
  // evil.dat.
  PatchBytes(archive, "aaa.txtX", QByteArray("aaa.txt\0", 8));
  PatchBytes(archive, "dupB.txt", "dupA.txt");
  TExtractionReport report;
  EXPECT_EQ(Extract(archive, &report), 2);
  EXPECT_EQ(Listing(), (Files{{"docs/dupA.txt", "one"}, {"docs/ok.dat", "ok"}}));
  ASSERT_EQ(report.refused.size(), 2u);
  EXPECT_TRUE(report.refused[0].reason.contains(QStringLiteral("NUL")));
  EXPECT_EQ(report.refused[1].storedName, QStringLiteral("dupA.txt"));
  EXPECT_TRUE(report.refused[1].reason.contains(QStringLiteral("same name")));
  EXPECT_EQ(report.written, (QStringList{docs_ + "/dupA.txt", docs_ + "/ok.dat"}));
}

TEST_F(Extraction, ReplacesExistingFilesWithoutWritingThroughLinks) {
  fixture::writeFile(docs_ + "/Words.dat", "old words");
  fixture::writeFile(app_ + "prog.exe", "old program");
  // 0750 differs from the 0755 that a new program gets, so kept permissions can be told from fresh
  // ones.
  ASSERT_EQ(::chmod(QFile::encodeName(app_ + "prog.exe").constData(), 0750), 0);
  fixture::writeFile(root_ + "/victim.txt", "outside");
  ASSERT_TRUE(QFile::link(root_ + "/victim.txt", docs_ + "/link.txt"));

  const QString archive =
      Archive({{"Words.dat", "new words"}, {"prog.exe", "new program"}, {"link.txt", "via link"}});
  // The link counts as an ordinary write: it is replaced by a regular file, and the file it
  // pointed to keeps its content.
  EXPECT_EQ(Extract(archive), 3);

  EXPECT_EQ(fixture::readFile(docs_ + "/Words.dat"), "new words");
  EXPECT_EQ(fixture::readFile(app_ + "prog.exe"), "new program");
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(app_ + "prog.exe").constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u) << "a replaced program keeps its permissions";
  ::umask(022);
  // With the umask at 022 the modes are fixed: 0777 without 022 is 0755 for a program, and 0666
  // without 022 is 0644 for a text.
  const QString fresh = Archive({{"fresh.exe", "new program"}, {"fresh.txt", "new text"}});
  EXPECT_EQ(Extract(fresh), 2);
  ASSERT_EQ(::stat(QFile::encodeName(app_ + "fresh.exe").constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "a new program is executable";
  ASSERT_EQ(::stat(QFile::encodeName(docs_ + "/fresh.txt").constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(fixture::readFile(root_ + "/victim.txt"), "outside");
  EXPECT_FALSE(QFileInfo(docs_ + "/link.txt").isSymLink());
  EXPECT_EQ(fixture::readFile(docs_ + "/link.txt"), "via link");
}

TEST_F(Extraction, ArchiveThatCannotBeOpenedRaisesNamingIt) {
  MakeZip(root_ + "/in/whole.zip", {{"a.txt", QByteArray(5000, 'a')}, {"b.txt", "b"}});
  const QByteArray whole = fixture::readFile(root_ + "/in/whole.zip");
  struct Case {
    const char* what;
    std::optional<QByteArray> bytes;  // none: no file at all
  };
  // A zip is read from its end, where the central directory and its end record lie, and half the
  // file lacks that end. The record takes 22 bytes when there is no archive comment, so spoiling
  // the last 30 destroys it and the 8 bytes before it.
  const Case cases[] = {
      {"missing", std::nullopt},
      {"empty", QByteArray()},
      {"not a zip", QByteArray("This is a text file, not an archive.\n")},
      {"cut short", whole.left(whole.size() / 2)},
      {"central directory damaged", whole.left(whole.size() - 30) + QByteArray(30, '\x7f')},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = root_ + QStringLiteral("/in/bad%1.zip").arg(++n);
    if (c.bytes) fixture::writeFile(path, *c.bytes);
    try {
      Extract(path);
      ADD_FAILURE() << "no error";
    } catch (const EQVExtractionError& e) {
      EXPECT_EQ(e.ArchivePath(), path);
      EXPECT_EQ(e.EntryName(), QString());
      EXPECT_TRUE(QString::fromUtf8(e.what()).contains(path)) << e.what();
    }
    EXPECT_TRUE(Listing().empty());
  }
}

TEST_F(Extraction, DamagedEntryRaisesAndLeavesTheOldFileWhole) {
  // Stored, not deflated, so the entry's bytes can be found and spoiled in the file.
  const QByteArray good(3000, 'g');
  const QByteArray payload = QByteArray("PAYLOAD-") + QByteArray(200000, 'p');
  const QString archive = Archive({{"first.txt", good}, {"Words.dat", payload}}, true);
  QByteArray bytes = fixture::readFile(archive);
  const qsizetype at = bytes.indexOf("PAYLOAD-");
  ASSERT_GT(at, 0);
  // Byte 150000 of the 200008 is a p and becomes X. In stored data only the CRC can show this, and
  // it is complete only after the last byte. By then the whole entry has been read, and the old
  // file must still be untouched.
  bytes[at + 150000] = 'X';
  fixture::writeFile(archive, bytes);
  fixture::writeFile(docs_ + "/Words.dat", "old words");

  try {
    Extract(archive);
    ADD_FAILURE() << "no error";
  } catch (const EQVExtractionError& e) {
    EXPECT_EQ(e.EntryName(), QStringLiteral("Words.dat"));
    const QString msg = QString::fromUtf8(e.what());
    EXPECT_TRUE(msg.contains(QStringLiteral("Words.dat")) && msg.contains(archive)) << e.what();
  }
  // The entry before the damaged one stays written; the damaged one left no trace.
  EXPECT_EQ(Listing(), (Files{{"docs/first.txt", good}, {"docs/Words.dat", "old words"}}));
}

TEST_F(Extraction, MissingDestinationFolderIsAWriteErrorAndIsNotCreated) {
  // Set after SetUp has made the real folder, so the extraction meets a path that does not exist.
  // The error has to name the full target path as well as the entry.
  app_ = root_ + "/gone";
  const QString archive = Archive({{"prog.exe", "p"}});
  try {
    Extract(archive);
    ADD_FAILURE() << "no error";
  } catch (const EQVExtractionError& e) {
    const QString msg = QString::fromUtf8(e.what());
    EXPECT_TRUE(msg.contains(root_ + "/gone/prog.exe")) << e.what();
    EXPECT_EQ(e.EntryName(), QStringLiteral("prog.exe"));
  }
  EXPECT_FALSE(QFileInfo::exists(root_ + "/gone"));
}

TEST_F(Extraction, EmptySettingsFolderIsRefusedInsteadOfWritingToTheRoot) {
  // Run from inside the tree, so that a file written relative to the current folder shows too.
  const QString oldCwd = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(root_));
  // With an empty folder, joining folder, separator and name would give a path in the root
  // directory.
  docs_.clear();
  // The process id keeps the name from matching a file that is already in the root, or one of
  // another run at the same time.
  const QString unique =
      QStringLiteral("qv-extraction-%1.txt").arg(QCoreApplication::applicationPid());
  const QString archive = Archive({{"prog.exe", "p"}, {unique.toStdString(), "t"}});
  try {
    Extract(archive);
    ADD_FAILURE() << "no error";
  } catch (const EQVExtractionError& e) {
    const QString msg = QString::fromUtf8(e.what());
    EXPECT_TRUE(msg.contains(QStringLiteral("settings-and-data")) && msg.contains(unique) &&
                msg.contains(archive))
        << e.what();
    EXPECT_EQ(e.EntryName(), unique);
  }
  // Done before the scratch tree is removed, so the process is not left in a deleted folder.
  QDir::setCurrent(oldCwd);
  EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/") + unique));
  EXPECT_EQ(Listing(), (Files{{"app/prog.exe", "p"}}));
}

TEST_F(Extraction, HandlesEventsPerArchiveAndEntryAndRereadsTheFolders) {
  const QString archive = Archive({{"first.txt", "1"}, {"second.txt", "2"}, {"lib.dll", "3"}});
  const QString otherDocs = root_ + "/docs2";
  ASSERT_TRUE(QDir().mkpath(otherDocs));
  QString docs = docs_;
  QString app = app_;
  QString occasional;
  int calls = 0;
  // Before the second entry the user picks other folders and a DLL to keep.
  const auto events = [&] {
    // Call 1 is for the archive, call 2 for first.txt and call 3 for second.txt, so the change has
    // to take effect on the very entry the call announces. That needs the extraction to read docs,
    // app and occasional again after the call. lib.dll then matches LIB.dll without regard to case
    // and is skipped, which leaves 2 files written.
    if (++calls == 3) {
      docs = otherDocs;
      occasional = QStringLiteral("LIB.dll");
    }
  };
  EXPECT_EQ(ExtractDownloadedArchive(archive, docs, app, occasional, events, nullptr, kUpdater), 2);
  EXPECT_EQ(calls, 4);  // once for the archive, once per entry
  EXPECT_EQ(Listing(), (Files{{"docs/first.txt", "1"}, {"docs2/second.txt", "2"}}));
}

TEST_F(Extraction, StreamsALargeEntryExactly) {
  // Not a multiple of any block size, and varied enough that deflate works on it.
  QByteArray big(3 * 1024 * 1024 + 7, Qt::Uninitialized);
  // A linear congruential generator that wraps at 32 bits. The top byte is taken because the low
  // bits of such a generator repeat after short periods.
  quint32 x = 12345;
  for (auto& b : big) {
    x = x * 1103515245u + 12345u;
    b = static_cast<char>(x >> 24);
  }
  EXPECT_EQ(Extract(Archive({{"big.dat", big}})), 1);
  EXPECT_EQ(Listing(), (Files{{"docs/big.dat", big}}));
}

TEST_F(Extraction, ReadsZip64ArchivesMadeByTheZipCommand) {
  // zip runs with src as its working folder, so the names are stored without a path. src lies
  // below root_, so it has to be removed before the listing, or its files would appear there.
  const QString src = root_ + "/src";
  ASSERT_TRUE(QDir().mkpath(src));
  fixture::writeFile(src + "/Words.DAT", "words");
  fixture::writeFile(src + "/Prog.EXE", "program");
  fixture::writeFile(src + "/setup.ini", "ini");
  // -fz writes Zip64 records even though the files are small.
  ASSERT_EQ(
      fixture::runOk(
          "zip", {"-q", "-fz", root_ + "/in/z64.zip", "Words.DAT", "Prog.EXE", "setup.ini"}, src)
          .exitCode,
      0);
  QDir(src).removeRecursively();

  EXPECT_EQ(Extract(root_ + "/in/z64.zip"), 2);
  EXPECT_EQ(Listing(), (Files{{"docs/Words.DAT", "words"}, {"app/Prog.EXE", "program"}}));
}

}  // namespace
