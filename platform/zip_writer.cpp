/*
 * Packs the listed files into one archive through libzip. Adding an entry registers a source under
 * its UTF-8 name; zip_close then reads, compresses and writes, so it can fail over an input file
 * as well as over the output. A failure after zip_open also removes the temporary file.
 */
#include "platform/zip_writer.h"

#include <zip.h>

#include <QFile>
#include <cerrno>
#include <cstdio>

#include "platform/system.h"

namespace platform {

bool writeZip(const QString& archive, const QList<std::pair<QString, QString>>& entries) {
  // Written beside the target and renamed over it only when libzip has closed it completely.
  const QString temp = archive + QStringLiteral(".qvpart");
  // ZIP_EXCL refuses an existing file, so a leftover of an interrupted run has to go first.
  QFile::remove(temp);
  int error = 0;
  zip_t* z = zip_open(QFile::encodeName(temp).constData(), ZIP_CREATE | ZIP_EXCL, &error);
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    setLastError(error, QStringLiteral("cannot create %1: %2").arg(temp, zip_error_strerror(&ze)));
    zip_error_fini(&ze);
    return false;
  }
  for (const auto& [name, path] : entries) {
    zip_source_t* src = zip_source_file(z, QFile::encodeName(path).constData(), 0, -1);
    if (!src || zip_file_add(z, name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8) < 0) {
      // The archive takes over a source when zip_file_add succeeds; a refused one still belongs to
      // the caller.
      if (src) zip_source_free(src);
      setLastError(EIO,
                   QStringLiteral("cannot add %1 to %2: %3").arg(path, archive, zip_strerror(z)));
      zip_discard(z);
      QFile::remove(temp);
      return false;
    }
  }
  if (zip_close(z) != 0) {
    setLastError(EIO, QStringLiteral("cannot write %1: %2").arg(archive, zip_strerror(z)));
    zip_discard(z);
    QFile::remove(temp);
    return false;
  }
  if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(archive).constData()) !=
      0) {
    setLastErrorFromErrno(errno);
    QFile::remove(temp);
    return false;
  }
  return true;
}

}  // namespace platform
