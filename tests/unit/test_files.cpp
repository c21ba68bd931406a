// The primitive that writes a file whole or not at all, and the moves built on it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "platform/files.h"
#include "platform/system.h"

namespace {

// The bytes are a temporary, so a constData() pointer taken from the result holds only until the
// end of the full expression that calls n().
QByteArray n(const QString& p) {
  return QFile::encodeName(p);
}

// An ASSERT here returns from put() alone: the failure is recorded, but the calling test runs on
// to its next line.
void put(const QString& path, const QByteArray& data, mode_t mode = 0644) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  f.write(data);
  f.close();
  // chmod ignores the umask, so the mode is exact even in tests that set a strict umask first.
  ASSERT_EQ(::chmod(n(path).constData(), mode), 0);
}

// The marker keeps an absent file apart from an empty one, and makes a failed comparison say what
// happened.
QByteArray get(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// lstat looks at the name itself, so a link would report its own mode and not its target's. 07777
// cannot come out of the 0777 mask, so a failed lstat never equals an expected mode.
mode_t modeOf(const QString& path) {
  struct stat st {};
  return ::lstat(n(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 07777;
}

// Everything in the folder, hidden names included: a left-over sibling shows here.
QStringList listing(const QString& folder) {
  // QDir::System is what makes Qt list dangling links too; without it one could be left behind
  // unseen. Sorting by name lets the tests compare with literal lists.
  return QDir(folder).entryList(
      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The build tree and /dev/shm: two file systems, for the paths that must cross.
struct TwoFileSystems {
  // The template is relative to the current folder, so this side lies wherever the tests are run
  // from.
  QTemporaryDir here{QDir::current().filePath("filesXXXXXX")};
  QTemporaryDir far{QStringLiteral("/dev/shm/qvfilesXXXXXX")};
  bool crosses() const {
    struct stat a {
    }, b{};
    // Different device numbers mean that a rename between the two folders cannot work and the data
    // must be copied. A failed stat counts as not crossing.
    return ::stat(n(here.path()).constData(), &a) == 0 &&
           ::stat(n(far.path()).constData(), &b) == 0 && a.st_dev != b.st_dev;
  }
};

// An existing target's mode wins over the requested kind; the kind matters only for a new name.
// With umask 027 set here, 0666 gives 0640 and 0777 gives 0750, whatever umask the tests were
// started with.
TEST(StagedFile, ModeOfTheResultTable) {
  ::umask(027);
  QTemporaryDir dir;
  struct Case {
    const char* what;
    bool exists;
    mode_t oldMode;
    platform::FileKind kind;
    mode_t expected;
  } cases[] = {
      {"replaced program keeps its execute bit", true, 0755, platform::FileKind::data, 0755},
      {"replaced private file stays private", true, 0600, platform::FileKind::program, 0600},
      {"replaced group-writable file stays so", true, 0664, platform::FileKind::data, 0664},
      {"new data file: 0666 less the umask", false, 0, platform::FileKind::data, 0640},
      {"new program: 0777 less the umask", false, 0, platform::FileKind::program, 0750},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a name of its own, and after the loop i equals the number of cases, which the
    // folder listing is checked against.
    const QString target = dir.filePath(QStringLiteral("f%1").arg(i++));
    if (c.exists) put(target, "old", c.oldMode);
    platform::StagedFile s(target, c.kind);
    ASSERT_TRUE(s.ok()) << platform::lastFailure().TechnicalText.toStdString();
    ASSERT_TRUE(s.write(QByteArray("new contents")));
    ASSERT_TRUE(s.commit());
    EXPECT_EQ(get(target), "new contents");
    EXPECT_EQ(modeOf(target), c.expected);
  }
  EXPECT_EQ(listing(dir.path()).size(), i);  // no sibling left beside any of them
}

// The third constructor argument fixes the sibling's name, so the test can occupy that name
// beforehand. An exclusive create fails with EEXIST on any existing name, a link included, and
// that is the error expected here.
TEST(StagedFile, PlantedNamesAreNeverOpened) {
  QTemporaryDir dir;
  const QString target = dir.filePath("program");
  const QString elsewhere = dir.filePath("elsewhere");
  put(target, "old");
  put(elsewhere, "someone else's file");
  struct Plant {
    const char* what;
    const char* name;
    // A create that followed a dangling link would make the file "nowhere"; the check after the
    // loop shows that it was not made.
    bool dangling;
  } plants[] = {{"link to a file", ".qvs-planted1", false},
                {"dangling link", ".qvs-planted2", true}};
  for (const Plant& p : plants) {
    SCOPED_TRACE(p.what);
    const QString link = dir.filePath(p.name);
    ASSERT_EQ(::symlink(n(p.dangling ? dir.filePath("nowhere") : elsewhere).constData(),
                        n(link).constData()),
              0);
    platform::StagedFile s(target, platform::FileKind::data, p.name);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.error(), EEXIST);
    // After a failed construction the object must keep refusing, and the failure text must still
    // name the target the caller asked for, not just the sibling.
    EXPECT_FALSE(s.write(QByteArray("through the link")));
    EXPECT_FALSE(s.commit());
    EXPECT_TRUE(platform::lastFailure().TechnicalText.contains(target))
        << platform::lastFailure().TechnicalText.toStdString();
  }
  EXPECT_EQ(get(target), "old");
  EXPECT_EQ(get(elsewhere), "someone else's file");
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("nowhere")));
  // The links are the planter's: left as they were.
  EXPECT_TRUE(QFileInfo(dir.filePath(".qvs-planted1")).isSymLink());
}

// Each block ends a staged file in a different way without a successful commit. The two checks at
// the end then cover all of them: the old contents stand and data.dat is alone in the folder.
TEST(StagedFile, SiblingIsRemovedOnEveryOtherExit) {
  QTemporaryDir dir;
  const QString target = dir.filePath("data.dat");
  put(target, "old");
  {
    platform::StagedFile abandoned(target);
    ASSERT_TRUE(abandoned.ok());
    EXPECT_TRUE(platform::isStagedFileName(QFileInfo(abandoned.path()).fileName()));
    // The sibling has to share the target's folder, because a rename replaces a file in one step
    // only within one file system.
    EXPECT_EQ(QFileInfo(abandoned.path()).absolutePath(), QFileInfo(target).absolutePath());
    abandoned.write(QByteArray(1000, 'x'));
  }
  {
    platform::StagedFile discarded(target);
    discarded.write(QByteArray("x"));
    // The file is already finished here, so discard must also work once writing is over, and the
    // commit after it must fail.
    discarded.finish();
    discarded.discard();
    EXPECT_FALSE(discarded.commit());
  }
  {
    // A write that the system refuses (the file-size limit stands in for a full disk).
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write come back with EFBIG, which
    // is checked below.
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, so the old value can be put back without privileges. The
    // 100000 bytes written below cannot fit in 4096.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    platform::StagedFile full(target);
    ASSERT_TRUE(full.ok());
    // The result is kept and checked only after the limit and the handler are restored, so the
    // later checks and any output they make do not run under the 4096-byte limit.
    const bool written = full.write(QByteArray(100000, 'y'));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_EQ(full.error(), EFBIG);
    EXPECT_FALSE(full.commit());
    EXPECT_TRUE(platform::lastFailure().TechnicalText.contains(target));
  }
  // The batch form: a staged file moved around in a vector still belongs to exactly one owner.
  {
    // Growing the vector moves earlier elements, and a moved-from object must not remove the
    // sibling its successor now owns. All the elements stage the same target at once, so their
    // sibling names must differ too.
    std::vector<platform::StagedFile> batch;
    for (int i = 0; i < 3; ++i) {
      batch.emplace_back(target);
      batch.back().write(QByteArray("z"));
    }
  }
  EXPECT_EQ(get(target), "old");
  EXPECT_EQ(listing(dir.path()), QStringList{"data.dat"});
}

// A dangling link counts as an existing name, although opening it would find no file.
TEST(StagedFile, NoReplaceRefusesAnyExistingName) {
  QTemporaryDir dir;
  const QString file = dir.filePath("file");
  const QString link = dir.filePath("link");
  const QString folder = dir.filePath("folder");
  put(file, "old");
  ASSERT_EQ(::symlink("nowhere", n(link).constData()), 0);
  ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
  for (const QString& target : {file, link}) {
    SCOPED_TRACE(target.toStdString());
    platform::StagedFile s(target);
    ASSERT_TRUE(s.ok());
    s.write(QByteArray("new"));
    // Staging beside a taken name succeeds; the refusal comes from the commit, which has to test
    // the name and take it in one step.
    EXPECT_FALSE(s.commitNoReplace());
    EXPECT_EQ(s.error(), EEXIST);
  }
  // A folder is refused before anything is staged, by either commit.
  EXPECT_EQ(platform::StagedFile(folder).error(), EISDIR);
  EXPECT_EQ(get(file), "old");
  // The link was made with the relative text "nowhere"; Qt reports it as an absolute path,
  // resolved against the link's folder.
  EXPECT_EQ(QFileInfo(link).symLinkTarget(), dir.filePath("nowhere"));

  const QString fresh = dir.filePath("fresh");
  // This object is still alive when the folder is listed, so the commit itself must have removed
  // the sibling's name, not the destructor.
  platform::StagedFile s(fresh);
  s.write(QByteArray("new"));
  EXPECT_TRUE(s.commitNoReplace());
  EXPECT_EQ(get(fresh), "new");
  EXPECT_EQ(listing(dir.path()), (QStringList{"file", "folder", "fresh", "link"}));
}

// A rename acts on the link's own name, so the link gives way to a plain file and the file it
// pointed to keeps its contents.
TEST(StagedFile, ReplacesALinkInsteadOfWritingThroughIt) {
  QTemporaryDir dir;
  const QString elsewhere = dir.filePath("elsewhere");
  const QString target = dir.filePath("target");
  put(elsewhere, "untouched");
  ASSERT_EQ(::symlink(n(elsewhere).constData(), n(target).constData()), 0);
  ASSERT_TRUE(platform::writeFileAtomically(target, "new"));
  EXPECT_FALSE(QFileInfo(target).isSymLink());
  EXPECT_EQ(get(target), "new");
  EXPECT_EQ(get(elsewhere), "untouched");
}

TEST(StagedFile, BatchIsFlushedTogetherThenRenamed) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir("a") && QDir(dir.path()).mkdir("b"));
  std::vector<platform::StagedFile> batch;
  for (int i = 0; i < 40; ++i) {
    // Odd numbers go to folder a and even ones to b, so f0 lies in b and f39 in a. Only b/f0
    // exists beforehand, with a mode that a new file would not get.
    const QString target = dir.filePath(QStringLiteral("%1/f%2").arg(i % 2 ? "a" : "b").arg(i));
    if (i == 0) put(target, "old", 0700);
    batch.emplace_back(target);
    ASSERT_TRUE(batch.back().write(QByteArray::number(i)));
    ASSERT_TRUE(batch.back().finish());
    EXPECT_EQ(batch.back().fd(), -1);  // no descriptor stays open for a staged batch
  }
  // The pointers are taken once the batch is complete; taken inside the loop above, they would
  // dangle as soon as emplace_back reallocated.
  std::vector<platform::StagedFile*> all;
  for (auto& s : batch) all.push_back(&s);
  // All contents are flushed before the first rename, so that no target name can come to stand for
  // data that has not reached the disk.
  ASSERT_TRUE(platform::syncFiles(all)) << platform::lastFailure().TechnicalText.toStdString();
  EXPECT_EQ(get(dir.filePath("b/f0")), "old");  // nothing replaced before the renames
  std::vector<QString> folders;
  for (auto& s : batch) {
    // FolderSync::later leaves flushing the folder entry to the caller. The list built here
    // repeats the two folders once for each file, and syncFolders is given it with the duplicates
    // in.
    ASSERT_TRUE(s.commit(platform::FolderSync::later));
    folders.push_back(platform::folderOf(s.target()));
  }
  ASSERT_TRUE(platform::syncFolders(folders));
  EXPECT_EQ(get(dir.filePath("b/f0")), "0");
  EXPECT_EQ(modeOf(dir.filePath("b/f0")), 0700u);
  EXPECT_EQ(get(dir.filePath("a/f39")), "39");
  // Twenty files in each folder and nothing more: no sibling is left over.
  EXPECT_EQ(listing(dir.filePath("a")).size() + listing(dir.filePath("b")).size(), 40u);
}

// A finished file holds no open descriptor, so the flush has to reopen it by path and may meet a
// different file there. ESTALE reports that.
TEST(StagedFile, BatchFlushRefusesAStagedFileSwappedUnderIt) {
  QTemporaryDir dir;
  platform::StagedFile s(dir.filePath("t"));
  s.write(QByteArray("mine"));
  s.finish();
  const QString path = s.path();
  // Renamed over it while the staged file still exists, so the two cannot share an inode.
  put(dir.filePath("other"), "someone else's");
  ASSERT_EQ(::rename(n(dir.filePath("other")).constData(), n(path).constData()), 0);
  EXPECT_FALSE(platform::syncFiles({&s}));
  EXPECT_EQ(s.error(), ESTALE);
  // The commit must refuse as well, or the foreign contents would end up under the target's name.
  EXPECT_FALSE(s.commit());
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("t")));
}

// The source's private 0600 must never reach the target: an existing target keeps its own 0755,
// and a new one follows its kind, 0666 or 0777 less the umask 022.
TEST(FilePlacement, PlaceKeepsTheTargetsModeOnAndAcrossFileSystems) {
  ::umask(022);
  TwoFileSystems fs;
  ASSERT_TRUE(fs.here.isValid() && fs.far.isValid());
  struct Case {
    const char* what;
    bool sourceFar;
    bool targetExists;
    platform::FileKind kind;
    mode_t expected;
  } cases[] = {
      {"same file system, replaced program", false, true, platform::FileKind::data, 0755},
      {"across, replaced program", true, true, platform::FileKind::data, 0755},
      {"same file system, new data file", false, false, platform::FileKind::data, 0644},
      {"across, new program", true, false, platform::FileKind::program, 0755},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The counter is raised only in the next statement, so source and target of a case share a
    // number, WUPD0 going to t0.
    const QString source =
        (c.sourceFar ? fs.far : fs.here).filePath(QStringLiteral("WUPD%1").arg(i));
    const QString target = fs.here.filePath(QStringLiteral("t%1").arg(i++));
    put(source, "downloaded", 0600);  // scratch files are private
    if (c.targetExists) put(target, "old", 0755);
    ASSERT_TRUE(platform::placeFile(source, target, c.kind))
        << platform::lastFailure().TechnicalText.toStdString();
    EXPECT_EQ(get(target), "downloaded");
    EXPECT_EQ(modeOf(target), c.expected);
    EXPECT_FALSE(QFileInfo::exists(source));
  }
  // One entry for each case: neither a source nor a staged sibling is left in the folder.
  EXPECT_EQ(listing(fs.here.path()).size(), 4);
  // Where both folders share a device, the cases named "across" are plain renames and prove
  // nothing about copying, so the log says so.
  if (!fs.crosses()) GTEST_LOG_(INFO) << "one file system here: the copy path was not taken";
}

// Whatever stops a placement, the source must stay in place and the target folder must hold
// nothing new.
TEST(FilePlacement, FailedPlacementKeepsBothSides) {
  TwoFileSystems fs;
  const QString source = fs.far.filePath("WUPD1");
  put(source, "downloaded");
  // A folder in the target's place, and a target folder that does not exist.
  ASSERT_TRUE(QDir(fs.here.path()).mkdir("busy"));
  EXPECT_FALSE(platform::placeFile(source, fs.here.filePath("busy")));
  EXPECT_TRUE(QFileInfo(fs.here.filePath("busy")).isDir());
  EXPECT_FALSE(platform::placeFile(source, fs.here.filePath("missing/t")));
  EXPECT_TRUE(platform::lastFailure().TechnicalText.contains("missing/t"));
  EXPECT_EQ(get(source), "downloaded");
  EXPECT_EQ(listing(fs.here.path()), QStringList{"busy"});

  // A disk that fills during the copy across file systems (the file-size limit stands in):
  // the old file stays whole, the download stays where it was.
  const QString big = fs.far.filePath("WUPD2");
  const QString target = fs.here.filePath("program.exe");
  put(big, QByteArray(200000, 'n'));
  put(target, "old program", 0755);
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // 65536 lies between the old program's few bytes and the 200000 to be copied, so a copy starts
  // and then fails part-way.
  small.rlim_cur = 65536;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool placed = platform::placeFile(big, target);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  // A rename writes no file data and so never meets the size limit; the failure can be expected
  // only when the data is really copied.
  if (fs.crosses()) {
    EXPECT_FALSE(placed);
    EXPECT_EQ(get(target), "old program");
    EXPECT_EQ(QFileInfo(big).size(), 200000);
    EXPECT_EQ(listing(fs.here.path()), (QStringList{"busy", "program.exe"}));
  }
  // The refused placement did not drop the file inside the folder that stood in the target's
  // place.
  EXPECT_TRUE(listing(fs.here.filePath("busy")).isEmpty());
}

// Unlike placeFile, moveFile carries the source's mode along, here 0750, and refuses a name
// already taken, leaving both files as they were.
TEST(FilePlacement, MoveAcrossKeepsTheSourcesModeAndRefusesAnExistingName) {
  TwoFileSystems fs;
  const QString source = fs.far.filePath("tool");
  const QString taken = fs.here.filePath("taken");
  put(source, "program", 0750);
  put(taken, "old");
  EXPECT_FALSE(platform::moveFile(source, taken));
  EXPECT_EQ(get(taken), "old");
  EXPECT_EQ(get(source), "program");
  const QString dest = fs.here.filePath("tool");
  ASSERT_TRUE(platform::moveFile(source, dest));
  EXPECT_EQ(modeOf(dest), 0750u);
  EXPECT_FALSE(QFileInfo::exists(source));
  EXPECT_EQ(listing(fs.here.path()), (QStringList{"taken", "tool"}));
}

TEST(FilePlacement, CopyIsWholeOrRefused) {
  QTemporaryDir dir;
  const QString source = dir.filePath("src");
  put(source, QByteArray(3 << 20, 'c'));  // more than one copy block
  const QString dest = dir.filePath("dst");
  put(dest, "old", 0640);
  // The last argument says whether an existing destination may be replaced. When it may, the
  // destination keeps its own 0640 and does not take the source's 0644.
  EXPECT_FALSE(platform::copyFile(source, dest, false));
  EXPECT_EQ(get(dest), "old");
  ASSERT_TRUE(platform::copyFile(source, dest, true));
  EXPECT_EQ(get(dest), get(source));
  EXPECT_EQ(modeOf(dest), 0640u);
  EXPECT_FALSE(platform::copyFile(dir.path(), dir.filePath("x"), true));  // a folder is no file
  EXPECT_EQ(listing(dir.path()), (QStringList{"dst", "src"}));
}

// Failure is an empty optional, with the reason in lastFailure(), so a full disk with zero bytes
// free stays distinct from an unknown one.
TEST(FreeSpace, KnownForAFolderAndRefusedForAMissingOne) {
  QTemporaryDir dir;
  const auto space = platform::freeSpace(dir.path());
  ASSERT_TRUE(space.has_value());
  EXPECT_GT(*space, 0u);
  EXPECT_FALSE(platform::freeSpace(dir.filePath("missing")).has_value());
  EXPECT_EQ(platform::lastFailure().TechnicalCode, ENOENT);
  EXPECT_TRUE(platform::lastFailure().TechnicalText.contains("missing"));
}

}  // namespace
