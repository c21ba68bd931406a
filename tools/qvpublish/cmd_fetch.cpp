// qvpublish fetch: fetches one file as an update run would, to check that a release is
// reachable with the account.
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <exception>

#include "engine/QVWeb_update.h"
#include "platform/system.h"
#include "tools/qvpublish/commands.h"
#include "tools/qvpublish/reporting_engine.h"

namespace {

// Downloads one URL into a folder with the same engine class that does the update work, and
// reports the outcome. Options are applied to the engine as they are read, so for settings that
// exclude each other, such as --ftp and --copy, the last one wins. The password is added after the
// loop, once it is known whether an account was named. Once the transfer has been tried, standard
// output gets the single word "ok" or "failed", while reasons go to standard error.
int Fail(const QString& text) {
  QTextStream(stderr) << "qvpublish fetch: " << text << Qt::endl;
  return 1;
}

bool SplitHostPort(const QString& text, QString& host, int& port) {
  const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
  // This covers a missing colon (-1) and an empty host (0). "proxy:8080" splits into "proxy" and
  // 8080, while "proxy:70000" fails the range check below. The outputs may be changed even when
  // the result is false.
  if (colon <= 0) return false;
  bool ok = false;
  port = text.mid(colon + 1).toInt(&ok);
  host = text.left(colon);
  return ok && port > 0 && port < 65536;
}

}  // namespace

int CmdFetch(const QStringList& args) {
  QStringList positional;
  TQVReportingEngine engine;
  engine.SetUpdateUpdate(wuuSilent);
  engine.SetUpdateType(httpUpdate);
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    // Captures i by reference, so taking a value also moves the loop past it. It returns false,
    // leaving i alone, when the option is the last argument.
    auto value = [&](QString& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    QString v;
    if (a == "--user") {
      if (!value(v)) return Fail("--user needs a name");
      engine.SetUserID(v);
    } else if (a == "--ftp") {
      QString host;
      int port = 0;
      if (!value(v) || !SplitHostPort(v, host, port)) return Fail("--ftp needs HOST:PORT");
      engine.SetUpdateType(ftpUpdate);
      engine.SetHost(host);
      engine.SetPort(port);
    } else if (a == "--ftp-dir") {
      if (!value(v)) return Fail("--ftp-dir needs a folder");
      engine.SetFTPDirectory(v);
    } else if (a == "--passive") {
      engine.SetFTPPassive(true);
    } else if (a == "--proxy") {
      QString host;
      int port = 0;
      if (!value(v) || !SplitHostPort(v, host, port)) return Fail("--proxy needs HOST:PORT");
      // The split above only checks the form; the engine is given the text as typed, and host and
      // port are dropped.
      engine.SetProxy(v);
    } else if (a == "--insecure") {
      engine.SetCertCheck(ccDisable);
    } else if (a == "--copy") {
      engine.SetUpdateType(fileUpdate);
    } else if (a.startsWith("--")) {
      return Fail("unknown option " + a);
    } else {
      positional << a;
    }
  }
  if (positional.size() != 2) return Fail("usage: qvpublish fetch URL FOLDER [options]");
  // The password never comes from the command line, which other users can read.
  // ...and goes out only with an account named for it, never to every host.
  if (!engine.UserID().isEmpty())
    engine.SetPassword(platform::environmentVariable("QVPUBLISH_PASSWORD"));

  QString folder = positional[1];
  if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
    return Fail(folder + ": the folder cannot be created");
  if (!folder.endsWith('/')) folder += '/';

  bool ok = false;
  try {
    // Any result but 0 skips the transfer and leaves ok false, so the failure is reported below
    // from LastFailure().
    if (engine.StartConnection() == 0) {
      if (engine.UpdateType() == ftpUpdate && engine.FTPConnect() == -1) engine.Error();
      ok = engine.URLGetFile(engine.HintConnect(), positional[0], folder, false);
      engine.StopConnection();
    }
  } catch (const std::exception& e) {
    // An exception skips the StopConnection() in the try block, so the connection is closed here.
    engine.StopConnection();
    QTextStream(stdout) << "failed" << Qt::endl;
    return Fail(QString::fromLocal8Bit(e.what()));
  }
  QTextStream(stdout) << (ok ? "ok" : "failed") << Qt::endl;
  if (!ok) {
    // The words the window shows for the same failure.
    const QString why = QVFailureText(engine.LastFailure());
    return Fail(why.isEmpty() ? QStringLiteral("download problem")
                              : QStringLiteral("download problem: ") + why);
  }
  return 0;
}
