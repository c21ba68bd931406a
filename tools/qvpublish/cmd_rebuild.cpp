// qvpublish rebuild: rebuilds a file from its base and a delta, as the program does, into a file
// that appears whole (and durable) or not at all.
#include <QTextStream>

#include "platform/delta.h"
#include "platform/files.h"
#include "platform/system.h"
#include "tools/qvpublish/commands.h"

int CmdRebuild(const QStringList& args) {
  QTextStream err(stderr);
  if (args.size() != 3) {
    err << "usage: qvpublish rebuild BASE DELTA OUT" << Qt::endl;
    return 1;
  }
  const auto size = platform::deltaResultSize(args[1]);
  if (!size) {
    err << "qvpublish rebuild: " << platform::lastFailure().TechnicalText << Qt::endl;
    return 1;
  }
  platform::StagedFile out(args[2]);
  if (!out.ok() ||
      platform::applyDelta(args[0], args[1], *size, out) != platform::DeltaStatus::ok ||
      !out.commit()) {
    err << "qvpublish rebuild: " << platform::lastFailure().TechnicalText << Qt::endl;
    return 1;
  }
  return 0;
}
