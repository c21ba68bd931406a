// Our zip extraction with the durable commit of an update run: every entry of the archive is
// staged beside its target in FOLDER through one transaction, then the transaction commits
// (the staged set flushed together, the journal written, each target replaced with its previous
// version kept for a rollback).
//   zip_extract ARCHIVE FOLDER STATEFOLDER
#include <QCoreApplication>
#include <QTextStream>

#include "platform/system.h"
#include "platform/transaction.h"
#include "platform/zip.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 4) {
    QTextStream(stderr) << "usage: zip_extract ARCHIVE FOLDER STATEFOLDER\n";
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[2]);
  const auto fail = [](const QString& text) {
    QTextStream(stderr) << "zip_extract: " << text << "\n";
    return 1;
  };
  const auto archive = platform::ZipArchive::open(QString::fromLocal8Bit(argv[1]));
  if (!archive) return fail(platform::lastFailure().TechnicalText);
  platform::Transaction transaction(QString::fromLocal8Bit(argv[3]));
  const auto& entries = archive->entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].isFolder) continue;
    const QString target = folder + '/' + entries[i].name;
    platform::StagedFile* staged =
        transaction.stage(target, platform::FileKind::data, entries[i].size);
    if (!staged) return fail(platform::lastFailure().TechnicalText);
    if (archive->stage(i, *staged) != platform::ZipStatus::ok || !staged->finish())
      return fail(platform::lastFailure().TechnicalText);
  }
  if (!transaction.commit()) return fail(transaction.failure().TechnicalText);
  return 0;
}
