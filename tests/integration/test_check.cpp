// The quick check against a control file served by nginx over HTTPS with Basic
// authentication, as the program and the publisher's tool run it.
#include <gtest/gtest.h>
#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

#include "engine/QVWeb_update.h"
#include "fixtures/fixture_util.h"
#include "fixtures/servers.h"

namespace {

const QString kUser = "Q12345678-reader";
const QString kPassword = "pa55-w0rd";

class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::clearProxyEnvironment();
    ASSERT_TRUE(work.isValid());
    qputenv("TMPDIR", work.path().toLocal8Bit());
    qputenv("HOME", work.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", work.filePath("config").toLocal8Bit());
    qputenv("QVUPDATE_CA_BUNDLE", ca.certificatePath().toLocal8Bit());
    qvtest::NginxServer::Options o;
    o.ca = &ca;
    o.basicUser = kUser;
    o.basicPassword = kPassword;
    nginx = std::make_unique<qvtest::NginxServer>(o);
  }
  void Publish(const QByteArray& control) {
    nginx->writeFile("downloads/version8/QVUpdate8.inf", control);
  }
  QString ControlURL() const { return nginx->url("/downloads/version8/QVUpdate8.inf"); }
  int Check(const QString& build, const QString& password = kPassword) {
    TQV_WebUpdater e;
    e.SetUpdateUpdate(wuuSilent);
    e.SetUserID(kUser);
    e.SetPassword(password);
    e.SetURL(ControlURL());
    e.SetLocalOverallBuild(build);
    QString reports;
    e.SetOnStatus([&](TObject*, const QString& t, int s, int er) {
      reports += QString("%1 %2 %3\n").arg(s).arg(er).arg(t);
    });
    const int r = e.NewVersionAvailable(false);
    lastReports = reports;
    EXPECT_TRUE(QDir(work.path()).entryList({"*.inf", "WUPD*"}, QDir::Files).isEmpty())
        << "the local copy is deleted afterwards";
    return r;
  }

  qvtest::TestCa ca;
  QTemporaryDir work;
  std::unique_ptr<qvtest::NginxServer> nginx;
  QString lastReports;
};

TEST_F(CheckTest, ResultsAsTheProgramSeesThem) {
  // The installed main program, written now: its age stands for the installed version's date.
  const QString have = work.filePath("have.dll");
  QFile f(have);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("12345");
  f.close();
  Publish("[update]\ndate=01/06/2024\nnewbuild=8.0.0.2\nlocalversion=" + have.toUtf8() + "\n");
  EXPECT_EQ(Check("8.0.0.1"), 2000) << lastReports.toStdString();
  EXPECT_EQ(Check("8.0.0.2"), 0) << lastReports.toStdString();
  EXPECT_EQ(Check("8.0.0.1", "wrong"), -1);
  // The same build released after the installed copy was written: newer by date only, which
  // the quick check does not count.
  Publish("[update]\ndate=01/06/2099\nnewbuild=8.0.0.2\nlocalversion=" + have.toUtf8() + "\n");
  EXPECT_EQ(Check("8.0.0.2"), -1);

  Publish(
      "[update]\nunconditional=1\n[files]\ncount=3\n"
      "[file1]\nurl=https://h/a.zip\n[file2]\nurl=https://h/b.zip\n"
      "[file3]\nurl=https://h/c.zip\nlocalversion=" +
      have.toUtf8() + "\nnewsize=5\n");
  EXPECT_EQ(Check("8.0.0.1"), 2);
  Publish(
      "[update]\nunconditional=1\n[files]\ncount=1\n"
      "[file1]\nurl=https://h/c.zip\nlocalversion=" +
      have.toUtf8() + "\nnewsize=5\n");
  EXPECT_EQ(Check("8.0.0.1"), 0);
}

TEST_F(CheckTest, StoppedServerGivesNoAnswer) {
  Publish("[update]\ndate=01/06/2024\nnewbuild=8.0.0.2\n");
  const QString url = ControlURL();
  nginx.reset();
  TQV_WebUpdater e;
  e.SetUpdateUpdate(wuuSilent);
  e.SetURL(url);
  e.SetLocalOverallBuild("8.0.0.1");
  EXPECT_EQ(e.NewVersionAvailable(false), -1);
}

TEST_F(CheckTest, PublisherToolCheck) {
  Publish(
      "[update]\nunconditional=1\n[files]\ncount=2\n"
      "[file1]\nurl=https://h/a.zip\n[file2]\nurl=https://h/b.zip\n");
  fixture::RunOptions options;
  options.environment = {{"QVPUBLISH_PASSWORD", kPassword}};
  const fixture::ProcessResult r =
      fixture::run(fixture::requiredEnv("QV_QVPUBLISH"),
                   {"check", ControlURL(), "--build", "8.0.0.1", "--user", kUser}, options);
  const QString out = QString::fromLocal8Bit(r.out);
  const QString err = QString::fromLocal8Bit(r.err);
  EXPECT_TRUE(out.contains("\n926 3 0 ")) << out.toStdString();
  EXPECT_TRUE(out.contains("result 2\nhttps://h/a.zip\nhttps://h/b.zip\n")) << out.toStdString();
  // One verdict line ends the output: the first problem, and how many more there are.
  EXPECT_TRUE(out.endsWith("\nFAILED: [update] date is missing (and 2 more problems)\n"))
      << out.toStdString();
  // The quick check's answer comes first; the strict part then finds the release unfit: no
  // date, and packages that cannot be fetched.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(err.contains("problem: [update] date is missing")) << err.toStdString();
  EXPECT_TRUE(err.contains("problem: [file2] b.zip cannot be fetched")) << err.toStdString();
  EXPECT_FALSE(out.contains(kPassword) || err.contains(kPassword));
}

}  // namespace
