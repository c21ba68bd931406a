// The quick check that "Check" runs, as a whole process: one session, the control file fetched,
// the version decision and, for an unconditional release, the file list read and selected
// (NewVersionAvailable). Prints the result.
//   bench_check CONTROL_URL
// The account comes from QVBENCH_USER and QVBENCH_PASSWORD, never from the command line.
// QVBENCH_STATE names the installation's state folder: with a kept copy of the control file
// there, the check asks with its validators and an unchanged file comes back as 304.
#include <QCoreApplication>
#include <QTextStream>

#include "engine/QVWeb_update.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    QTextStream(stderr) << "usage: bench_check CONTROL_URL\n";
    return 2;
  }
  TQV_WebUpdater e;
  e.SetUpdateUpdate(wuuSilent);
  e.SetURL(QString::fromLocal8Bit(argv[1]));
  e.SetUserID(qEnvironmentVariable("QVBENCH_USER"));
  e.SetPassword(qEnvironmentVariable("QVBENCH_PASSWORD"));
  e.SetLocalOverallBuild(QStringLiteral("8.0.0.1"));
  e.SetReleaseStateFolder(qEnvironmentVariable("QVBENCH_STATE"));
  const int result = e.NewVersionAvailable(false);
  QTextStream(stdout) << "result " << result << " entries " << e.FileList()->Count() << "\n";
  return result > 0 ? 0 : 1;
}
