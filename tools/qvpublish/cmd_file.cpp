// qvpublish version and checksum: the values of a release file for its control-file entry.
#include <QFileInfo>
#include <QTextStream>

#include "engine/QVVersion.h"
#include "engine/QVWeb_update.h"
#include "tools/qvpublish/commands.h"

namespace {
int Fail(const QString& command, const QString& text) {
  QTextStream(stderr) << "qvpublish " << command << ": " << text << Qt::endl;
  return 1;
}
}  // namespace

int CmdVersion(const QStringList& args) {
  if (args.size() != 1) return Fail("version", "usage: qvpublish version FILE");
  TQV_WebUpdater engine;
  const tfvi v = engine.GetFileVersion(args[0]);
  QTextStream out(stdout);
  if (!v.known()) {
    out << "none" << Qt::endl;
    return 1;
  }
  out << VersionToStr(v) << Qt::endl;
  return 0;
}

int CmdChecksum(const QStringList& args) {
  if (args.size() != 1) return Fail("checksum", "usage: qvpublish checksum FILE");
  const QFileInfo info(args[0]);
  if (!info.isFile() || !info.isReadable())
    return Fail("checksum", args[0] + ": not a readable file");
  if (info.size() > 0x7FFFFFFF)
    return Fail("checksum", args[0] + ": 2 GiB or larger, which an entry cannot describe");
  // One pass over the file for all three values: a large package is read once.
  const TQVFileMeasures m = MeasureFile(args[0]);
  QTextStream out(stdout);
  out << "newsize=" << m.Size << '\n'
      << "newchecksum=" << m.ByteSum << '\n'
      << "newchecksum-crc32=" << m.CRC32 << Qt::endl;
  return 0;
}
