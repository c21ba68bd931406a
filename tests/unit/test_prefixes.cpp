// Folder markers, folder normalisation, the working folder and the private temporary folder.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/QVWeb_update.h"
#include "platform/system.h"

namespace {

// Checks how the updater engine turns folder texts with markers into paths, and how the platform
// layer chooses and guards temporary folders. The fixture points the environment variables behind
// the markers into a fresh folder before each of its tests, so expected values can be built from
// that folder, while AppFolder supplies the one that depends on the running binary. Environment
// changes last for the whole process, so a test that depends on a variable sets it first.
QString AppFolder() {
  QString d = platform::executableDir();
  d.chop(1);  // normalised folders carry no final separator
  return d;
}

// At most the last separator goes, and a text left empty becomes a dot. The root becomes "/." so
// that adding "/x" still gives a path under the root.
TEST(NormalizeFolder, Forms) {
  const std::pair<QString, QString> cases[] = {
      {"/", "/."}, {"/a/b/", "/a/b"}, {"/a/b", "/a/b"}, {"", "."}, {"rel", "rel"}, {"rel/", "rel"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(TQV_WebUpdater::NormalizeFolder(in), out) << in.toStdString();
}

class PrefixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    qputenv("HOME", dir.path().toLocal8Bit());
    qputenv("TMPDIR", dir.filePath("tmp").toLocal8Bit());
    qputenv("XDG_DATA_HOME", dir.filePath("data").toLocal8Bit());
    // A colon-separated list; {APPDATA} is expected to take its first entry only.
    qputenv("XDG_DATA_DIRS", (dir.filePath("common") + ":/usr/share").toLocal8Bit());
    qputenv("ProgramFiles", "/opt/programs/");
    // With this unset, the XDG rules look for settings in .config under HOME, which is empty here,
    // so no user setting can move the Documents folder.
    qunsetenv("XDG_CONFIG_HOME");
  }
  QTemporaryDir dir;
};

// A marker's name runs from the first opening brace to the next closing one, in either case. So
// "{{APP}" holds the unknown name "{APP" and gives a dot, as other unknown names do, while "{abc"
// never closes and stays as text.
TEST_F(PrefixTest, MarkersExpand) {
  TQV_WebUpdater e;
  const std::pair<QString, QString> cases[] = {
      {"{APP}/x.exe", AppFolder() + "/x.exe"},
      {"{app}/x.exe", AppFolder() + "/x.exe"},
      {"{TMP}/Qvane/", dir.filePath("tmp") + "/Qvane/"},
      {"{DOC}/a", dir.filePath("Documents") + "/a"},
      {"{LAD}/a", dir.filePath("data") + "/a"},
      {"{APPDATA}/a", dir.filePath("common") + "/a"},
      {"{PF}/a", "/opt/programs/a"},
      {"{WIN}/a", "./a"},
      {"{SYS}/a", "./a"},
      {"{NOSUCH}/x", "./x"},
      {"{}", "."},
      {"{abc", "{abc"},
      {"no markers", "no markers"},
      {"{{APP}", "."},
      {"}{APP}", "}" + AppFolder()},
      {"{TMP}{TMP}", dir.filePath("tmp") + dir.filePath("tmp")},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(e.ExpandPrefixes(in), out) << in.toStdString();
}

TEST_F(PrefixTest, UnsetProgramFilesGivesDot) {
  qunsetenv("ProgramFiles");
  TQV_WebUpdater e;
  EXPECT_EQ(e.ExpandPrefixes("{PF}\\x"), ".\\x");
}

TEST_F(PrefixTest, HandlerSeesTheWholeTextFirst) {
  TQV_WebUpdater e;
  QString seen;
  // The handler edits the text in place before markers are looked up: "{MINE}/f" becomes
  // "{TMP}/f", which is then expanded as usual.
  e.SetOnConvertPrefix([&](TObject*, QString& path) {
    seen = path;
    path.replace("{MINE}", "{TMP}");
  });
  EXPECT_EQ(e.ExpandPrefixes("{MINE}/f"), dir.filePath("tmp") + "/f");
  EXPECT_EQ(seen, "{MINE}/f");
}

class ExtendedEngine : public TQV_WebUpdater {
 public:
  // The name arrives without braces and s receives the value. The base call runs last, so it must
  // leave s alone for names it does not know.
  void ConvertPrefix(const QString& prefix, QString& s) override {
    if (prefix == "SUITE") {
      s = "{APP}/suite";  // a value holding a marker is expanded too
    } else if (prefix == "LOOP") {
      s = "{LOOP}";  // expands to itself
    }
    TQV_WebUpdater::ConvertPrefix(prefix, s);
  }
};

TEST_F(PrefixTest, ValuesAreScannedAgainAndSelfReferenceEnds) {
  ExtendedEngine e;
  EXPECT_EQ(e.ExpandPrefixes("{SUITE}/x"), AppFolder() + "/suite/x");
  const QString looped = e.ExpandPrefixes("{LOOP}/x");
  EXPECT_EQ(looped, "{LOOP}/x");  // bounded: the marker stays
}

TEST_F(PrefixTest, WorkingFolder) {
  TQV_WebUpdater e;
  EXPECT_EQ(e.WinTempDir(), dir.filePath("tmp") + "/");
  e.SetUseWinTempDir(false);
  // With the system folder switched off, the engine's own setting counts, "./" until it is set. It
  // comes back as given, so an empty one stays empty.
  EXPECT_EQ(e.WinTempDir(), "./");
  e.SetTempDirectory("");
  EXPECT_EQ(e.WinTempDir(), "");
  e.SetTempDirectory("/srv/work/");
  EXPECT_EQ(e.WinTempDir(), "/srv/work/");
}

TEST(PrivateTempFolder, MadePrivateAndRefusedWhenPlanted) {
  QTemporaryDir base;
  ASSERT_TRUE(base.isValid());
  const QString expected = base.filePath(QStringLiteral("qvupdate-%1").arg(getuid()));
  EXPECT_EQ(platform::privateTempFolder(base.path()), expected);
  struct stat st {};
  ASSERT_EQ(stat(QFile::encodeName(expected).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Opened up by someone: closed again.
  ASSERT_EQ(chmod(QFile::encodeName(expected).constData(), 0777), 0);
  EXPECT_EQ(platform::privateTempFolder(base.path()), expected);
  ASSERT_EQ(stat(QFile::encodeName(expected).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A link planted under our name is refused, and so is a plain file.
  QTemporaryDir planted;
  QTemporaryDir base2;
  const QString name2 = base2.filePath(QStringLiteral("qvupdate-%1").arg(getuid()));
  // The link leads to a real folder of the same user, so a check that followed it would find
  // nothing wrong.
  ASSERT_TRUE(QFile::link(planted.path(), name2));
  EXPECT_TRUE(platform::privateTempFolder(base2.path()).isEmpty());
  EXPECT_NE(platform::lastFailure().TechnicalCode, 0);

  // Only root may give a folder to another user, so other accounts skip this part.
  if (getuid() == 0) {
    // Someone else's folder under our name.
    QTemporaryDir base3;
    const QString name3 = base3.filePath("qvupdate-0");
    ASSERT_TRUE(QDir().mkdir(name3));
    ASSERT_EQ(chown(QFile::encodeName(name3).constData(), 65534, 65534), 0);
    EXPECT_TRUE(platform::privateTempFolder(base3.path()).isEmpty());
  }
}

TEST(PrivateTempFolder, TmpdirWins) {
  qputenv("TMPDIR", "/var/tmp/mine/");
  EXPECT_EQ(platform::systemTempFolder(), "/var/tmp/mine");
}

}  // namespace
