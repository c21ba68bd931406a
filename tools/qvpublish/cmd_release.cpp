// qvpublish release: packs a stage folder into the release's package, writes the control file
// that announces it and signs it. The output folder can be copied to any static web server as
// it is.
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include "engine/QVRoot.h"
#include "engine/QVVersion.h"
#include "platform/signature.h"
#include "platform/system.h"
#include "platform/zip_writer.h"
#include "tools/qvpublish/commands.h"
#include "tools/qvpublish/signing.h"

namespace {

const char kUsage[] =
    "usage: qvpublish release STAGE_FOLDER OUT_FOLDER --build A.B.C.D --base-url URL "
    "[--descr TEXT] [--key SECRET_FILE ...] [--expires DAYS] [--root ROOT_DIR] [--channel NAME] "
    "[--rollout PERCENT] [--critical]";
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

}  // namespace

int CmdRelease(const QStringList& args) {
  QString stage, out, build, baseUrl, descr, rootDir, channel;
  QStringList keyPaths;
  int days = kDefaultExpiryDays;
  int rollout = 100;
  bool critical = false;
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
  // A channel is a folder of its own below the default one, package and all.
  if (!channel.isEmpty()) {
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

  if (!QDir().mkpath(out)) return Fail("cannot create " + out);
  const QString package = QDir(out).filePath(kPackageName);
  if (!platform::writeZip(package, files)) return Fail(platform::lastError().text);
  const auto hash = platform::sha256HexOfFile(package, &why);
  if (!hash) return Fail(why);
  const qint64 size = QFileInfo(package).size();
  if (size <= 0 || size >= (qint64(1) << 31))
    return Fail(package + ": a package must be under 2 GiB");

  const QString text = OneLine(descr.isEmpty() ? "Quorvane Tools " + build : descr);
  QString control;
  QTextStream c(&control);
  c << "[update]\n"
    << "descr=" << text << "\n"
    << "date=" << QDate::currentDate().toString("dd/MM/yyyy") << "\n"
    << "newbuild=" << build << "\n";
  if (rollout < 100) c << "rollout=" << rollout << "\n";
  if (critical) c << "critical=1\n";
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
  const QString controlPath = QDir(out).filePath(kControlName);
  if (!WriteWhole(controlPath, control.toUtf8(), &why)) return Fail(why);
  RemoveSignatures(controlPath);
  QTextStream o(stdout);
  o << controlPath << Qt::endl;
  for (int i = 0; i < keys.size(); ++i) {
    if (!SignFileTo(controlPath, keys[i], days, &why, i + 1)) return Fail(why);
    o << QVSignatureFileName(controlPath, i + 1) << Qt::endl;
  }
  if (keys.isEmpty()) {
    QTextStream(stderr) << "qvpublish release: warning: no --key, the release is unsigned"
                        << Qt::endl;
  }
  for (const QString& file : rootFiles) {
    const QString copy = QDir(out).filePath(QFileInfo(file).fileName());
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) return Fail("cannot read " + file);
    if (!WriteWhole(copy, in.readAll(), &why)) return Fail(why);
    o << copy << Qt::endl;
  }
  o << package << Qt::endl;
  return 0;
}
