// The engine's object model and the two run drivers, which call the virtual steps in their
// fixed order and stop at the first step that says no.
#include "engine/QVWeb_update.h"

#include "engine/QVMessages.h"

#include <QDir>
#include <QStringList>
#include <QVariant>

#include "platform/system.h"

// Sets an engine up with its defaults and drives two kinds of run: a quick check that answers with
// a number, and a full update that can download files and restart the application. Both clear
// FCancelled, open the connection and fetch the control file before they look at versions or
// files. The steps hand their results on through members such as FFileList, FAppClose and
// FCancelled, so their order matters. Once StartConnection has succeeded, each return goes through
// StopConnection; when it fails, the run returns without it.
TQV_WebUpdater::TQV_WebUpdater(QObject* AOwner) : QObject(AOwner) {
  FLastURLEntry = new TLastURLEntry(this);
  FLastURLEntry->SetKey(QString());
  FPostUpdateInfo = new TPostUpdateInfo(this);
  FPostUpdateInfo->SetEnabled(false);
  FFileList = new TFileList();

  FPort = 21;
  FDateFormat = QStringLiteral("dd/mm/yyyy");
  FDateSeparator = QLatin1Char('/');
  FTimeFormat = QStringLiteral("hh:nn");
  FTimeSeparator = QLatin1Char(':');
  FSignature = QStringLiteral("WebUpdate");
  FTempDirectory = QStringLiteral(".");
  FAgent = QStringLiteral("TQV_WebUpdater");
  FAuthenticate = waNever;
  FAutoRestart = true;
  FUseWinTempDir = true;
  FUpdateType = httpUpdate;
  // Through the setter: creating an engine also resets the process-wide log file name.
  SetLogFileName(QStringLiteral("WUPDATE.LOG"));
}

TQV_WebUpdater::~TQV_WebUpdater() {
  // The list has no QObject owner, so nothing else here would free it.
  delete FFileList;
  FFileList = nullptr;
  // LastURLEntry and PostUpdateInfo are children and go with the QObject base; Utility is only
  // referred to and stays.
}

// Keep these in step with the constructor and the field initializers: a designer leaves out a
// value equal to its default, so a differing entry would load back as something else.
QVariantMap TQV_WebUpdater::StreamDefaults() {
  return {
      {"ApplyPatch", false},
      {"Authenticate", QVariant::fromValue(waNever)},
      {"AutoRestart", true},
      {"CertCheck", QVariant::fromValue(ccEnable)},
      {"ExtractCAB", false},
      {"ExistingConnection", false},
      {"ForceUpdate", false},
      {"FTPPassive", false},
      {"HTTPKeepAliveAuthentication", false},
      {"KeepIntermediateFiles", false},
      {"Logging", false},
      {"Port", 21},
      {"ShowDownloadProgress", false},
      {"SignatureCheck", false},
      {"timeout", 0},
      {"receivetimeout", 0},
      {"UpdateType", QVariant::fromValue(httpUpdate)},
      {"UpdateConnect", QVariant::fromValue(wucNoConnect)},
      {"UpdateUpdate", QVariant::fromValue(wuuPromptOnce)},
      {"HideURLInLogFile", false},
      {"UseCRC32", false},
      {"UseWinTempDir", true},
      {"VersionCheck", QVariant::fromValue(vcUpdateOnly)},
  };
}

QString TQV_WebUpdater::Version() const {
  // Each shift brings one byte to the bottom and the mask drops the rest: 0x02020C00 >> 8 is
  // 0x02020C, masked to 0x0C, which prints as 12.
  return QStringLiteral("%1.%2.%3.%4")
      .arg((kVersion >> 24) & 0xFF)
      .arg((kVersion >> 16) & 0xFF)
      .arg((kVersion >> 8) & 0xFF)
      .arg(kVersion & 0xFF);
}

void TQV_WebUpdater::SetUtility(TQVUpdateUtility* v) {
  if (FUtility == v) return;
  // A lambda cannot be named in a disconnect, so the null slot drops every connection from this
  // signal to the engine.
  if (FUtility) disconnect(FUtility, &QObject::destroyed, this, nullptr);
  FUtility = v;
  if (v) {
    // Passing this as the context ends the connection with the engine, so the lambda cannot run on
    // a destroyed one.
    connect(v, &QObject::destroyed, this,
            [this](QObject* gone) { Notification(gone, TOperation::opRemove); });
  }
}

void TQV_WebUpdater::Notification(QObject* AComponent, TOperation Operation) {
  if (Operation == TOperation::opRemove && AComponent == FUtility.data()) FUtility = nullptr;
  // QPointer has already let go of a destroyed utility; clearing is idempotent.
  if (Operation == TOperation::opRemove && FUtility.isNull()) FUtility = nullptr;
}

bool TQV_WebUpdater::AppNeedsRestart() const {
  return FAppClose && !FCancelled && FAppCompsIncluded;
}

bool TQV_WebUpdater::UACEnabled() const {
  return true;
}

int TQV_WebUpdater::NewVersionAvailable(bool InitPath) {
  if (InitPath) QDir::setCurrent(platform::executableDir());
  FCancelled = false;
  if (StartConnection() != 0) return -1;
  if (FUpdateType == ftpUpdate && FTPConnect() == -1) Error();

  int result = -1;
  if (FHintConnect != nullptr || FUpdateType == fileUpdate) {
    const int got = GetControlFile();
    // A refused release is no update; the report has said why.
    if (got == 5 && ReleaseRefused()) result = 0;
    if (got == 0) {
      const int r = DoVersionCheck();
      if (r == 7) {
        result = 0;
      } else if (r == 8) {
        if (GetFileDetails() > 0) ProcessFileDetails();
        result = FFileList->Count();
      } else if (r == 13) {
        result = 2000;
      }
    }
  }

  if (result > 0 && FOnDownloadedWhatsNew) {
    if (const auto text = GetWhatsNew()) {
      int res = 1;
      FOnDownloadedWhatsNew(this, *text, res);
    }
  }
  StopConnection();
  return result;
}

void TQV_WebUpdater::DoUpdate(bool InitPath) {
  FCancelled = false;
  if (InitPath) QDir::setCurrent(platform::executableDir());
  Report(qvr::RunKind,
         FThreaded ? QStringLiteral("Threaded update") : QStringLiteral("Non threaded update"));
  FAppCompsIncluded = false;
  FAppCompsDownloaded.clear();
  FRestarterStarted = false;
  FFTPDirSet = false;
  FDeltaOutcome = {};
  FControlFileName.clear();
  Report(qvr::RunVersion, Version());

  if (StartConnection() != 0) return;
  if (FUpdateType == ftpUpdate && FTPConnect() == -1) Error();

  auto end = [this] { StopConnection(); };
  if (FHintConnect == nullptr && FUpdateType != fileUpdate) return end();
  if (GetControlFile() != 0) return end();
  if (!FForceUpdate && DoVersionCheck() == 7) {
    FAppClose = false;
    return end();
  }
  if (HandleActions() != 0) return end();

  int r = 0;
  if (const auto whatsNew = GetWhatsNewStream()) r = ShowWhatsNew(*whatsNew);
  if (const auto eula = GetEULAStream(); eula && r == 0) r = ShowEULA(*eula);
  if (r != 0) {
    FAppClose = false;
    return end();
  }
  if (GetFileDetails() <= 0) {
    FAppClose = false;
    return end();
  }

  int b = ProcessFileDetails();
  if (b == 0 && FDownloadGate) {
    if (const TQVFailure refusal = FDownloadGate(*FFileList); refusal.IsFailure()) {
      NoteFailure(refusal);
      Report(qvr::DownloadsRefused, QVFailureText(refusal));
      b = -1;
    }
  }
  if (b == 0) {
    if (FShowDownloadProgress) CreateProgressForm();
    {
      // The window goes with the download phase, also when a download throws.
      struct ProgressFormGuard {
        TQV_WebUpdater* e;
        ~ProgressFormGuard() { e->FreeProgressForm(); }
      } guard{this};
      b = GetFileUpdates();
    }
    UpdateActions();
  }
  StopConnection();
  if (b == 0 && !FCancelled) DoSuccess();
  // A host's transaction is committed after this returns; the restart must not come first.
  if (AppNeedsRestart() && !FThreaded && !FTransaction) DoRestart();
}

void TQV_WebUpdater::DoSuccess() {
  if (FOnSuccess) FOnSuccess(this);
}

void TQV_WebUpdater::DoProgressCancel(bool& Cancel) {
  // Without a handler, Cancel keeps the caller's value. FCancelled is not set here; acting on the
  // answer is left to the caller.
  if (FWebUpdateProgressCancel) FWebUpdateProgressCancel(this, Cancel);
  if (Cancel) Report(qvr::CancelAsked);
}

void TQV_WebUpdater::DoSetAppParamBefore(QString& AppParams) {
  if (FSetAppParamsBefore) FSetAppParamsBefore(this, AppParams);
}

void TQV_WebUpdater::DoSetAppParamAfter(QString& AppParams) {
  if (FSetAppParamsAfter) FSetAppParamsAfter(this, AppParams);
}

void TQV_WebUpdater::CustomProcess(const QString& fn) {
  // This raises OnFileDownloaded; the OnCustomProcess handler is held in a separate field,
  // FCustomProcess.
  if (FWebUpdateFileDownloaded) FWebUpdateFileDownloaded(this, fn);
}
