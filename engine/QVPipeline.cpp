// The file pipeline of an update run: each selected file is fetched into the download folder
// and then put to use by its kind.
#include <QDir>
#include <QFileInfo>

#include "common/QVText.h"
#include "engine/QVDialogs.h"
#include "engine/QVMessages.h"
#include "engine/QVUnpack.h"
#include "engine/QVWeb_update.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/transaction.h"

namespace {

QString Extension(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : QVUpperAscii(name.mid(dot));
}

QString WithSeparator(QString folder) {
  if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  return folder;
}

// Both names lead to one file (one of them spelled with "./", "//" or through a link).
bool SameFile(const QString& a, const QString& b) {
  const QFileInfo fa(a), fb(b);
  return fa.exists() && fb.exists() && fa.canonicalFilePath() == fb.canonicalFilePath();
}

}  // namespace

bool TQV_WebUpdater::CreateFolderChain(const QString& path) {
  QString p = path;
  p.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (p.isEmpty()) return true;
  if (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  if (p.size() <= 2 || QFileInfo(p).isDir()) return true;
  return QDir().mkpath(p);
}

bool TQV_WebUpdater::RunAndWait(const QString& commandLine, bool showWindow, bool animate,
                                const QString& caption, const QString& message) {
  Q_UNUSED(showWindow);  // a started program shows its own windows here
  Report(qvr::Exec, QStringLiteral("Exec: ") + commandLine);
  if (animate) QVDialogs()->BeginWait(caption, message);
  QStringList args = platform::splitCommand(commandLine);
  bool result = false;
  if (!args.isEmpty()) {
    const QString program = args.takeFirst();
    result = platform::runAndWait(program, args);
  }
  if (animate) QVDialogs()->EndWait();
  return result;
}

// The steps of the download loop, in the order each fetched file goes through them.

bool TQV_WebUpdater::FetchEntry(const TFileDescription& entry, int index, const QString& folder,
                                const QString& address) {
  QString url = address.isEmpty() ? entry.URL() : address;  // the handler may fetch from elsewhere
  if (FOnBeforeFileDownload) FOnBeforeFileDownload(this, index, entry.Description(), url);
  const QString targetDir = entry.TargetDir();
  if (!targetDir.isEmpty() && !QFileInfo(targetDir).isDir()) CreateFolderChain(targetDir);
  ShowProgressForm();
  bool ok = false;
  // DownloadMatchesRelease checks it next: the fetch hashes it as it writes it.
  FHashFetches = !entry.SHA256().isEmpty() || !FTrustedKeys.isEmpty();
  try {
    // A package stops at its announced size. One that its hash pins never changes under its
    // name, so caches on the way may keep it.
    TQVFetchOptions options;
    options.MaxBytes = entry.FileSize() > 0 ? entry.FileSize() : 0;
    options.Cacheable = !entry.SHA256().isEmpty();
    SetNextFetchOptions(options);
    ok = URLGetFile(FHintConnect, url, folder, false);
  } catch (...) {
    FHashFetches = false;
    HideProgressForm();
    throw;
  }
  FHashFetches = false;
  HideProgressForm();
  if (!ok) Report(qvr::EntryDownloadFailed, url);
  return ok;
}

bool TQV_WebUpdater::PlaceDownload(const QString& name, const QString& folder,
                                   const QString& targetDir) {
  if (!FUseWinTempDir || targetDir.isEmpty()) return true;
  const QString dest = WithSeparator(targetDir) + name;
  const QString src = folder + name;
  if (dest == src) return true;
  if (FTransaction && !QVIsInsideFolder(dest, WinTempDir())) {
    // Part of the installation: it goes in with the rest of the run, or not at all.
    if (FTransaction->stageFile(src, dest)) return true;
    Report(qvr::MoveFailed, dest);
    return false;
  }
  // The same file under another spelling ("work/./x") is already in place; anything else
  // replaces the target only once the new file stands. A placement that fails leaves the old
  // file and fails the run, which must not report success without the new file.
  return SameFile(src, dest) || MoveIntoPlace(src, dest);
}

void TQV_WebUpdater::ExpandCompressedDownload(const QString& name, const QString& folder) {
  // Only a file that this step moved there is expanded and removed: a file of that name already
  // in the current folder belongs to someone else.
  const QString local = QDir::current().filePath(name);
  if (platform::moveFile(folder + name, local)) {
    const QString expanded = ExpandLZFile(name);
    if (expanded != name && !FKeepIntermediateFiles) platform::deleteFile(name);
  }
}

void TQV_WebUpdater::ExtractDownloadedCabinet(const QString& name, const QString& folder,
                                              const QString& targetDir) {
  const QString cab = WithSeparator(folder) + name;
  if (ExtractCabinet(cab, targetDir) == -1) {
    Report(qvr::CabinetFailed, cab);
  } else if (!FKeepIntermediateFiles) {
    platform::deleteFile(cab);
  }
}

void TQV_WebUpdater::ApplyDownloadedPatch(const TFileDescription& entry, const QString& name) {
  if (FUtility && !QFileInfo::exists(QStringLiteral("patcher.exe"))) ExtractPatcher();
  bool showWindow = true;
  bool animate = false;
  QString caption;
  QString message;
  if (FUtility) {
    showWindow = FUtility->ShowWindow();
    animate = FUtility->ShowAnimation();
    caption = FUtility->StatusCaption();
    message = FUtility->StatusMessage();
  }
  const QString command =
      FLogging ? QStringLiteral("patcher.exe -v ") + name + QLatin1Char(' ') +
                     entry.LocalVersion() + QStringLiteral(">> WUPDATE.LOG")
               : QStringLiteral("patcher.exe ") + name + QLatin1Char(' ') + entry.LocalVersion();
  RunAndWait(command, showWindow, animate, caption, message);
  if (!FKeepIntermediateFiles) platform::deleteFile(entry.TargetDir() + name);
}

int TQV_WebUpdater::GetFileUpdates() {
  TQVUpdateUpdate mode = FUpdateUpdate;
  int result = 0;
  // A failed file fails the run and keeps the application open; the loop goes on.
  auto fail = [&] {
    result = -1;
    FAppClose = false;
  };
  const int count = FFileList->Count();
  FFetchedHashes.clear();
  for (int fileIdx = 1; fileIdx <= count; ++fileIdx) {
    TFileDescription* entry = FFileList->Items(fileIdx - 1);
    if (!entry) break;
    const TQVConsent consent = ConsentToDownload(*entry, mode);
    if (consent == TQVConsent::EndLoop) break;
    if (consent == TQVConsent::Skip) continue;

    const QString name = URLtoFile(entry->URL());
    const QString targetDir = entry->TargetDir();
    const QString folder = FUseWinTempDir ? WinTempDir() : targetDir;
    FFileList->SetActiveItem(fileIdx - 1);
    if (RebuildFromDeltas(*entry, fileIdx, folder)) continue;
    // From the server that served the control file first, then from the other mirrors while
    // the failure is one that another server may not have. A package is checked before it is
    // moved, unpacked or left for the restarter; one that differs from the release is tried
    // from the next mirror, and refused when none has it right: that ends the run as a cancel
    // does (nothing more is fetched or placed and no after-action runs).
    QStringList addresses{entry->URL()};
    if (!FMirrors.isEmpty()) {
      addresses.clear();
      if (FServedByMirror.isEmpty()) addresses << entry->URL();
      for (const QString& m : FMirrors) {
        if (platform::withoutUrlAccount(m) == FServedByMirror)
          addresses.prepend(MirrorAddress(entry->URL(), m));
        else
          addresses << MirrorAddress(entry->URL(), m);
      }
      if (!FServedByMirror.isEmpty()) addresses << entry->URL();
    }
    bool fetched = false;
    bool refused = false;
    for (qsizetype a = 0; a < addresses.size(); ++a) {
      const bool last = a + 1 == addresses.size();
      if (a > 0) Report(qvr::MirrorTried, platform::withoutUrlAccount(addresses[a]));
      if (!FetchEntry(*entry, fileIdx, folder, addresses.size() > 1 ? addresses[a] : QString())) {
        if (FCancelled || !MirrorMayHelp()) break;
        continue;
      }
      const bool verified = FReleaseVerified;
      if (DownloadMatchesRelease(*entry, folder + name)) {
        fetched = true;
        break;
      }
      platform::deleteFile(folder + name);
      if (last) {
        refused = true;
        break;
      }
      // One server's damaged copy is not the release's fault while another can serve it: its
      // refusal goes, and the damage is what the next address is tried for.
      FLastFailure = TQVFailure();
      NoteFailure(TQVFailureKind::DamagedPackage, name);
      FReleaseVerified = verified;
    }
    if (refused) {
      fail();
      FCancelled = true;
      break;
    }
    if (!fetched) {
      fail();
      continue;
    }
    if (!name.isEmpty() && QVUpperAscii(FAppComps).contains(QVUpperAscii(name))) {
      FAppCompsIncluded = true;
      FAppCompsDownloaded << folder + name;
      Report(qvr::AppComponent, name);
      continue;  // the restarter takes it from the download folder
    }

    const QString ext = Extension(name);
    const bool cabinet = ext == QLatin1String(".CAB");
    const bool patch = ext == QLatin1String(".PAT");
    if (!cabinet && !patch && !PlaceDownload(name, folder, targetDir)) fail();
    if (!cabinet && FExtractCAB && entry->Compressed()) ExpandCompressedDownload(name, folder);
    if (cabinet && FExtractCAB && entry->Compressed())
      ExtractDownloadedCabinet(name, folder, targetDir);
    if (patch && FApplyPatch && !entry->LocalVersion().isEmpty())
      ApplyDownloadedPatch(*entry, name);
  }
  return result;
}
