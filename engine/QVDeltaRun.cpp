// The delta path of an update run: a package whose changed files can all be rebuilt from the
// files already installed is not downloaded. Every delta and every rebuilt file is checked
// against the release before it is staged; any failure hands the package back to the ordinary
// download, once.
#include <QFileInfo>

#include "common/QVIni.h"
#include "common/QVText.h"
#include "engine/QVDeltas.h"
#include "engine/QVMessages.h"
#include "engine/QVWeb_update.h"
#include "platform/delta.h"
#include "platform/files.h"
#include "platform/signature.h"
#include "platform/system.h"
#include "platform/transaction.h"

namespace {

bool IsProgram(const QString& name) {
  return QVUpperAscii(QFileInfo(name).suffix()) == QLatin1String("EXE");
}

}  // namespace

bool TQV_WebUpdater::RebuildFromDeltas(const TFileDescription& entry, int fileIdx,
                                       const QString& folder) {
  if (!FEntryTarget || !FTransaction) return false;
  // With a key, only a verified release may say what to rebuild.
  if (!FTrustedKeys.isEmpty() && !FReleaseVerified) return false;
  const QString package = URLtoFile(entry.URL());
  if (QVUpperAscii(QFileInfo(package).suffix()) != QLatin1String("ZIP")) return false;
  // The restarter takes an application component from the download folder as it is.
  if (!package.isEmpty() && QVUpperAscii(FAppComps).contains(QVUpperAscii(package))) return false;

  const auto ini = ReadControlFile();
  const std::vector<TQVDelta> deltas = QVReadDeltas(*ini);
  bool any = false;
  for (const TQVDelta& d : deltas) any = any || d.File == fileIdx;
  if (!any) return false;
  const auto contents = QVReadPackageContents(*ini, fileIdx);
  auto failed = [&](const QString& why) {
    const QString line =
        QStringLiteral("%1: %2; the whole package is downloaded instead").arg(package, why);
    FDeltaOutcome.Failures << line;
    Report(qvr::DeltaFailed, line);
    return false;
  };
  if (!contents) return failed(QStringLiteral("the release lists no contents of the package"));

  const TQVDeltaPlan plan =
      QVPlanDeltas(fileIdx, entry.FileSize(), *contents, deltas, FEntryTarget,
                   [](const QString& path) { return platform::sha256HexOfFile(path); });
  if (!plan.Covered) return failed(plan.Why);

  // The space the rebuilt files take beside their targets, before anything is fetched.
  std::vector<platform::SpaceNeed> needs;
  for (const TQVDeltaStep& step : plan.Steps)
    needs.push_back({platform::folderOf(step.Target), static_cast<std::uint64_t>(step.Entry.Size)});
  if (const TQVFailure shortfall = platform::checkFreeSpace(needs); shortfall.IsFailure())
    return failed(QVFailureText(shortfall));

  QStringList staged;
  qint64 fetched = 0;
  QStringList savings;
  for (const TQVDeltaStep& step : plan.Steps) {
    if (FCancelled) return false;
    const TQVDelta& d = step.Delta;
    const QString url = ExpandPrefixes(d.URL);
    const QString name = URLtoFile(url);
    const QString path = folder + name;
    const QString label = QStringLiteral("the delta %1 for %2").arg(name, step.Entry.Name);
    if (!URLGetFile(FHintConnect, url, folder, false)) {
      const QString why = QVFailureText(LastFailure());
      platform::deleteFile(path);
      return failed(QStringLiteral("%1 could not be fetched%2")
                        .arg(label, why.isEmpty() ? QString() : QStringLiteral(" (") + why + ')'));
    }
    const qint64 size = platform::fileSize(path).value_or(-1);
    const QString sha = platform::sha256HexOfFile(path).value_or(QString());
    if (size != d.DeltaSize || sha != d.DeltaSHA256) {
      platform::deleteFile(path);
      return failed(QStringLiteral("%1 differs from the release (%2 bytes, SHA-256 %3; expected "
                                   "%4 bytes, %5)")
                        .arg(label)
                        .arg(size)
                        .arg(sha.isEmpty() ? QStringLiteral("none") : sha)
                        .arg(d.DeltaSize)
                        .arg(d.DeltaSHA256));
    }
    fetched += size;

    platform::StagedFile* out = FTransaction->stage(
        step.Target,
        IsProgram(step.Entry.Name) ? platform::FileKind::program : platform::FileKind::data,
        static_cast<std::uint64_t>(step.Entry.Size));
    if (!out) {
      platform::deleteFile(path);
      return failed(QStringLiteral("%1: %2").arg(label, platform::lastFailure().TechnicalText));
    }
    QString result;
    const platform::DeltaStatus status = platform::applyDelta(
        step.Target, path, static_cast<std::uint64_t>(step.Entry.Size), *out, nullptr, &result);
    const bool finished = status == platform::DeltaStatus::ok && out->finish();
    platform::deleteFile(path);
    if (!finished) {
      const QString why = status == platform::DeltaStatus::baseUnreadable
                              ? QStringLiteral("the installed file cannot be read: ")
                              : QString();
      return failed(QStringLiteral("%1 did not rebuild the file: %2%3")
                        .arg(label, why, platform::lastFailure().TechnicalText));
    }
    // The rebuilt file counts only when it is the release's file, byte for byte.
    if (result != step.Entry.SHA256) {
      return failed(QStringLiteral("%1 rebuilt a file that differs from the release (SHA-256 %2, "
                                   "expected %3): the delta was made from another base")
                        .arg(label, result, step.Entry.SHA256));
    }
    staged << step.Target;
    savings << QVDeltaSavingText(step.Entry.Name, d.DeltaSize, step.Entry.Size);
  }
  FDeltaOutcome.Staged << staged;
  FDeltaOutcome.Savings << savings;
  FDeltaOutcome.DeltaBytes += fetched;
  FDeltaOutcome.PackageBytes += entry.FileSize();
  for (const QString& line : savings) Report(qvr::DeltaRebuilt, line);
  return true;
}
