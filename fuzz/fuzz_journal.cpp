// The transaction journal's reader, and the recovery that acts on a journal it finds. Every path
// a journal names is first moved into this run's own scratch folder, so recovery never touches
// a file outside it: the target works on a sandbox tree of its own, never on real paths.
#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "platform/transaction.h"
#include "platform/transaction_journal.h"

namespace {

// path, cleaned and with every ".." step made harmless, below the sandbox.
QString InSandbox(const QString& path, const QString& sandbox) {
  if (path.isEmpty()) return path;
  QStringList parts;
  for (const QString& p : QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts))
    parts << (p == QLatin1String("..") || p == QLatin1String(".") ? QStringLiteral("_") : p);
  return sandbox + QLatin1Char('/') + (parts.isEmpty() ? QStringLiteral("_") : parts.join('/'));
}

void Touch(const QString& path, const char* text) {
  if (path.isEmpty() || !fuzz::IsInside(path, fuzz::Scratch())) return;
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) f.write(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  auto journal = platform::txn::decodeJournal(bytes);
  if (!journal) return 0;
  const auto again = platform::txn::decodeJournal(platform::txn::encodeJournal(*journal));
  if (!again || again->entries.size() != journal->entries.size() || again->phase != journal->phase)
    fuzz::Fail("a journal changed on the way through its text");

  const QString state = fuzz::InScratch(QStringLiteral("state"));
  const QString sandbox = fuzz::InScratch(QStringLiteral("tree"));
  fuzz::MakeEmptyFolder(state);
  fuzz::MakeEmptyFolder(sandbox);
  for (auto& e : journal->entries) {
    e.target = InSandbox(e.target, sandbox);
    e.staged = InSandbox(e.staged, sandbox);
    e.backup = InSandbox(e.backup, sandbox);
    // Some files of each kind, as a killed commit leaves them.
    Touch(e.target, "target");
    if (e.hadOld) Touch(e.backup, "backup");
    Touch(e.staged, "staged");
  }
  for (const auto& e : journal->entries) {
    for (const QString& p : {e.target, e.staged, e.backup}) {
      if (!p.isEmpty() && !fuzz::IsInside(p, sandbox))
        fuzz::Fail("a journal path left the sandbox: " + p);
    }
  }
  QFile f(state + QStringLiteral("/journal"));
  if (!f.open(QIODevice::WriteOnly)) fuzz::Fail("cannot write the journal");
  f.write(platform::txn::encodeJournal(*journal));
  f.close();
  (void)platform::Transaction::recover(state, {sandbox});
  for (const QString& file : fuzz::FilesBelow(fuzz::Scratch())) {
    if (!fuzz::IsInside(fuzz::InScratch(file), fuzz::Scratch()))
      fuzz::Fail("recovery wrote outside the scratch folder: " + file);
  }
  return 0;
}
