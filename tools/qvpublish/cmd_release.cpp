// qvpublish release: packs a stage folder into the release's package, writes the control file
// that announces it and signs it. The output folder can be copied to any static web server as
// it is.
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include "engine/QVVersion.h"
#include "platform/signature.h"
#include "platform/system.h"
#include "platform/zip_writer.h"
#include "tools/qvpublish/commands.h"
#include "tools/qvpublish/signing.h"

namespace {

const char kUsage[] =
    "usage: qvpublish release STAGE_FOLDER OUT_FOLDER --build A.B.C.D --base-url URL "
    "[--descr TEXT] [--key SECRET_FILE] [--expires DAYS]";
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
  QString stage, out, build, baseUrl, descr, keyPath;
  int days = kDefaultExpiryDays;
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
      keyPath = args[++i];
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

  std::optional<platform::SecretKey> key;
  QString why;
  if (!keyPath.isEmpty()) {
    key = LoadSecretKey(keyPath, &why);
    if (!key) return Fail(why);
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
    << "newbuild=" << build << "\n"
    << "localversion={APP}\\Quorvane8.exe\n\n"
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
  if (key) {
    if (!SignFileTo(controlPath, *key, days, &why)) return Fail(why);
  } else {
    QFile::remove(controlPath + ".minisig");
    QTextStream(stderr) << "qvpublish release: warning: no --key, the release is unsigned"
                        << Qt::endl;
  }
  QTextStream o(stdout);
  o << controlPath << Qt::endl;
  if (key) o << controlPath << ".minisig" << Qt::endl;
  o << package << Qt::endl;
  return 0;
}
