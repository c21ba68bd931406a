// The benchmark of the whole program against its peers, in one run and one table. Each row is
// our program and a peer doing the same work as whole processes, measured by spawn_time (wall
// time, CPU time and peak resident size from the kernel's accounting of the child and what it
// waited for). Rounds alternate: ours first in even rounds, the peers first in odd ones. A row
// gives the median of the rounds and their spread ((max - min) / median), ours / peer for time
// and CPU, both peaks, and whether the goal is met. Nothing here is a test and nothing asserts a
// time.
//
// The rows time the programs a user runs: `qvupdate --check` and `qvupdate --update
// --no-restart` in an installation of their own against nginx, `qvpublish extract-cab`; each
// peer does the same work with the same trust and the same durability (curl with the same
// authorities and account, `minisign -V` for a signed release, `sync -f` after an extraction,
// as our commit flushes what it wrote). Rows marked "(harness)" time a small program of ours
// that runs one part of the engine only (bench_fetch, zip_extract).
//
//   bench_all BINDIR WORKDIR [--quick] [--rounds N] [--only TEXT]
//
// BINDIR is the build folder (programs under app/, tools/, bench/); WORKDIR receives the data
// (several GiB in the full run) and is emptied at the end. --quick divides the large sizes by 8;
// --only runs the groups whose title contains TEXT.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <unistd.h>

#include "fixtures/servers.h"

namespace {

const QString kUser = QStringLiteral("Q12345678-bench");
const QString kPassword = QStringLiteral("bench-only");
const QString kScrambleKey = QStringLiteral("BenchScramble7");
const QString kSystemStore = QStringLiteral("/etc/ssl/certs");
// Where qvupdate looks for the control file on its server.
const QString kReleaseFolder = QStringLiteral("downloads/version8");

QTextStream& Out() {
  static QTextStream out(stdout);
  return out;
}

[[noreturn]] void Die(const QString& text) {
  Out() << "bench_all: " << text << Qt::endl;
  std::exit(1);
}

// Fills files with data that no compressor can shrink, fast.
struct Random {
  uint64_t s;
  explicit Random(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 2685821657736338717ull;
  }
};

void WriteRandom(const QString& path, qint64 size, uint64_t seed) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) Die("cannot write " + path);
  Random r(seed);
  QByteArray block(1 << 20, Qt::Uninitialized);
  for (qint64 done = 0; done < size; done += block.size()) {
    auto* w = reinterpret_cast<uint64_t*>(block.data());
    for (qsizetype i = 0; i < block.size() / 8; ++i) w[i] = r.next();
    f.write(block.constData(), std::min<qint64>(block.size(), size - done));
  }
}

// Text as release files hold it: lines of words, which deflate shrinks about threefold.
void WriteText(const QString& path, qint64 size, uint64_t seed) {
  static const char* const words[] = {"analysis", "corpus",  "token",  "frequency", "the",
                                      "of",       "lemma",   "window", "context",   "and",
                                      "suite",    "pattern", "index",  "to",        "concordance"};
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) Die("cannot write " + path);
  Random r(seed);
  QByteArray buffer;
  qint64 done = 0;
  int line = 0;
  while (done < size) {
    buffer.clear();
    while (buffer.size() < (1 << 20)) {
      buffer += QByteArray::number(++line) + '\t';
      const int n = 4 + int(r.next() % 9);
      for (int i = 0; i < n; ++i) {
        buffer += words[r.next() % 15];
        buffer += ' ';
      }
      buffer += QByteArray::number(r.next() % 100000) + '\n';
    }
    const qint64 n = std::min<qint64>(buffer.size(), size - done);
    f.write(buffer.constData(), n);
    done += n;
  }
}

void Shell(const QString& program, const QStringList& args, const QString& folder = QString()) {
  QProcess p;
  if (!folder.isEmpty()) p.setWorkingDirectory(folder);
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(program, args);
  if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    Die(program + " " + args.join(' ') + " failed");
}

void EmptyFolder(const QString& folder) {
  QDir(folder).removeRecursively();
  QDir().mkpath(folder);
}

// Removes what a folder holds and keeps the folder itself (with its mode).
void EmptyContents(const QString& folder) {
  QDir dir(folder);
  for (const QFileInfo& e :
       dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
    if (e.isDir() && !e.isSymLink())
      QDir(e.absoluteFilePath()).removeRecursively();
    else
      QFile::remove(e.absoluteFilePath());
  }
}

// Hex of the UTF-16 code units, as the settings give the password and the scramble key.
QString Hex(const QString& text) {
  QString out;
  for (const QChar c : text) out += QStringLiteral("%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
  return out;
}

// The password scrambled with the key as the settings hold it (the scramble is its own inverse).
QString Scrambled(QString text, const QString& key) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t x = text[i].unicode() ^ key[i % key.size()].unicode();
    if (x != 0 && x != 26) text[i] = QChar(x);
  }
  return text;
}

struct Sample {
  double wall = 0, cpu = 0;
  long peakKiB = 0;
};

struct Tool {
  Tool() = default;
  Tool(QString n, QStringList c, QStringList e = {}, std::function<void()> b = {}, int x = 0)
      : name(std::move(n)),
        command(std::move(c)),
        env(std::move(e)),
        before(std::move(b)),
        expectedExit(x) {}
  QString name;
  QStringList command;
  QStringList env;               // NAME=VALUE added to the environment
  std::function<void()> before;  // run before each measured run, not timed
  int expectedExit = 0;          // e.g. 10 for `qvupdate --check` that finds a newer build
  std::vector<Sample> samples;
  bool failed = false;
};

// A peer that runs several programs one after another, as `sh -c`: its figures are the shell's
// and those of every program it waited for.
QStringList Chain(const QString& commands) {
  return {"/bin/sh", "-c", commands};
}

QString Quoted(const QString& path) {
  return "'" + QString(path).replace("'", "'\\''") + "'";
}

struct Group {
  QString title;
  Tool ours;
  std::vector<Tool> peers;
  QString goal;
  double maxTimeRatio = 0;  // 0: no time goal
  double maxCpuRatio = 0;   // 0: no CPU goal
  double maxOursPeakMiB = 0;
  bool warmUp = true;  // one run of each tool before the rounds (caches, a full folder)
};

class Bench {
 public:
  Bench(QString bin, QString work) : bin_(std::move(bin)), work_(std::move(work)) {}

  QString Bin(const QString& relative) const { return bin_ + '/' + relative; }

  Sample Run(Tool& tool) {
    if (tool.before) tool.before();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& kv : baseEnv_ + tool.env) {
      const qsizetype eq = kv.indexOf('=');
      env.insert(kv.left(eq), kv.mid(eq + 1));
    }
    p.setProcessEnvironment(env);
    const QString err = work_ + "/last-stderr.txt";
    p.start(Bin("bench/spawn_time"), QStringList{err} + tool.command);
    if (!p.waitForFinished(-1)) Die("spawn_time did not finish");
    const QList<QByteArray> f = p.readAllStandardOutput().trimmed().split(' ');
    if (f.size() != 4) Die("spawn_time gave no figures for " + tool.name);
    if (f[3].toInt() != tool.expectedExit && !tool.failed) {
      tool.failed = true;
      QFile e(err);
      e.open(QIODevice::ReadOnly);
      Out() << "  ! " << tool.name << " exited " << f[3] << ": " << e.readAll().left(400).trimmed()
            << Qt::endl;
    }
    return {f[0].toDouble(), f[1].toDouble(), f[2].toLong()};
  }

  void Measure(Group& g, int rounds) {
    std::vector<Tool*> tools{&g.ours};
    for (Tool& t : g.peers) tools.push_back(&t);
    // Dirty pages of an earlier row must not slow this one down.
    sync();
    if (g.warmUp)
      for (Tool* t : tools) Run(*t);
    for (int r = 0; r < rounds; ++r) {
      std::vector<Tool*> order = tools;
      if (r % 2) std::rotate(order.begin(), order.begin() + 1, order.end());
      for (Tool* t : order) {
        sync();
        t->samples.push_back(Run(*t));
      }
    }
    Print(g);
  }

  static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  static std::vector<double> Walls(const Tool& t) {
    std::vector<double> v;
    for (const Sample& s : t.samples) v.push_back(s.wall);
    return v;
  }
  static std::vector<double> Cpus(const Tool& t) {
    std::vector<double> v;
    for (const Sample& s : t.samples) v.push_back(s.cpu);
    return v;
  }
  static double Spread(const std::vector<double>& v) {
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    const double m = Median(v);
    return m > 0 ? (*hi - *lo) / m * 100 : 0;
  }
  static long Peak(const Tool& t) {
    long p = 0;
    for (const Sample& s : t.samples) p = std::max(p, s.peakKiB);
    return p;
  }

  static void Header() {
    Out() << QString("%1 %2 %3 %4 %5 %6 %7 %8 %9  %10\n")
                 .arg("work", -38)
                 .arg("peer", -18)
                 .arg("ours s (spread)", 18)
                 .arg("peer s (spread)", 18)
                 .arg("time", 6)
                 .arg("CPU", 6)
                 .arg("ours MiB", 9)
                 .arg("peer MiB", 9)
                 .arg("goal", -28)
                 .arg("");
    Out() << QString(160, '-') << Qt::endl;
  }

  void Print(const Group& g) {
    const double ow = Median(Walls(g.ours)), oc = Median(Cpus(g.ours));
    const double oursPeak = static_cast<double>(Peak(g.ours)) / 1024.0;
    for (const Tool& p : g.peers) {
      const double pw = Median(Walls(p)), pc = Median(Cpus(p));
      const double time = ow / pw, cpu = pc > 0 ? oc / pc : 0;
      bool met = true;
      if (g.maxTimeRatio > 0 && time > g.maxTimeRatio) met = false;
      if (g.maxCpuRatio > 0 && cpu > g.maxCpuRatio) met = false;
      if (g.maxOursPeakMiB > 0 && oursPeak > g.maxOursPeakMiB) met = false;
      const bool hasGoal = g.maxTimeRatio > 0 || g.maxCpuRatio > 0 || g.maxOursPeakMiB > 0;
      QString verdict = !hasGoal ? QString() : met ? "met" : "NOT met";
      if (g.ours.failed || p.failed) verdict = "FAILED RUN";
      Out() << QString("%1 %2 %3 %4 %5 %6 %7 %8 %9  %10\n")
                   .arg(g.title, -38)
                   .arg(p.name, -18)
                   .arg(
                       QString("%1 (%2%)").arg(ow, 0, 'f', 3).arg(Spread(Walls(g.ours)), 0, 'f', 0),
                       18)
                   .arg(QString("%1 (%2%)").arg(pw, 0, 'f', 3).arg(Spread(Walls(p)), 0, 'f', 0), 18)
                   .arg(time, 6, 'f', 2)
                   .arg(cpu, 6, 'f', 2)
                   .arg(oursPeak, 9, 'f', 1)
                   .arg(static_cast<double>(Peak(p)) / 1024.0, 9, 'f', 1)
                   .arg(g.goal, -28)
                   .arg(verdict);
      Out().flush();
    }
  }

  QStringList baseEnv_;

 private:
  QString bin_, work_;
};

QString CurlConfig(const QString& path, const QString& ca, const QStringList& lines) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) Die("cannot write " + path);
  QTextStream s(&f);
  // The same trust as ours: the system's folder and the test authority beside it. The account
  // goes in the file, not on a command line.
  s << "cacert = \"" << ca << "\"\n";
  s << "capath = \"" << kSystemStore << "\"\n";
  s << "user = \"" << kUser << ':' << kPassword << "\"\n";
  s << "silent\nshow-error\nfail\n";
  for (const QString& l : lines) s << l << '\n';
  return path;
}

// No date: the build and date tests are skipped, and the unconditional update makes the check
// read the whole file list and select from it.
QByteArray ControlFile(int entries, const QString& base) {
  QByteArray t =
      "[update]\r\nnewbuild=8.0.0.2\r\nunconditional=1\r\n"
      "descr=Release for the benchmark\\nsecond line\r\n"
      "[application]\r\nappupdate=1\r\nappname={APP}\\Quorvane8.exe\r\n"
      "[files]\r\ncount=" +
      QByteArray::number(entries) + "\r\n";
  for (int i = 1; i <= entries; ++i) {
    const QByteArray n = QByteArray::number(i);
    t += "[file" + n + "]\r\nurl=" + base.toUtf8() + "/pkg" + n + ".zip\r\n" +
         "targetdir={TMP}\\Qvane\r\ndescr=Package " + n +
         " of the release\r\nnewsize=" + QByteArray::number(100000 + i) +
         "\r\nfilesize=" + QByteArray::number(90000 + i) +
         "\r\ndate=01/02/2026\r\ntime=12:00\r\nmandatory=1\r\nsha256=" +
         QByteArray::number(1000000 + i).repeated(10).left(64) + "\r\n";
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 3) {
    QTextStream(stderr) << "usage: bench_all BINDIR WORKDIR [--quick] [--rounds N] [--only TEXT]\n";
    return 2;
  }
  const QString bin = QString::fromLocal8Bit(argv[1]);
  const QString work = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
  bool quick = false;
  int rounds = 5;
  QString only;
  for (int i = 3; i < argc; ++i) {
    const QString a = QString::fromLocal8Bit(argv[i]);
    if (a == "--quick") quick = true;
    if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, atoi(argv[++i]));
    if (a == "--only" && i + 1 < argc) only = QString::fromLocal8Bit(argv[++i]);
  }
  const qint64 MiB = 1 << 20;
  const qint64 div = quick ? 8 : 1;
  const qint64 large = 512 * MiB / div, gib = 1024 * MiB / div, cabLarge = 512 * MiB / div;
  const qint64 szdd = 64 * MiB / div;
  const auto want = [&](const QString& title) { return only.isEmpty() || title.contains(only); };

  QDir().mkpath(work);
  Bench bench(bin, work);
  for (const char* d : {"tmp", "state", "config", "home"}) QDir().mkpath(work + "/" + d);
  bench.baseEnv_ = {"TMPDIR=" + work + "/tmp", "XDG_STATE_HOME=" + work + "/state",
                    "XDG_CONFIG_HOME=" + work + "/config", "HOME=" + work + "/home",
                    "QT_QPA_PLATFORM=offscreen"};

  qvtest::TestCa ca;
  qvtest::NginxServer::Options o;
  o.ca = &ca;
  o.basicUser = kUser;
  o.basicPassword = kPassword;
  qvtest::NginxServer https(o);
  o.tls = false;
  qvtest::NginxServer http(o);
  const QString caFile = ca.certificatePath();
  const QStringList trust = {"QVUPDATE_CA_BUNDLE=" + caFile, "QVBENCH_USER=" + kUser,
                             "QVBENCH_PASSWORD=" + kPassword, "QVPUBLISH_PASSWORD=" + kPassword};

  Out() << "bench_all: " << (quick ? "quick" : "full") << " run, " << rounds << " rounds, build "
        << bin << ", work " << work << Qt::endl;
  Out() << "machine: " << sysconf(_SC_NPROCESSORS_ONLN) << " processors; load average " <<
      [] {
        QFile f("/proc/loadavg");
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll()).section(' ', 0, 2);
      }()
        << Qt::endl
        << Qt::endl;

  // The installation that qvupdate runs in: the program beside build 8.0.0.1 of the suite's main
  // program, the settings-and-data folder named in the documents folder, the server's account
  // and the release key in the environment (which overrides the settings file, so none is
  // needed).
  const QString install = work + "/install", data = work + "/data", tmp = work + "/tmp";
  const QString qvpublish = bench.Bin("tools/qvpublish/qvpublish");
  const QString releaseKey = work + "/release.key", releasePub = work + "/release.pub";
  QStringList unsignedEnv, signedEnv;
  {
    QDir().mkpath(install);
    QDir().mkpath(data);
    QFile::setPermissions(tmp, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::remove(install + "/qvupdate");
    if (!QFile::copy(bench.Bin("app/qvupdate"), install + "/qvupdate"))
      Die("cannot copy qvupdate into " + install);
    QFile::setPermissions(install + "/qvupdate", QFile::permissions(bench.Bin("app/qvupdate")));
    Shell(bench.Bin("tools/mkpe/qvmkpe"), {install + "/Quorvane8.exe", "8.0.0.1"});
    QDir().mkpath(work + "/Documents/qvane8");
    QFile dirs(work + "/config/user-dirs.dirs");
    if (!dirs.open(QIODevice::WriteOnly)) Die("cannot write " + dirs.fileName());
    dirs.write("XDG_DOCUMENTS_DIR=\"" + QFile::encodeName(work) + "/Documents\"\n");
    dirs.close();
    QFile folder(work + "/Documents/qvane8/settings_folder.txt");
    if (!folder.open(QIODevice::WriteOnly)) Die("cannot write " + folder.fileName());
    folder.write("[Settings]\nfolder=" + QFile::encodeName(data) + "/\n");
    folder.close();
    Shell(qvpublish, {"keygen", releasePub, releaseKey});
    QFile pub(releasePub);
    pub.open(QIODevice::ReadOnly);
    const QString keyLine = QString::fromLatin1(pub.readAll().split('\n').value(1).trimmed());
    unsignedEnv =
        trust + QStringList{
                    QString("QVUPDATE_HOST=127.0.0.1:%1").arg(https.port()),
                    "QVUPDATE_ACCOUNT=" + kUser,
                    "QVUPDATE_SCRAMBLED_PASSWORD=" + Hex(Scrambled(kPassword, kScrambleKey)),
                    "QVUPDATE_SCRAMBLE_KEY=" + Hex(kScrambleKey),
                    "QVUPDATE_PUBLICKEY=",
                    "QVUPDATE_PUBLICKEY2=",
                };
    signedEnv = unsignedEnv;
    signedEnv.replace(signedEnv.indexOf("QVUPDATE_PUBLICKEY="), "QVUPDATE_PUBLICKEY=" + keyLine);
  }
  const QString releaseFolder = https.docRoot() + "/" + kReleaseFolder;
  const QString controlUrl = https.url("/" + kReleaseFolder + "/QVUpdate8.inf");

  Bench::Header();

  // --- downloads --------------------------------------------------------------------------
  const auto downloads = [&](const QString& title, qvtest::NginxServer& server) {
    if (!want(title)) return;
    const QString file = server.docRoot() + "/large.bin";
    if (!QFile::exists(file)) WriteRandom(file, large, 1);
    const QString ours = work + "/dl-ours", theirs = work + "/dl-curl";
    QFile list(work + "/" + title.section(' ', 3, 3) + ".list");
    list.open(QIODevice::WriteOnly);
    list.write(server.url("/large.bin").toUtf8() + "\n");
    list.close();
    Group g;
    g.title = title;
    g.ours = {"ours", {bench.Bin("bench/bench_fetch"), ours, list.fileName()}, trust, [=] {
                EmptyFolder(ours);
              }};
    g.peers = {{"curl",
                {"curl", "--config",
                 CurlConfig(work + "/" + title.section(' ', 3, 3) + ".curl", caFile,
                            {"url = \"" + server.url("/large.bin") + "\"",
                             "output = \"" + theirs + "/large.bin\""})},
                {},
                [=] { EmptyFolder(theirs); }}};
    g.goal = "time <= 1.05, CPU <= 1.2";
    g.maxTimeRatio = 1.05;
    g.maxCpuRatio = 1.2;
    bench.Measure(g, rounds);
  };
  downloads(QString("download %1 MiB https (harness)").arg(large / MiB), https);
  downloads(QString("download %1 MiB http (harness)").arg(large / MiB), http);

  if (want("download 1000 x 16 KiB https (harness)")) {
    QDir().mkpath(https.docRoot() + "/small");
    QByteArray urls;
    QStringList curlLines;
    const QString ours = work + "/sm-ours", theirs = work + "/sm-curl";
    for (int i = 0; i < 1000; ++i) {
      const QString name = QString("/small/s%1.bin").arg(i);
      WriteRandom(https.docRoot() + name, qint64{16} * 1024, 100 + i);
      urls += https.url(name).toUtf8() + "\n";
      curlLines << "url = \"" + https.url(name) + "\""
                << "output = \"" + theirs + name + "\"";
    }
    QFile list(work + "/small.list");
    list.open(QIODevice::WriteOnly);
    list.write(urls);
    list.close();
    Group g;
    g.title = "download 1000 x 16 KiB https (harness)";
    g.ours = {"ours", {bench.Bin("bench/bench_fetch"), ours, list.fileName()}, trust, [=] {
                EmptyFolder(ours);
              }};
    g.peers = {{"curl",
                {"curl", "--config", CurlConfig(work + "/small.curl", caFile, curlLines)},
                {},
                [=] {
                  EmptyFolder(theirs);
                  QDir().mkpath(theirs + "/small");
                }}};
    g.goal = "time <= 1.1, CPU <= 1.2";
    g.maxTimeRatio = 1.1;
    g.maxCpuRatio = 1.2;
    bench.Measure(g, rounds);
  }

  // --- qvupdate --check ---------------------------------------------------------------------
  // The control file lists its entries without a date and with "unconditional", so the check
  // reads the whole list, applies the folder rule to every entry and selects from it.
  for (const bool signedRelease : {false, true}) {
    for (const int entries : {3, 5000}) {
      const QString title = QString("qvupdate --check, %1 entries%2")
                                .arg(entries)
                                .arg(signedRelease ? ", signed" : "");
      if (!want(title)) continue;
      const QString control = releaseFolder + "/QVUpdate8.inf";
      const QByteArray text = ControlFile(entries, https.origin() + "/check");
      https.writeFile(kReleaseFolder + "/QVUpdate8.inf", text);
      QFile::remove(control + ".minisig");
      if (signedRelease) Shell(qvpublish, {"sign", control, "--key", releaseKey});
      const QString theirs = work + "/check-curl";
      QStringList lines = {"url = \"" + controlUrl + "\"",
                           "output = \"" + theirs + "/QVUpdate8.inf\""};
      if (signedRelease)
        lines << "url = \"" + controlUrl + ".minisig\""
              << "output = \"" + theirs + "/QVUpdate8.inf.minisig\"";
      const QString config = CurlConfig(work + "/check.curl", caFile, lines);
      Group g;
      g.title = title;
      g.ours = {"qvupdate",
                {install + "/qvupdate", "--check"},
                signedRelease ? signedEnv : unsignedEnv,
                {},
                10};
      Tool peer{signedRelease ? "curl, minisign -V" : "curl",
                signedRelease
                    ? Chain("curl --config " + Quoted(config) + " && exec minisign -Vq -p " +
                            Quoted(releasePub) + " -m " + Quoted(theirs + "/QVUpdate8.inf"))
                    : QStringList{"curl", "--config", config},
                {},
                [=] { EmptyFolder(theirs); }};
      g.peers = {peer};
      const double limit = entries == 3 ? 1.3 : 1.5;
      const double peak = static_cast<double>(text.size()) * 3.0 / MiB + 32;
      g.goal = QString("time <= %1, MiB <= %2").arg(limit).arg(peak, 0, 'f', 0);
      g.maxTimeRatio = limit;
      g.maxOursPeakMiB = peak;
      bench.Measure(g, rounds);
    }
  }

  // --- qvupdate --update --no-restart --------------------------------------------------------
  // A signed release made by qvpublish (one deflated package, its SHA-256 in the control file),
  // installed into an empty settings-and-data folder; the installed build stays 8.0.0.1, so
  // every run updates again. The peer fetches the same three files with the same trust,
  // extracts the package and flushes the file system it wrote to.
  const auto updateGroup = [&](const QString& title,
                               const std::function<void(const QString&)>& fill) {
    if (!want(title)) return;
    const QString stage = work + "/stage";
    EmptyFolder(stage);
    fill(stage);
    Shell(qvpublish, {"release", stage, releaseFolder, "--build", "8.0.0.2", "--base-url",
                      https.url("/" + kReleaseFolder + "/"), "--key", releaseKey, "--plain-names"});
    QDir(stage).removeRecursively();
    const QString theirs = work + "/update-peer";
    const QString package = theirs + "/dl/quorvane8-core.zip";
    const QString config =
        CurlConfig(work + "/update.curl", caFile,
                   {"url = \"" + controlUrl + "\"", "output = \"" + theirs + "/dl/QVUpdate8.inf\"",
                    "url = \"" + controlUrl + ".minisig\"",
                    "output = \"" + theirs + "/dl/QVUpdate8.inf.minisig\"",
                    "url = \"" + https.url("/" + kReleaseFolder + "/quorvane8-core.zip") + "\"",
                    "output = \"" + package + "\""});
    Group g;
    g.title = title;
    g.ours = {"qvupdate",
              {install + "/qvupdate", "--update", "--no-restart"},
              signedEnv,
              [=] {
                EmptyContents(data);
                EmptyContents(tmp);
                QDir(work + "/state/qvupdate").removeRecursively();
              },
              20};
    g.peers = {
        {"curl, bsdtar, sync",
         Chain("curl --config " + Quoted(config) + " && bsdtar -xf " + Quoted(package) + " -C " +
               Quoted(theirs + "/data") + " && exec sync -f " + Quoted(theirs + "/data")),
         {},
         [=] {
           EmptyFolder(theirs + "/dl");
           EmptyFolder(theirs + "/data");
         }}};
    g.goal = "time <= 1.0";
    g.maxTimeRatio = 1.0;
    bench.Measure(g, rounds);
    QDir(theirs).removeRecursively();
    EmptyContents(data);
    EmptyContents(tmp);
    QFile::remove(releaseFolder + "/quorvane8-core.zip");
  };
  updateGroup(QString("qvupdate --update, %1 MiB entry").arg(large / MiB),
              [&](const QString& stage) { WriteText(stage + "/words.dat", large, 12); });
  updateGroup("qvupdate --update, 2000 x 64 KiB", [&](const QString& stage) {
    for (int i = 0; i < 2000; ++i)
      WriteText(stage + QString("/f%1.dat").arg(i), qint64{64} * 1024, i);
  });

  // --- zip --------------------------------------------------------------------------------
  const QString src = work + "/src";
  const auto zipGroups = [&](const QString& what, const QString& archive, bool large) {
    for (const bool full : {false, true}) {
      const QString title = QString("zip %1 into %2 (harness)").arg(what, full ? "full" : "empty");
      if (!want(title)) continue;
      const QString base = work + (full ? "/zf-" : "/ze-");
      const auto clean = [=](const QString& folder) {
        return full ? std::function<void()>([=] { QDir().mkpath(folder); })
                    : std::function<void()>([=] { EmptyFolder(folder); });
      };
      Group g;
      g.title = title;
      g.warmUp = full;  // a full folder is the one the previous run left
      g.ours = {"ours",
                {bench.Bin("bench/zip_extract"), archive, base + "ours", work + "/state/zip"},
                {},
                clean(base + "ours")};
      g.peers = {{"bsdtar, sync",
                  Chain("bsdtar -xf " + Quoted(archive) + " -C " + Quoted(base + "bsdtar") +
                        " && exec sync -f " + Quoted(base + "bsdtar")),
                  {},
                  clean(base + "bsdtar")},
                 {"unzip, sync",
                  Chain("unzip -qq -o " + Quoted(archive) + " -d " + Quoted(base + "unzip") +
                        " && exec sync -f " + Quoted(base + "unzip")),
                  {},
                  clean(base + "unzip")}};
      if (large) {
        g.goal = "time <= 1.1 x bsdtar, MiB < 64";
        g.maxTimeRatio = 1.1;
      } else {
        g.goal = "time <= 1.0 x bsdtar, MiB < 64";
        g.maxTimeRatio = 1.0;
      }
      g.maxOursPeakMiB = 64;
      bench.Measure(g, rounds);
      // The unzip row has no goal of its own; the verdict printed is against the same limits.
      QDir(base + "ours").removeRecursively();
      QDir(base + "bsdtar").removeRecursively();
      QDir(base + "unzip").removeRecursively();
    }
  };
  const auto needZip = [&](const QString& what) {
    for (const char* state : {"empty", "full"})
      if (want(QString("zip %1 into %2 (harness)").arg(what, state))) return true;
    return false;
  };
  {
    const QString what = QString("%1 MiB random").arg(gib / MiB);
    if (needZip(what)) {
      EmptyFolder(src);
      WriteRandom(src + "/random.dat", gib, 7);
      Shell("zip", {"-q", "-0", work + "/random.zip", "random.dat"}, src);
      zipGroups(what, work + "/random.zip", true);
    }
  }
  {
    const QString what = QString("%1 MiB text").arg(gib / MiB);
    if (needZip(what)) {
      EmptyFolder(src);
      WriteText(src + "/text.dat", gib, 8);
      Shell("zip", {"-q", "-1", work + "/text.zip", "text.dat"}, src);
      zipGroups(what, work + "/text.zip", true);
    }
  }
  {
    const QString what = "2000 x 64 KiB";
    if (needZip(what)) {
      EmptyFolder(src);
      for (int i = 0; i < 2000; ++i)
        WriteText(src + QString("/f%1.dat").arg(i), qint64{64} * 1024, i);
      Shell("sh", {"-c", "zip -q -1 " + work + "/many.zip *.dat"}, src);
      zipGroups(what, work + "/many.zip", false);
    }
  }

  // --- cabinets ---------------------------------------------------------------------------
  const auto cabGroup = [&](const QString& title, const QString& cabinet) {
    const QString base = work + "/cab-";
    Group g;
    g.title = title;
    g.warmUp = false;
    g.ours = {"ours",
              {bench.Bin("tools/qvpublish/qvpublish"), "extract-cab", cabinet, base + "ours"},
              {},
              [=] { EmptyFolder(base + "ours"); }};
    g.peers = {{"gcab, sync",
                Chain("gcab -x -C " + Quoted(base + "gcab") + " " + Quoted(cabinet) +
                      " && exec sync -f " + Quoted(base + "gcab")),
                {},
                [=] { EmptyFolder(base + "gcab"); }},
               {"cabextract, sync",
                Chain("cabextract -q -d " + Quoted(base + "cabextract") + " " + Quoted(cabinet) +
                      " && exec sync -f " + Quoted(base + "cabextract")),
                {},
                [=] { EmptyFolder(base + "cabextract"); }}};
    g.goal = "time <= 1.0 x gcab";
    g.maxTimeRatio = 1.0;
    bench.Measure(g, rounds);
    for (const char* t : {"ours", "gcab", "cabextract"}) QDir(base + t).removeRecursively();
  };
  {
    const QString title = QString("qvpublish extract-cab, %1 MiB").arg(cabLarge / MiB);
    if (want(title)) {
      EmptyFolder(src);
      WriteText(src + "/big.dat", cabLarge, 9);
      Shell("gcab", {"-c", "-z", work + "/big.cab", "big.dat"}, src);
      cabGroup(title, work + "/big.cab");
    }
  }
  {
    const QString title = "qvpublish extract-cab, 2000 x 64 KiB";
    if (want(title)) {
      EmptyFolder(src);
      for (int i = 0; i < 2000; ++i)
        WriteText(src + QString("/f%1.dat").arg(i), qint64{64} * 1024, i);
      Shell("sh", {"-c", "gcab -c -z " + work + "/many.cab *.dat"}, src);
      cabGroup(title, work + "/many.cab");
    }
  }

  // --- SZDD -------------------------------------------------------------------------------
  {
    const QString title = QString("qvpublish expand, %1 MiB SZDD").arg(szdd / MiB);
    if (want(title)) {
      EmptyFolder(src);
      WriteText(src + "/words.txt", szdd, 10);
      Shell("mscompress", {"words.txt"}, src);  // writes words.txt_ beside it
      // The expansion removes the file it expanded: each run gets a fresh copy of the packed
      // file (not timed); the peer reads the original.
      const QString master = src + "/words.pack", packed = src + "/words.txt_";
      QFile::rename(packed, master);
      Group g;
      g.title = title;
      g.ours = {"ours", {bench.Bin("tools/qvpublish/qvpublish"), "expand", packed}, {}, [=] {
                  QFile::remove(src + "/words.txt");
                  QFile::remove(packed);
                  QFile::copy(master, packed);
                }};
      g.peers = {{"libmspack", {bench.Bin("bench/szdd_peer"), master, src + "/peer.txt"}, {}, [=] {
                    QFile::remove(src + "/peer.txt");
                  }}};
      bench.Measure(g, rounds);
    }
  }

  // --- unchanged check (304) ----------------------------------------------------------------
  {
    const QString title = QString("check unchanged 3 entries https (304, harness)");
    if (want(title)) {
      const QString name = QString("/check304/QVUpdate8.inf");
      https.writeFile(name.mid(1), ControlFile(3, https.origin() + "/check304"));
      // Older than a second: its date and ETag tell it apart from a later change.
      QFile control(https.docRoot() + name);
      if (!control.open(QIODevice::ReadWrite) ||
          !control.setFileTime(QDateTime::currentDateTime().addSecs(-60),
                               QFileDevice::FileModificationTime))
        Die("cannot date " + control.fileName());
      control.close();
      // One check keeps the copy and its validators; every measured one is answered with 304.
      const QString state = work + "/check304-state";
      QProcess prime;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      for (const QString& e : trust) env.insert(e.section('=', 0, 0), e.section('=', 1));
      env.insert("QVBENCH_STATE", state);
      prime.setProcessEnvironment(env);
      prime.start(bench.Bin("bench/bench_check"), {https.url(name)});
      prime.waitForFinished(-1);
      QString etag;
      QFile validators(state + "/kept/QVUpdate8.inf.validators");
      if (validators.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : validators.readAll().split('\n'))
          if (line.startsWith("etag:")) etag = QString::fromLatin1(line.mid(5)).trimmed();
      }
      if (etag.isEmpty()) Die("the first check kept no validators in " + state);
      Group g;
      g.title = title;
      g.ours = {"ours",
                {bench.Bin("bench/bench_check"), https.url(name)},
                trust + QStringList{"QVBENCH_STATE=" + state}};
      // The same request: the account, the no-cache headers of a control file, the validator.
      g.peers = {
          {"curl",
           {"curl", "--config",
            CurlConfig(
                work + "/check304.curl", caFile,
                {"url = \"" + https.url(name) + "\"", "output = \"" + work + "/check304.out\"",
                 "header = \"Cache-Control: no-cache\"", "header = \"Pragma: no-cache\"",
                 "header = \"If-None-Match: " + etag + "\""})}}};
      g.goal = "time <= 1.5";
      g.maxTimeRatio = 1.5;
      bench.Measure(g, rounds);
    }
  }

  // --- checksum ---------------------------------------------------------------------------
  {
    const QString title = QString("qvpublish checksum, %1 MiB").arg(gib / MiB);
    if (want(title)) {
      const QString file = work + "/checksum.bin";
      WriteRandom(file, gib, 11);
      Group g;
      g.title = title;
      g.ours = {"ours", {bench.Bin("tools/qvpublish/qvpublish"), "checksum", file}};
      g.peers = {{"CRC bound", {bench.Bin("bench/crc_bound"), QString::number(gib)}}};
      g.goal = "speed >= 0.9 x the chain";
      g.maxTimeRatio = 1 / 0.9;
      bench.Measure(g, rounds);
      QFile::remove(file);
    }
  }

  // --- deltas -----------------------------------------------------------------------------
  // The rebuild of a file from its base and a delta, against the zstd tool rebuilding the same
  // delta; both make the result durable (file and folder flushed: ours itself, the peer by sync).
  const auto rebuildGroup = [&](const QString& title, const QString& base, const QString& target) {
    if (!want(title)) return;
    const QString delta = work + "/rebuild.delta", out = work + "/rebuild.out";
    Shell("zstd", {"-q", "-f", "-19", "--long=31", "--patch-from=" + base, target, "-o", delta});
    Group g;
    g.title = title;
    g.ours = {
        "ours", {bench.Bin("tools/qvpublish/qvpublish"), "rebuild", base, delta, out}, {}, [=] {
          QFile::remove(out);
        }};
    g.peers = {
        {"zstd -d",
         {"sh", "-c",
          "zstd -q -d -f --long=31 --patch-from=\"$0\" \"$1\" -o \"$2\" && sync \"$2\" \"${2%/*}\"",
          base, delta, out},
         {},
         [=] { QFile::remove(out); }}};
    const double baseMiB = static_cast<double>(QFileInfo(base).size()) / double(MiB);
    g.goal = QString("time <= 1.0, MiB <= %1").arg(baseMiB + 64 + 16, 0, 'f', 0);
    g.maxTimeRatio = 1.0;
    // The base, the decoder's window, and the process's own libraries.
    g.maxOursPeakMiB = baseMiB + 64 + 16;
    bench.Measure(g, rounds);
  };
  rebuildGroup("delta rebuild, point release", bench.Bin("tests/fixtures/qv_delta_sample1"),
               bench.Bin("tests/fixtures/qv_delta_sample3"));
  {
    const qint64 size = 48 * MiB / div;
    const QString base = work + "/delta-base.txt", target = work + "/delta-target.txt";
    if (want("delta rebuild")) {
      WriteText(base, size, 31);
      // The new version: a few hundred scattered edits and a block moved to the end.
      QFile f(base);
      f.open(QIODevice::ReadOnly);
      QByteArray b = f.readAll();
      for (qint64 i = 4096; i + 64 < b.size(); i += b.size() / 300)
        b.replace(i, 12, "EDITED-TEXT ");
      b.append(b.mid(b.size() / 3, 1 << 20));
      QFile t(target);
      t.open(QIODevice::WriteOnly);
      t.write(b);
    }
    rebuildGroup(QString("delta rebuild %1 MiB text").arg(size / MiB), base, target);
  }

  // A one-build step of an installation: qvupdate --update with a release whose control file
  // lists deltas, against the same release without them (the full package).
  if (want("update step")) {
    const QString stage1 = work + "/step/stage1", stage2 = work + "/step/stage2";
    const QString install = work + "/step/install", data = work + "/step/data";
    for (const QString& d : {stage1, stage2, install, data, work + "/home/Documents/qvane8"})
      QDir().mkpath(d);
    QFile::copy(bench.Bin("tests/fixtures/qv_delta_sample1"), stage1 + "/QVTools8.dll");
    QFile::copy(bench.Bin("tests/fixtures/qv_delta_sample2"), stage2 + "/QVTools8.dll");
    WriteText(stage1 + "/words.dat", 4 * MiB, 41);
    QFile::copy(stage1 + "/words.dat", stage2 + "/words.dat");
    WriteRandom(stage1 + "/thesaurus.dat", 4 * MiB, 42);
    QFile::copy(stage1 + "/thesaurus.dat", stage2 + "/thesaurus.dat");
    const QString url = https.url("/downloads/version8/");
    const QString qvpublish = bench.Bin("tools/qvpublish/qvpublish");
    Shell(qvpublish,
          {"release", stage1, work + "/step/r1", "--build", "8.0.0.1", "--base-url", url});
    Shell(qvpublish,
          {"release", stage2, work + "/step/full", "--build", "8.0.0.2", "--base-url", url});
    Shell(qvpublish, {"release", stage2, work + "/step/deltas", "--build", "8.0.0.2", "--base-url",
                      url, "--delta-from", work + "/step/r1"});
    for (const QFileInfo& f : QDir(work + "/step/deltas").entryInfoList(QDir::Files)) {
      QFile in(f.filePath());
      in.open(QIODevice::ReadOnly);
      https.writeFile("downloads/version8/" + f.fileName(), in.readAll());
    }
    const QString controlFile = https.docRoot() + "/downloads/version8/QVUpdate8.inf";
    QFile::copy(bench.Bin("app/qvupdate"), install + "/qvupdate");
    {
      QFile s(work + "/home/Documents/qvane8/settings_folder.txt");
      s.open(QIODevice::WriteOnly);
      s.write("[Settings]\nfolder=" + data.toUtf8() + "/\n");
    }
    // Build 8.0.0.1 in place again, and the release of the row's tool as the current one.
    const auto reset = [=](const QString& release) {
      for (const char* name : {"QVTools8.dll"}) {
        QFile::remove(install + "/" + name);
        QFile::copy(stage1 + "/" + name, install + "/" + name);
      }
      for (const char* name : {"words.dat", "thesaurus.dat"}) {
        QFile::remove(data + "/" + name);
        QFile::copy(stage1 + "/" + name, data + "/" + name);
      }
      QFile::remove(controlFile);
      QFile::copy(work + "/step/" + release + "/QVUpdate8.inf", controlFile);
    };
    const QString key = "BenchKey-1";
    QString scrambled = kPassword;
    for (qsizetype i = 0; i < scrambled.size(); ++i) {
      const QChar c(scrambled[i].unicode() ^ key[i % key.size()].unicode());
      if (c.unicode() != 0 && c.unicode() != 26) scrambled[i] = c;
    }
    const auto hex = [](const QString& s) {
      QByteArray out;
      for (const QChar c : s) out += QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
      return QString::fromLatin1(out);
    };
    const QStringList env = {"QVUPDATE_CA_BUNDLE=" + caFile,
                             QString("QVUPDATE_HOST=127.0.0.1:%1").arg(https.port()),
                             "QVUPDATE_ACCOUNT=" + kUser,
                             "QVUPDATE_FIRST_ACCOUNT=Q12345678",
                             "QVUPDATE_SCRAMBLED_PASSWORD=" + hex(scrambled),
                             "QVUPDATE_SCRAMBLE_KEY=" + hex(key)};
    const QStringList update = {install + "/qvupdate", "--update", "--no-restart"};
    // Both runs end with 20 (updated); the shell turns that into success for the table.
    const QStringList updated = {"sh", "-c", "\"$0\" --update --no-restart; [ $? -eq 20 ]",
                                 install + "/qvupdate"};
    // Bytes served for one step of each, by the server's log.
    const auto served = [&](const QString& release) {
      reset(release);
      const size_t from = https.accessLog().size();
      QProcess p;
      QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
      for (const QString& kv : bench.baseEnv_ + env)
        e.insert(kv.section('=', 0, 0), kv.section('=', 1));
      p.setProcessEnvironment(e);
      p.start(update[0], update.mid(1));
      p.waitForFinished(-1);
      qint64 bytes = 0;
      const auto log = https.accessLog(from + 1);
      for (size_t i = from; i < log.size(); ++i) bytes += log[i].bodyBytesSent;
      return bytes;
    };
    const qint64 viaDeltas = served("deltas"), viaPackage = served("full");
    Group g;
    g.title = QString("update step: %1 KiB via deltas, %2 KiB package")
                  .arg(viaDeltas / 1024)
                  .arg(viaPackage / 1024);
    g.ours = {"ours", updated, env, [=] { reset("deltas"); }};
    g.peers = {{"full pkg", updated, env, [=] { reset("full"); }}};
    g.goal = "time <= 1.0";
    g.maxTimeRatio = 1.0;
    bench.Measure(g, rounds);
  }

  // --- start-up ---------------------------------------------------------------------------
  if (want("qvupdate: start-up to the window")) {
    Group g;
    g.title = "qvupdate: start-up to the window";
    g.ours = {"ours", {bench.Bin("app/qvupdate")}, {"QVUPDATE_QUIT_WHEN_SHOWN=1"}};
    g.peers = {{"Qt window", {bench.Bin("bench/min_window")}}};
    g.goal = "time <= 1.25";
    g.maxTimeRatio = 1.25;
    bench.Measure(g, rounds);
  }

  Out() << "\ntime and CPU: ours / peer, medians of " << rounds
        << " rounds (spread: (max - min) / median); MiB: peak resident size" << Qt::endl;
  QDir(work).removeRecursively();
  return 0;
}
