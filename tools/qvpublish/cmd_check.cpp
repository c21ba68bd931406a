// qvpublish check: runs the quick check of the program against a control file, to see what a
// user with a given installed build would be told.
#include <QRegularExpression>
#include <QTextStream>

#include <exception>

#include "engine/QVWeb_update.h"
#include "platform/system.h"
#include "tools/qvpublish/commands.h"
#include "tools/qvpublish/reporting_engine.h"

namespace {
int Fail(const QString& text) {
  QTextStream(stderr) << "qvpublish check: " << text << Qt::endl;
  return 1;
}
}  // namespace

int CmdCheck(const QStringList& args) {
  TQVReportingEngine engine;
  engine.SetUpdateUpdate(wuuSilent);
  QString url;
  QString build;
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == "--build" && i + 1 < args.size()) {
      build = args[++i];
    } else if (a == "--user" && i + 1 < args.size()) {
      engine.SetUserID(args[++i]);
    } else if (a == "--insecure") {
      engine.SetCertCheck(ccDisable);
    } else if (a.startsWith("--")) {
      return Fail("unknown or incomplete option " + a);
    } else if (url.isEmpty()) {
      url = a;
    } else {
      return Fail("more than one control-file URL");
    }
  }
  if (url.isEmpty() || build.isEmpty())
    return Fail("usage: qvpublish check CONTROL_URL --build A.B.C.D [--user NAME] [--insecure]");
  if (!QRegularExpression("^\\d+\\.\\d+\\.\\d+\\.\\d+$").match(build).hasMatch())
    return Fail(build + ": not a build A.B.C.D");
  engine.SetURL(url);
  engine.SetLocalOverallBuild(build);
  engine.SetPassword(platform::environmentVariable("QVPUBLISH_PASSWORD"));

  int result = -1;
  try {
    result = engine.NewVersionAvailable(false);
  } catch (const std::exception& e) {
    return Fail(QString::fromLocal8Bit(e.what()));
  }
  QTextStream out(stdout);
  out << "result " << result << Qt::endl;
  for (int i = 0; i < engine.FileList()->Count(); ++i)
    out << engine.FileList()->Items(i)->URL() << Qt::endl;
  return 0;
}
