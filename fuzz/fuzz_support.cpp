/*
 * Gives the fuzz targets one temporary folder per process and the helpers that work in it. Inputs
 * are written there, and afterwards the files found can be listed and tested for lying inside a
 * folder. A file or folder that cannot be made ends the process through Fail.
 */
#include "fuzz/fuzz_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fuzz {

void Fail(const QString& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.toLocal8Bit().constData());
  // Abort runs no exit handlers, so the scratch folder stays behind after a failed check.
  std::abort();
}

const QString& Scratch() {
  // Kept alive to the end of the process; its destructor removes the folder at exit().
  static const std::unique_ptr<QTemporaryDir> dir = [] {
    auto d = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/qvfuzz-XXXXXX"));
    if (!d->isValid()) Fail(QStringLiteral("cannot make a scratch folder: ") + d->errorString());
    return d;
  }();
  static const QString path = dir->path();
  return path;
}

QString InScratch(const QString& relative) {
  return Scratch() + QLatin1Char('/') + relative;
}

void WriteFile(const QString& path, const uint8_t* data, size_t size) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) !=
          static_cast<qint64>(size))
    Fail(QStringLiteral("cannot write ") + path + QStringLiteral(": ") + f.errorString());
}

void MakeEmptyFolder(const QString& path) {
  QDir dir(path);
  if ((dir.exists() && !dir.removeRecursively()) || !QDir().mkpath(path))
    Fail(QStringLiteral("cannot empty the folder ") + path);
}

QStringList FilesBelow(const QString& root) {
  QStringList files;
  // System also lists dangling links; linked folders are not entered.
  QDirIterator it(root, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  const QDir base(root);
  while (it.hasNext()) files << base.relativeFilePath(it.next());
  files.sort();
  return files;
}

bool IsInside(const QString& path, const QString& folder) {
  // A relative path counts from the scratch folder. Cleaning resolves ".." by text alone, without
  // following links.
  const QString p = QDir::cleanPath(QDir(Scratch()).absoluteFilePath(path));
  const QString f = QDir::cleanPath(QDir(Scratch()).absoluteFilePath(folder));
  // The added separator keeps "/t/ab" from counting as inside "/t/a".
  return p == f || p.startsWith(f + QLatin1Char('/'));
}

}  // namespace fuzz
