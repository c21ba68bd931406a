// Downloads through the engine as an update run does: one session, URLGetFile for each address
// in turn (so consecutive files reuse the connection), each file into the folder, which stands
// for the scratch folder inside the engine's working folder (its parent).
//   bench_fetch FOLDER LISTFILE     LISTFILE: one URL a line
// The account comes from QVBENCH_USER and QVBENCH_PASSWORD, never from the command line.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include "engine/QVWeb_update.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) {
    QTextStream(stderr) << "usage: bench_fetch FOLDER LISTFILE\n";
    return 2;
  }
  QString folder = QString::fromLocal8Bit(argv[1]);
  if (!folder.endsWith('/')) folder += '/';
  QFile list(QString::fromLocal8Bit(argv[2]));
  if (!list.open(QIODevice::ReadOnly)) return 2;
  const QList<QByteArray> urls = list.readAll().split('\n');

  TQV_WebUpdater e;
  e.SetUpdateUpdate(wuuSilent);
  // As in the program, the packages land in a scratch folder inside the engine's working
  // folder, which the run verifies and stages before anything is installed.
  QDir working(folder);
  working.cdUp();
  e.SetUseWinTempDir(false);
  e.SetTempDirectory(working.absolutePath());
  e.SetUserID(qEnvironmentVariable("QVBENCH_USER"));
  e.SetPassword(qEnvironmentVariable("QVBENCH_PASSWORD"));
  if (e.StartConnection() != 0) return 1;
  for (const QByteArray& url : urls) {
    if (url.isEmpty()) continue;
    if (!e.URLGetFile(e.HintConnect(), QString::fromUtf8(url), folder, false)) {
      QTextStream(stderr) << "bench_fetch: " << url << " failed\n";
      return 1;
    }
  }
  e.StopConnection();
  return 0;
}
