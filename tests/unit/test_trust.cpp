// The pure rules of trusted releases: build order, the folders a control file may name, the
// release keys, root and channel in the settings, the root of trust and phased rollouts.
#include <gtest/gtest.h>

#include <QDir>

#include "engine/QVRoot.h"
#include "engine/QVTrust.h"
#include "fixtures/fixture_util.h"
#include "front_end/engine_configuration.h"
#include "platform/signature.h"
#include "platform/system.h"

namespace {

TEST(TrustRules, BuildsCompareAsFourNumbers) {
  struct Case {
    const char* a;
    const char* b;
    // An empty value means the pair has no order at all, which is different from 0 for equal
    // builds. Three parts, an empty string or a letter in a part lead there.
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
    // A mismatch in presence is already reported by the line above, which does not stop the test,
    // so both values are checked again before they are read.
    if (r && c.order) {
      // The result is reduced to its sign, so the comparison may return any negative or positive
      // number.
      EXPECT_EQ(*r < 0 ? -1 : (*r > 0 ? 1 : 0), *c.order) << c.a << " " << c.b;
    }
  }
}

TEST(TrustRules, NamedFoldersMustLieInsideARoot) {
  // The roots come with and without a final slash, since both spellings must work.
  const QStringList roots{"/opt/suite/", "/home/u/data", "/tmp/qv/Qvane/"};
  struct Case {
    const char* path;
    bool inside;
  };
  // Paths are judged after "." and ".." are resolved: "/opt/suite/../suite2/x.exe" becomes
  // "/opt/suite2/x.exe" and is outside, while "/tmp/qv/Qvane/./a/../b" becomes "/tmp/qv/Qvane/b"
  // and stays inside.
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
  // "sub/x" resolves to "/work/sub/x", which is inside because "/work" is now a root itself. In
  // the table above, a relative path failed only because "/work" was not in the list.
  EXPECT_TRUE(QVPathInside("sub/x", {"/work"}, "/work"));
  EXPECT_FALSE(QVPathInside("/anything", {}, "/work"));
}

TEST(TrustRules, ReleaseKeysInTheSettings) {
  fixture::TempDir dir;
  const QString key = platform::publicKeyLine(platform::generateKey().publicKey());
  // The text ends inside [server], so the lines a row appends belong to that section.
  const QString base = "[server]\nhost=h\naccount=a\nscrambled_password=0041\nscramble_key=0042\n";
  struct Case {
    const char* name;
    QString extra;
    // This counts the keys that could be read. A damaged second key still leaves the first one
    // loaded, so that row expects one key and a problem together.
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
      // The added " in" keeps the two names apart: a message about "publickey2 in" does not
      // contain "publickey in".
      EXPECT_TRUE(s.Problem.contains(QString(c.problem) + " in")) << s.Problem.toStdString();
      EXPECT_FALSE(s.Problem.contains(key.left(20))) << "the problem names keys, never values";
    } else {
      EXPECT_TRUE(s.Problem.isEmpty()) << s.Problem.toStdString();
    }
  }
}

}  // namespace

namespace {

QByteArray RootText(int version, const QList<platform::SecretKey>& rootKeys, int threshold,
                    const QList<platform::SecretKey>& releaseKeys, qint64 expires = 2000000000) {
  // ReleaseThreshold is not set here, so the text carries whatever a new TQVRoot starts with.
  TQVRoot root;
  root.Version = version;
  root.Expires = expires;
  for (const auto& k : rootKeys) root.RootKeys << k.publicKey();
  for (const auto& k : releaseKeys) root.ReleaseKeys << k.publicKey();
  root.RootThreshold = threshold;
  return QVRootText(root);
}

QList<QByteArray> Signed(const QByteArray& text, const QString& name,
                         const QList<const platform::SecretKey*>& keys) {
  QList<QByteArray> out;
  // One signature file is made per list item, in list order. A key listed twice therefore signs
  // twice, which the duplicate-signer case below depends on.
  for (const auto* k : keys) {
    // The file name is part of the signed comment, so a signature belongs to one name as well as
    // to the bytes. Passing a different name gives a valid signature for the wrong file.
    out << platform::signatureFile(
        platform::sign(text, *k, ("timestamp:1\tfile:" + name).toUtf8(), "root"));
  }
  return out;
}

TEST(RootOfTrust, TheReaderTakesOnlyAWholeRoot) {
  const QString a = platform::publicKeyLine(platform::generateKey().publicKey());
  const QString b = platform::publicKeyLine(platform::generateKey().publicKey());
  // The text stops while still in [root], so a row can add a threshold line before the key
  // sections begin.
  const QString head = "[root]\nversion=2\nexpires=2030-01-01T00:00:00Z\n";
  const QString keys =
      "[rootkeys]\nkey1=" + a + "\nkey2=" + b + "\n[releasekeys]\nkey1=" + a + "\n";
  struct Case {
    const char* name;
    QString text;
    const char* problem;  // empty: read
  };
  // Each failing row breaks one thing and expects the message to name it. "2b" must not be read as
  // 2, and a key listed twice counts as one, so a threshold of 2 is then above the number of keys.
  const Case cases[] = {
      {"a whole root", head + "threshold=2\n" + keys, ""},
      {"thresholds default to 1", head + keys, ""},
      {"no [root]", keys, "no [root]"},
      {"version 0", "[root]\nversion=0\nexpires=2030-01-01T00:00:00Z\n" + keys, "version"},
      {"a version that is no number", "[root]\nversion=2b\nexpires=2030-01-01T00:00:00Z\n" + keys,
       "version"},
      {"an expiry without a zone", "[root]\nversion=2\nexpires=2030-01-01T00:00:00\n" + keys,
       "expires"},
      {"no expiry", "[root]\nversion=2\n" + keys, "expires"},
      {"a damaged key", head + "[rootkeys]\nkey1=" + a.left(30) + "\n[releasekeys]\nkey1=" + a,
       "[rootkeys] key1"},
      {"no release key", head + "[rootkeys]\nkey1=" + a + "\n", "[releasekeys] lists no key"},
      {"a threshold above the keys", head + "threshold=3\n" + keys, "threshold"},
      {"the same key twice does not make two",
       head + "threshold=2\n[rootkeys]\nkey1=" + a + "\nkey2=" + a + "\n[releasekeys]\nkey1=" + a,
       "threshold"},
      {"threshold 0", head + "releasethreshold=0\n" + keys, "releasethreshold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString why;
    const auto root = QVParseRoot(c.text.toUtf8(), &why);
    EXPECT_EQ(root.has_value(), !*c.problem) << why.toStdString();
    if (*c.problem) {
      EXPECT_TRUE(why.contains(c.problem)) << why.toStdString();
    } else {
      EXPECT_EQ(root->Version, 2);
      EXPECT_EQ(root->RootKeys.size(), 2);
      // The parsed root is written out and read again. The threshold must survive that, both the
      // explicit 2 of the first row and the default 1 of the second.
      EXPECT_EQ(QVParseRoot(QVRootText(*root))->RootThreshold, root->RootThreshold);
    }
  }
}

// The rotation rules of the root: the next version, a threshold of the old root's keys and a
// threshold of the new one's; duplicate signatures by one key count once.
TEST(RootOfTrust, ANewRootNeedsTheOldAndTheNewKeys) {
  const platform::SecretKey a = platform::generateKey(), b = platform::generateKey(),
                            c = platform::generateKey(), d = platform::generateKey();
  // The two starting points are both version 1: "one" needs its single key a, "two" needs both a
  // and b.
  const TQVRoot one = *QVParseRoot(RootText(1, {a}, 1, {d}));
  const TQVRoot two = *QVParseRoot(RootText(1, {a, b}, 2, {d}));
  const QByteArray toB = RootText(2, {b}, 1, {d});
  const QByteArray toBC = RootText(2, {b, c}, 2, {d});
  const QString name = "QVUpdate8.root.2";
  struct Case {
    const char* name;
    // This is a reference, so the roots above have to outlive the table.
    const TQVRoot& current;
    QByteArray next;
    QList<const platform::SecretKey*> signers;
    const char* problem;  // empty: taken
  };
  // The old root's keys are counted before the new root's, so signers c and d, which satisfy
  // neither, are reported against version 1. A key in both roots counts for both: with a, b and c
  // signing, a and b satisfy "two", and b and c satisfy toBC. With a, b and b, the old threshold
  // of 1 is met but b counts once where toBC needs 2.
  const Case cases[] = {
      {"A to B signed by both", one, toB, {&a, &b}, ""},
      {"signed by the new key alone", one, toB, {&b}, "0 of the keys of root version 1"},
      {"signed by the old key alone", one, toB, {&a}, "0 of its own root keys"},
      {"signed by the wrong keys", one, toB, {&c, &d}, "0 of the keys of root version 1"},
      {"a skipped version", one, RootText(3, {b}, 1, {d}), {&a, &b}, "version 3 where version 2"},
      {"too few of two old keys",
       two,
       toB,
       {&b},
       "1 of the keys of root version 1, and it needs 2"},
      {"two old keys and two new", two, toBC, {&a, &b, &c}, ""},
      {"one new key signing twice",
       one,
       toBC,
       {&a, &b, &b},
       "1 of its own root keys, and it needs 2"},
      {"a damaged root", one, "[root]\nversion=2\n", {&a, &b}, "cannot be read"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    QString why;
    const auto next =
        QVAcceptNextRoot(k.current, k.next, name, Signed(k.next, name, k.signers), &why);
    EXPECT_EQ(next.has_value(), !*k.problem) << why.toStdString();
    if (*k.problem) {
      EXPECT_TRUE(why.contains(k.problem)) << why.toStdString();
      // Each refusal also names the file, including the one whose text could not be read.
      EXPECT_TRUE(why.contains(name)) << why.toStdString();
    }
  }
  // A signature for another file name does not count, though its bytes are right.
  QString why;
  // Both signers would satisfy both thresholds here, so the only thing left to refuse is the name:
  // the signatures say root.9 and the file is offered as root.2.
  EXPECT_FALSE(QVAcceptNextRoot(one, toB, name, Signed(toB, "QVUpdate8.root.9", {&a, &b}), &why));
  EXPECT_TRUE(why.contains("another file")) << why.toStdString();
}

TEST(RootOfTrust, NamesAndTheFutureMargin) {
  EXPECT_EQ(QVRootFileName("QVUpdate8.inf", 3), "QVUpdate8.root.3");
  EXPECT_EQ(QVSignatureFileName("QVUpdate8.inf", 1), "QVUpdate8.inf.minisig");
  // The first signature has no number in its name; numbering starts with 2.
  EXPECT_EQ(QVSignatureFileName("QVUpdate8.inf", 2), "QVUpdate8.inf.minisig2");
  const qint64 now = 1800000000;
  // The margin is one day and includes its end: 86400 seconds ahead passes and 86401 does not. A
  // time ten years back passes too, as only the future is limited here.
  EXPECT_TRUE(QVFutureProblem(now + 86400, now).isEmpty());
  EXPECT_TRUE(QVFutureProblem(now - qint64{10} * 365 * 86400, now).isEmpty());
  EXPECT_TRUE(QVFutureProblem(now + 86401, now)
                  .startsWith("signed in the future: check the signing machine's clock"));
}

// Over every number an installation can draw, a rollout of P offers the build to P % of them.
TEST(Rollout, OffersTheShareItNames) {
  for (const int percent : {0, 1, 5, 20, 50, 99, 100}) {
    int offered = 0;
    // Every number from 0 up to but not including kQVRolloutNumbers is tried, so the share is
    // counted exactly and not sampled.
    for (int n = 0; n < kQVRolloutNumbers; ++n) offered += QVRolloutOffers(n, percent) ? 1 : 0;
    EXPECT_NEAR(offered * 100.0 / kQVRolloutNumbers, percent, 1.0) << percent;
  }
  // Widening keeps everyone who was offered it before.
  for (int n = 0; n < kQVRolloutNumbers; ++n) {
    // This reads as "offered at 20 implies offered at 30". An installation that keeps its number
    // must not lose a build when the percentage rises.
    EXPECT_TRUE(!QVRolloutOffers(n, 20) || QVRolloutOffers(n, 30)) << n;
  }
}

TEST(TrustRules, RootAndChannelInTheSettings) {
  fixture::TempDir dir;
  const QString base = "[server]\nhost=h\naccount=a\nscrambled_password=0041\nscramble_key=0042\n";
  struct Case {
    const char* name;
    QString extra;
    QString root;
    QString channel;
    const char* problem;
  };
  // A relative root is resolved against the program's folder, not against the folder of the
  // settings file, which is a temporary one here. A channel must be a plain name, so one with a
  // slash is refused.
  const Case cases[] = {
      {"neither", "", "", "", ""},
      {"a root beside the program", "root=keys/QVUpdate8.root.1\n",
       platform::executableDir() + "keys/QVUpdate8.root.1", "", ""},
      {"an absolute root", "root=/etc/qv/root.1\n", "/etc/qv/root.1", "", ""},
      {"a channel", "channel=beta\n", "", "beta", ""},
      {"a channel that is a path", "channel=../x\n", "", "", "channel in"},
      {"a channel with a slash", "channel=beta/x\n", "", "", "channel in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::writeFile(dir.file("qvupdate.ini"), (base + c.extra).toUtf8());
    const TQVServerSettings s = LoadServerSettings(dir.file("qvupdate.ini"));
    EXPECT_EQ(s.TrustRoot, c.root.isEmpty() ? QString() : QDir::cleanPath(c.root));
    // A refused channel is left empty, and the problem text tells this apart from a channel that
    // was not given.
    EXPECT_EQ(s.Channel, c.channel);
    EXPECT_EQ(s.Problem.isEmpty(), !*c.problem) << s.Problem.toStdString();
    if (*c.problem) {
      EXPECT_TRUE(s.Problem.contains(c.problem)) << s.Problem.toStdString();
    }
  }
}

}  // namespace
