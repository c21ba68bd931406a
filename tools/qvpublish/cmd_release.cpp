// qvpublish release: packs a stage folder into the release's package, writes the control file
// that announces it and signs it. Each release is written into a folder of its own in
// OUT_FOLDER.releases; OUT_FOLDER, the live folder that the server publishes, is a symbolic link
// that is switched to the new release in one rename once it is complete. The previous release
// stays beside it, and the packages its control file names are linked into the new release, so
// an installation that read the previous control file still finds what it lists.
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>
#include <QUrl>

#include <algorithm>

#include "common/QVIni.h"
#include "engine/QVRoot.h"
#include "engine/QVVersion.h"
#include "platform/files.h"
#include "platform/signature.h"
#include "platform/system.h"
#include "platform/zip_writer.h"
#include "tools/qvpublish/commands.h"
#include "tools/qvpublish/signing.h"

namespace {

const char kUsage[] =
    "usage: qvpublish release STAGE_FOLDER OUT_FOLDER --build A.B.C.D --base-url URL "
    "[--descr TEXT] [--key SECRET_FILE ...] [--expires DAYS] [--root ROOT_DIR] [--channel NAME] "
    "[--rollout PERCENT] [--critical] [--allow-downgrade]";
const QString kControlName = QStringLiteral("QVUpdate8.inf");
const QString kPackageName = QStringLiteral("quorvane8-core.zip");

int Fail(const QString& text) {
  QTextStream(stderr) << "qvpublish release: " << text << Qt::endl;
  return 1;
}

// A value goes on one line of the control file.
QString OneLine(QString s) {
  return s.replace(QLatin1Char('\r'), QLatin1Char(' '))
      .replace(QLatin1Char('\n'), QLatin1Char(' '));
}

QString Plural(qsizetype n, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

// The folder that holds the releases of the live folder out.
QString ReleaseStore(const QString& out) {
  return QDir::cleanPath(QDir().absoluteFilePath(out)) + QStringLiteral(".releases");
}

// A new, empty folder for the release in store: BUILD-YYYYMMDDTHHMMSSZ, with "-2", "-3" ...
// when a release of the same build was made in the same second.
QString NewReleaseFolder(const QString& store, const QString& build, QString* why) {
  if (!QDir().mkpath(store)) {
    *why = "cannot create " + store;
    return {};
  }
  const QString base =
      build + u'-' + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmssZ"));
  for (int n = 1; n < 100; ++n) {
    const QString name = n == 1 ? base : base + u'-' + QString::number(n);
    // mkdir fails on an existing folder: two releases never share one.
    if (QDir(store).mkdir(name)) return QDir(store).filePath(name);
  }
  *why = "cannot create a release folder in " + store;
  return {};
}

// The release folder the live folder shows now: the target of the link, the folder itself when
// it is a real folder (made before releases had folders of their own), empty when there is none.
QString CurrentRelease(const QString& out) {
  const QFileInfo live(out);
  if (live.isSymLink()) return live.exists() ? live.canonicalFilePath() : QString();
  return live.isDir() ? live.absoluteFilePath() : QString();
}

// Links into the new release what installations may still ask the live folder for: the
// packages that the previous release's control file names (an installation that fetched that
// control file just before the switch finds them), and the live links of the channels below
// the previous release (re-made relative to the new folder). Names the new release has itself
// are left as they are.
bool CarryOver(const QString& previous, const QString& fresh, QStringList* carried, QString* why) {
  if (const auto ini = TQVIniFile::Load(QDir(previous).filePath(kControlName))) {
    const int count = std::clamp(ini->ReadInteger("files", "count", 0), 0, 10000);
    for (int n = 1; n <= count; ++n) {
      const QString url = ini->ReadString(QStringLiteral("file%1").arg(n), "url", QString());
      const QString name = QUrl(url).fileName();
      if (name.isEmpty() || name == kControlName || name.startsWith(u'.')) continue;
      const QString from = QDir(previous).filePath(name);
      const QString to = QDir(fresh).filePath(name);
      if (!QFileInfo(from).isFile() || QFileInfo(from).isSymLink() || platform::pathExists(to))
        continue;
      if (!platform::hardLink(from, to) && !platform::copyFile(from, to, false)) {
        *why = platform::lastError().text;
        return false;
      }
      *carried << name;
    }
  }
  const QFileInfoList links =
      QDir(previous).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
  for (const QFileInfo& e : links) {
    if (!e.isSymLink() || !e.exists()) continue;
    const QString to = QDir(fresh).filePath(e.fileName());
    if (platform::pathExists(to)) continue;
    if (!QFile::link(QDir(fresh).relativeFilePath(e.canonicalFilePath()), to)) {
      *why = "cannot link " + to;
      return false;
    }
    *carried << e.fileName();
  }
  return true;
}

// Makes the live folder out show the release folder fresh, in one rename of a symbolic link
// (relative, so the whole tree can be moved or copied to a server as it is). A real folder at
// out, from before releases had folders of their own, is first moved into store; between that
// move and the link, out is briefly missing, once; *movedTo names where it went.
bool SwitchLiveFolder(const QString& out, const QString& fresh, const QString& store,
                      QString* movedTo, QString* why) {
  const QFileInfo live(out);
  const QString absOut = QDir::cleanPath(QDir().absoluteFilePath(out));
  if (live.isDir() && !live.isSymLink()) {
    const QString kept =
        store + QStringLiteral("/earlier-") +
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmssZ"));
    if (!QDir().rename(absOut, kept)) {
      *why = QStringLiteral("cannot move the folder %1 aside to %2").arg(out, kept);
      return false;
    }
    *movedTo = kept;
  }
  // Relative to where the link physically lies: a channel's link lies in a release folder.
  const QString linkFolder = QFileInfo(QFileInfo(absOut).path()).canonicalFilePath();
  const QString target = QDir(linkFolder).relativeFilePath(QFileInfo(fresh).canonicalFilePath());
  if (!platform::switchSymlink(linkFolder + u'/' + QFileInfo(absOut).fileName(), target)) {
    *why = platform::lastError().text;
    return false;
  }
  return true;
}

// Removes the releases in store other than the live one and the one before it; the stores of
// the channels stay.
void PruneReleases(const QString& store, const QString& live, const QString& previous) {
  const QFileInfoList entries =
      QDir(store).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
  for (const QFileInfo& e : entries) {
    if (e.fileName().endsWith(QStringLiteral(".channel"))) continue;
    const QString path = e.canonicalFilePath();
    if (path == QFileInfo(live).canonicalFilePath() ||
        (!previous.isEmpty() && path == QFileInfo(previous).canonicalFilePath()))
      continue;
    QDir(path).removeRecursively();
  }
}

}  // namespace

int CmdRelease(const QStringList& args) {
  QString stage, out, build, baseUrl, descr, rootDir, channel;
  QStringList keyPaths;
  int days = kDefaultExpiryDays;
  int rollout = 100;
  bool critical = false;
  bool allowDowngrade = false;
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--build" && hasValue) {
      build = args[++i];
    } else if (a == "--base-url" && hasValue) {
      baseUrl = args[++i];
    } else if (a == "--descr" && hasValue) {
      descr = args[++i];
    } else if (a == "--key" && hasValue) {
      keyPaths << args[++i];
    } else if (a == "--root" && hasValue) {
      rootDir = args[++i];
    } else if (a == "--channel" && hasValue) {
      channel = args[++i];
      if (!QRegularExpression("^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$").match(channel).hasMatch())
        return Fail(channel + ": a channel name is letters, digits, \".\", \"_\" and \"-\"");
    } else if (a == "--rollout" && hasValue) {
      bool ok = false;
      rollout = args[++i].toInt(&ok, 10);
      if (!ok || rollout < 0 || rollout > 100) return Fail("--rollout takes a percentage 0 to 100");
    } else if (a == "--critical") {
      critical = true;
    } else if (a == "--expires" && hasValue) {
      const auto d = ParseExpiryDays(args[++i]);
      if (!d) return Fail("--expires takes a number of days from 1 to 36500");
      days = *d;
    } else if (a == "--allow-downgrade") {
      allowDowngrade = true;
    } else if (a.startsWith("--")) {
      return Fail("unknown or incomplete option " + a);
    } else if (stage.isEmpty()) {
      stage = a;
    } else if (out.isEmpty()) {
      out = a;
    } else {
      return Fail("extra argument " + a);
    }
  }
  if (stage.isEmpty() || out.isEmpty() || build.isEmpty() || baseUrl.isEmpty()) return Fail(kUsage);
  if (!QRegularExpression("^\\d+\\.\\d+\\.\\d+\\.\\d+$").match(build).hasMatch())
    return Fail(build + ": not a build A.B.C.D");
  if (!baseUrl.contains("://")) return Fail(baseUrl + ": not a URL");
  if (!baseUrl.endsWith('/')) baseUrl += '/';
  // A channel is a folder of its own below the default one, package and all. Its releases are
  // kept in the default channel's store, so every release folder of the default channel can
  // link to them from the same depth.
  QString store = ReleaseStore(out);
  if (!channel.isEmpty()) {
    store += u'/' + channel + QStringLiteral(".channel");
    out = QDir(out).filePath(channel);
    baseUrl += channel + '/';
  }
  if (keyPaths.size() > kQVMaxSignatureFiles)
    return Fail(QStringLiteral("at most %1 --key").arg(kQVMaxSignatureFiles));

  // The package holds the stage's files under their bare names, as the program extracts them;
  // a folder in the stage would lose its structure, so it is refused.
  const QDir stageDir(stage);
  if (!stageDir.exists()) return Fail(stage + ": no such folder");
  const QFileInfoList entries = stageDir.entryInfoList(
      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  QList<std::pair<QString, QString>> files;
  for (const QFileInfo& e : entries) {
    if (e.isSymLink() || !e.isFile())
      return Fail(e.filePath() + ": the stage may hold plain files only");
    files.append({e.fileName(), e.absoluteFilePath()});
  }
  if (files.isEmpty()) return Fail(stage + ": the stage is empty");

  QList<platform::SecretKey> keys;
  QString why;
  for (const QString& path : keyPaths) {
    const auto key = LoadSecretKey(path, &why);
    if (!key) return Fail(why);
    keys << *key;
  }
  // The root files that installations walk, with their signatures, as the root folder has them.
  QStringList rootFiles;
  if (!rootDir.isEmpty()) {
    for (int n = 1; QFile::exists(QDir(rootDir).filePath(QVRootFileName(kControlName, n))); ++n) {
      const QString root = QDir(rootDir).filePath(QVRootFileName(kControlName, n));
      rootFiles << root;
      for (int k = 1; k <= kQVMaxSignatureFiles && QFile::exists(QVSignatureFileName(root, k)); ++k)
        rootFiles << QVSignatureFileName(root, k);
    }
    if (rootFiles.isEmpty()) return Fail(rootDir + " holds no root of trust (QVUpdate8.root.1)");
  }

  const QFileInfo liveInfo(out);
  if (liveInfo.exists() && !liveInfo.isDir())
    return Fail(out + ": exists and is no folder or link to one");
  if (!QDir().mkpath(QFileInfo(QDir::cleanPath(QDir().absoluteFilePath(out))).path()))
    return Fail("cannot create the folder of " + out);
  const QString previous = CurrentRelease(out);
  const QString fresh = NewReleaseFolder(store, build, &why);
  if (fresh.isEmpty()) return Fail(why);
  // Until the switch nothing of the live folder changes; a failure leaves the new folder alone.
  const auto abandon = [&](const QString& text) {
    QDir(fresh).removeRecursively();
    return Fail(text);
  };
  const QString package = QDir(fresh).filePath(kPackageName);
  if (!platform::writeZip(package, files)) return abandon(platform::lastError().text);
  const auto hash = platform::sha256HexOfFile(package, &why);
  if (!hash) return abandon(why);
  const qint64 size = QFileInfo(package).size();
  if (size <= 0 || size >= (qint64(1) << 31))
    return abandon(package + ": a package must be under 2 GiB");

  const QString text = OneLine(descr.isEmpty() ? "Quorvane Tools " + build : descr);
  QString control;
  QTextStream c(&control);
  c << "[update]\n"
    << "descr=" << text << "\n"
    << "date=" << QDate::currentDate().toString("dd/MM/yyyy") << "\n"
    << "newbuild=" << build << "\n";
  if (rollout < 100) c << "rollout=" << rollout << "\n";
  if (critical) c << "critical=1\n";
  if (allowDowngrade) c << "allowdowngrade=1\n";
  c << "localversion={APP}\\Quorvane8.exe\n\n"
    << "[files]\ncount=1\n\n"
    << "[file1]\n"
    << "url=" << baseUrl << kPackageName << "\n"
    << "targetdir={TMP}\\Qvane\n"
    << "descr=" << text << "\n"
    << "filesize=" << size << "\n"
    << "newsize=" << size << "\n"
    << "newchecksum=" << FileByteSum(package) << "\n"
    << "sha256=" << *hash << "\n";
  c.flush();
  const QString controlPath = QDir(fresh).filePath(kControlName);
  if (!WriteWhole(controlPath, control.toUtf8(), &why)) return abandon(why);
  for (int i = 0; i < keys.size(); ++i) {
    if (!SignFileTo(controlPath, keys[i], days, &why, i + 1)) return abandon(why);
  }
  if (keys.isEmpty()) {
    QTextStream(stderr) << "qvpublish release: warning: no --key, the release is unsigned"
                        << Qt::endl;
  }
  for (const QString& file : rootFiles) {
    const QString copy = QDir(fresh).filePath(QFileInfo(file).fileName());
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) return abandon("cannot read " + file);
    if (!WriteWhole(copy, in.readAll(), &why)) return abandon(why);
  }
  QStringList carried;
  if (!previous.isEmpty() && !CarryOver(previous, fresh, &carried, &why)) return abandon(why);
  QString movedTo;
  if (!SwitchLiveFolder(out, fresh, store, &movedTo, &why)) return abandon(why);
  // What was moved aside from a real live folder is the previous release now.
  PruneReleases(store, fresh, movedTo.isEmpty() ? previous : movedTo);

  QTextStream o(stdout);
  const QDir live(out);
  o << live.filePath(kControlName) << Qt::endl;
  for (int i = 0; i < keys.size(); ++i)
    o << QVSignatureFileName(live.filePath(kControlName), i + 1) << Qt::endl;
  for (const QString& file : rootFiles) o << live.filePath(QFileInfo(file).fileName()) << Qt::endl;
  o << live.filePath(kPackageName) << Qt::endl;
  o << QStringLiteral("build %1%2: %3 in 1 package, live in %4 (the release folder %5)")
           .arg(build, allowDowngrade ? QStringLiteral(" (may replace a higher build)") : QString(),
                Plural(files.size(), "file", "files"), out, fresh)
    << Qt::endl;
  if (!carried.isEmpty())
    o << QStringLiteral("%1 of the previous release kept for installations that are downloading it")
             .arg(Plural(carried.size(), "file", "files"))
      << Qt::endl;
  return 0;
}
