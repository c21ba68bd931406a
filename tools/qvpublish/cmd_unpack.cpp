// qvpublish expand FILE: expands an SZDD-compressed file beside itself, as the engine does
// with a downloaded file, and prints the expanded file's path.
// qvpublish extract-cab CABINET FOLDER: extracts a cabinet into FOLDER, as the engine does,
// and prints the path of each file written.
#include <QTextStream>

#include "engine/QVUnpack.h"
#include "platform/system.h"
#include "platform/unpack.h"
#include "tools/qvpublish/commands.h"

namespace {

int Fail(const QString& command, const QString& text) {
  QTextStream err(stderr);
  err << "qvpublish " << command << ": " << text << "\n";
  return 1;
}

int UsageOf(const char* usage) {
  QTextStream err(stderr);
  err << "usage: qvpublish " << usage << "\n";
  return 2;
}

}  // namespace

int CmdExpand(const QStringList& args) {
  if (args.size() != 1) return UsageOf("expand FILE");
  const QString file = args.first();
  const QString command = QStringLiteral("expand");

  // The engine's function says nothing about a file it leaves alone; the tool says why.
  platform::SzddHeader header;
  if (platform::readSzddHeader(file, header) != platform::UnpackStatus::ok) {
    return Fail(command, platform::lastFailure().TechnicalText);
  }
  if (platform::szddExpandedName(file, header.missingChar) == file) {
    return Fail(command, QStringLiteral("%1: the name does not end in \"_\", so the file records "
                                        "no other name to expand to")
                             .arg(file));
  }
  const QString expanded = ExpandLZFile(file);
  if (expanded == file) return Fail(command, platform::lastFailure().TechnicalText);
  QTextStream(stdout) << expanded << "\n";
  return 0;
}

int CmdExtractCab(const QStringList& args) {
  if (args.size() != 2) return UsageOf("extract-cab CABINET FOLDER");
  const QString& cabinet = args[0];
  QString folder = args[1];
  if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');

  QTextStream out(stdout);
  const int result = ExtractCabinet(cabinet, folder, [&out](const QString& path) {
    out << path << "\n";
    // Printed as each file is in place, so a listing up to a failure is complete.
    out.flush();
  });
  if (result != 0) {
    QString text = platform::lastFailure().TechnicalText;
    if (!text.startsWith(cabinet)) text = cabinet + QStringLiteral(": ") + text;
    return Fail(QStringLiteral("extract-cab"), text);
  }
  return 0;
}
