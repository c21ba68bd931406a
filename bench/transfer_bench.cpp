// Download throughput of the engine next to curl's command line, in one run, against the same
// nginx over HTTPS with Basic authentication on 127.0.0.1: one 256 MiB file, then 1000 files of
// 16 KiB fetched over one session (curl: one invocation, so it reuses its connection too).
// Prints the best of three alternating rounds for each and the ratios; asserts nothing.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

#include "engine/QVWeb_update.h"
#include "fixtures/servers.h"

namespace {

constexpr qint64 kLarge = 256LL * 1024 * 1024;
constexpr int kSmallCount = 1000;
constexpr int kSmall = 16 * 1024;
const QString kUser = "Q12345678-bench";
const QString kPassword = "bench-only";

double RunCurl(const QString& configPath) {
  QElapsedTimer t;
  t.start();
  QProcess p;
  p.start("curl", {"--silent", "--show-error", "--fail", "--config", configPath});
  p.waitForFinished(-1);
  if (p.exitCode() != 0) {
    QTextStream(stderr) << "curl failed: " << p.readAllStandardError() << Qt::endl;
    std::exit(1);
  }
  return t.nsecsElapsed() / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTextStream out(stdout);
  qvtest::TestCa ca;
  qvtest::NginxServer::Options o;
  o.ca = &ca;
  o.basicUser = kUser;
  o.basicPassword = kPassword;
  qvtest::NginxServer nginx(o);

  {
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 2654435761u >> 24);
    QFile big(nginx.docRoot() + "/large.bin");
    big.open(QIODevice::WriteOnly);
    for (qint64 n = 0; n < kLarge; n += block.size()) big.write(block);
    QDir().mkpath(nginx.docRoot() + "/small");
    for (int i = 0; i < kSmallCount; ++i) {
      QFile f(nginx.docRoot() + QString("/small/s%1.bin").arg(i));
      f.open(QIODevice::WriteOnly);
      f.write(block.left(kSmall));
    }
  }

  QTemporaryDir work(QDir::currentPath() + "/benchXXXXXX");
  qputenv("TMPDIR", work.path().toLocal8Bit());
  qputenv("QVUPDATE_CA_BUNDLE", ca.certificatePath().toLocal8Bit());
  const QString ours = work.path() + "/ours/";
  const QString theirs = work.path() + "/curl/";
  QDir().mkpath(ours);
  QDir().mkpath(theirs);

  // curl: the account goes in a config file, not on a command line other users can read.
  auto writeConfig = [&](const QString& path, const QStringList& lines) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QTextStream s(&f);
    s << "cacert = \"" << ca.certificatePath() << "\"\n";
    s << "user = \"" << kUser << ':' << kPassword << "\"\n";
    for (const QString& l : lines) s << l << '\n';
  };
  writeConfig(work.path() + "/large.cfg", {"url = \"" + nginx.url("/large.bin") + "\"",
                                           "output = \"" + theirs + "large.bin\""});
  QStringList smallLines;
  for (int i = 0; i < kSmallCount; ++i) {
    smallLines << "url = \"" + nginx.url(QString("/small/s%1.bin").arg(i)) + "\"";
    smallLines << "output = \"" + theirs + QString("s%1.bin").arg(i) + "\"";
  }
  writeConfig(work.path() + "/small.cfg", smallLines);

  // Rounds alternate between the two clients, and each keeps its best time: nginx shares the
  // machine with them, and the best of a few runs is the least disturbed one.
  constexpr int kRounds = 3;
  double oursLarge = 1e9, oursSmall = 1e9, curlLarge = 1e9, curlSmall = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    // Our engine: one session for everything, as an update run has.
    TQV_WebUpdater e;
    e.SetUpdateUpdate(wuuSilent);
    e.SetURL("https://127.0.0.1/");
    e.SetUserID(kUser);
    e.SetPassword(kPassword);
    if (e.StartConnection() != 0) return 1;
    QElapsedTimer t;
    t.start();
    if (!e.URLGetFile(e.HintConnect(), nginx.url("/large.bin"), ours, false)) return 1;
    oursLarge = std::min(oursLarge, t.nsecsElapsed() / 1e9);
    t.restart();
    for (int i = 0; i < kSmallCount; ++i) {
      if (!e.URLGetFile(e.HintConnect(), nginx.url(QString("/small/s%1.bin").arg(i)), ours, false))
        return 1;
    }
    oursSmall = std::min(oursSmall, t.nsecsElapsed() / 1e9);
    e.StopConnection();

    curlLarge = std::min(curlLarge, RunCurl(work.path() + "/large.cfg"));
    curlSmall = std::min(curlSmall, RunCurl(work.path() + "/small.cfg"));
  }

  const double mib = kLarge / (1024.0 * 1024.0);
  out << QString(
             "large file (256 MiB over HTTPS): engine %1 MiB/s, curl %2 MiB/s, throughput ratio %3 "
             "(goal >= 0.9)\n")
             .arg(mib / oursLarge, 0, 'f', 0)
             .arg(mib / curlLarge, 0, 'f', 0)
             .arg(curlLarge / oursLarge, 0, 'f', 2);
  out << QString("1000 files of 16 KiB: engine %1 s, curl %2 s, time ratio %3 (goal <= 1.2)\n")
             .arg(oursSmall, 0, 'f', 3)
             .arg(curlSmall, 0, 'f', 3)
             .arg(oursSmall / curlSmall, 0, 'f', 2);
  return 0;
}
