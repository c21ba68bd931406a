// The pure rules of trusted releases: build order, the folders a control file may name, and the
// release keys in the settings.
#include <gtest/gtest.h>

#include "engine/QVTrust.h"
#include "fixtures/fixture_util.h"
#include "front_end/engine_configuration.h"
#include "platform/signature.h"

namespace {

TEST(TrustRules, BuildsCompareAsFourNumbers) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> order;
  };
  const Case cases[] = {
      {"8.0.0.100", "8.0.0.99", 1}, {"8.0.0.1", "8.0.0.1", 0}, {"7.9.9.9", "8.0.0.0", -1},
      {"8.1.0.0", "8.0.9.9", 1},    {"8.0.0", "8.0.0.1", {}},  {"", "8.0.0.1", {}},
      {"8.0.0.x", "8.0.0.1", {}},
  };
  for (const Case& c : cases) {
    const auto r = QVCompareBuilds(c.a, c.b);
    EXPECT_EQ(r.has_value(), c.order.has_value()) << c.a << " " << c.b;
    if (r && c.order) {
      EXPECT_EQ(*r < 0 ? -1 : (*r > 0 ? 1 : 0), *c.order) << c.a << " " << c.b;
    }
  }
}

TEST(TrustRules, NamedFoldersMustLieInsideARoot) {
  const QStringList roots{"/opt/suite/", "/home/u/data", "/tmp/qv/Qvane/"};
  struct Case {
    const char* path;
    bool inside;
  };
  const Case cases[] = {
      {"/opt/suite/", true},
      {"/opt/suite", true},
      {"/opt/suite/temp/x.exe", true},
      {"/opt/suite/../suite2/x.exe", false},
      {"/opt/suite2", false},  // a sibling that shares the prefix
      {"/tmp/qv/Qvane/../../../etc", false},
      {"/tmp/qv/Qvane/./a/../b", true},
      {"\\opt\\suite\\sub", true},  // the Windows form
      {"relative/x", false},        // against the current folder /work
      {"", true},
      {"/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(QVPathInside(c.path, roots, "/work"), c.inside) << c.path;
  EXPECT_TRUE(QVPathInside("sub/x", {"/work"}, "/work"));
  EXPECT_FALSE(QVPathInside("/anything", {}, "/work"));
}

TEST(TrustRules, ReleaseKeysInTheSettings) {
  fixture::TempDir dir;
  const QString key = platform::publicKeyLine(platform::generateKey().publicKey());
  const QString base = "[server]\nhost=h\naccount=a\nscrambled_password=0041\nscramble_key=0042\n";
  struct Case {
    const char* name;
    QString extra;
    int keys;
    const char* problem;
  };
  const Case cases[] = {
      {"no key", "", 0, ""},
      {"one key", "publickey=" + key + "\n", 1, ""},
      {"two keys", "publickey=" + key + "\npublickey2=" + key + "\n", 2, ""},
      {"a damaged key", "publickey=" + key.left(20) + "\n", 0, "publickey"},
      {"a damaged second key", "publickey=" + key + "\npublickey2=RWQ\n", 1, "publickey2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::writeFile(dir.file("qvupdate.ini"), (base + c.extra).toUtf8());
    const TQVServerSettings s = LoadServerSettings(dir.file("qvupdate.ini"));
    EXPECT_EQ(s.PublicKeys.size(), c.keys);
    if (*c.problem) {
      EXPECT_TRUE(s.Problem.contains(QString(c.problem) + " in")) << s.Problem.toStdString();
      EXPECT_FALSE(s.Problem.contains(key.left(20))) << "the problem names keys, never values";
    } else {
      EXPECT_TRUE(s.Problem.isEmpty()) << s.Problem.toStdString();
    }
  }
}

}  // namespace
