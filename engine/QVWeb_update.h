// TQV_WebUpdater: the web update engine. A non-visual component owned by the window that
// creates it. Operations return result codes and never throw for expected failures: 0 (or
// true) means "go on"; -1, false or an empty result means "stop". Every step reports through
// ReportStatus. Events run on the thread that performs the operation; the engine holds no
// locks.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>

#include "engine/QVDeltas.h"
#include "engine/QVFailure.h"
#include "engine/QVFileList.h"
#include "engine/QVTypes.h"
#include "engine/TDateTime.h"
#include "platform/files.h"
#include "platform/internet.h"
#include "platform/signature.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

struct TQVTransport;
struct TQVReportKind;
struct TQVRoot;
namespace platform {
class Request;
struct TempFile;
class Transaction;
}  // namespace platform
class TQVIniFile;

// Generates the event accessors `Name()` and `SetName(handler)`.
#define QV_EVENT(Type, Name, Field)                                    \
  Type Name() const {                                                  \
    return Field;                                                      \
  }                                                                    \
  void Set##Name(const Type& v) {                                      \
    Field = v; /* NOLINT(bugprone-macro-parentheses): a member name */ \
  }

// The bounds of the release's own files: a signature is four short lines; a control file of
// ten thousand entries stays far below its bound.
inline constexpr qint64 kQVMaxSignatureBytes = 4096;
inline constexpr qint64 kQVMaxControlFileBytes = qint64{16} * 1024 * 1024;
// The folder below the state folder that holds the kept copies of the control file and its
// signature.
inline constexpr char kQVKeptCopiesFolder[] = "kept";

class TQV_WebUpdater : public QObject {
  Q_OBJECT
  // Published properties, in the order a designer shows and streams them.
  Q_PROPERTY(QString Agent READ Agent WRITE SetAgent)
  Q_PROPERTY(bool ApplyPatch READ ApplyPatch WRITE SetApplyPatch)
  Q_PROPERTY(TQVUpdateAuthentication Authenticate READ Authenticate WRITE SetAuthenticate)
  Q_PROPERTY(bool AutoRestart READ AutoRestart WRITE SetAutoRestart)
  Q_PROPERTY(TQVUpdateCertCheck CertCheck READ CertCheck WRITE SetCertCheck)
  Q_PROPERTY(QString DateFormat READ DateFormat WRITE SetDateFormat)
  Q_PROPERTY(QChar DateSeparator READ DateSeparator WRITE SetDateSeparator)
  Q_PROPERTY(bool ExtractCAB READ ExtractCAB WRITE SetExtractCAB)
  Q_PROPERTY(bool ExistingConnection READ ExistingConnection WRITE SetExistingConnection)
  Q_PROPERTY(bool ForceUpdate READ ForceUpdate WRITE SetForceUpdate)
  Q_PROPERTY(QString FTPDirectory READ FTPDirectory WRITE SetFTPDirectory)
  Q_PROPERTY(bool FTPPassive READ FTPPassive WRITE SetFTPPassive)
  Q_PROPERTY(QString Host READ Host WRITE SetHost)
  Q_PROPERTY(bool HTTPKeepAliveAuthentication READ HTTPKeepAliveAuthentication WRITE
                 SetHTTPKeepAliveAuthentication)
  Q_PROPERTY(bool KeepIntermediateFiles READ KeepIntermediateFiles WRITE SetKeepIntermediateFiles)
  Q_PROPERTY(QString LanguageID READ LanguageID WRITE SetLanguageID)
  Q_PROPERTY(QString NewOverallBuild READ NewOverallBuild WRITE SetNewOverallBuild)
  Q_PROPERTY(bool Logging READ Logging WRITE SetLogging)
  Q_PROPERTY(QString LogFileName READ LogFileName WRITE SetLogFileName)
  Q_PROPERTY(TLastURLEntry* LastURLEntry READ LastURLEntry)
  Q_PROPERTY(QString Password READ Password WRITE SetPassword)
  Q_PROPERTY(int Port READ Port WRITE SetPort)
  Q_PROPERTY(TPostUpdateInfo* PostUpdateInfo READ PostUpdateInfo)
  Q_PROPERTY(QString Proxy READ Proxy WRITE SetProxy)
  Q_PROPERTY(QString ProxyUserID READ ProxyUserID WRITE SetProxyUserID)
  Q_PROPERTY(QString ProxyPassword READ ProxyPassword WRITE SetProxyPassword)
  Q_PROPERTY(bool ShowDownloadProgress READ ShowDownloadProgress WRITE SetShowDownloadProgress)
  Q_PROPERTY(QString Signature READ Signature WRITE SetSignature)
  Q_PROPERTY(bool SignatureCheck READ SignatureCheck WRITE SetSignatureCheck)
  Q_PROPERTY(QString TempDirectory READ TempDirectory WRITE SetTempDirectory)
  Q_PROPERTY(QString TimeFormat READ TimeFormat WRITE SetTimeFormat)
  Q_PROPERTY(int timeout READ timeout WRITE Settimeout)
  Q_PROPERTY(int receivetimeout READ receivetimeout WRITE Setreceivetimeout)
  Q_PROPERTY(QChar TimeSeparator READ TimeSeparator WRITE SetTimeSeparator)
  Q_PROPERTY(TQVUpdateType UpdateType READ UpdateType WRITE SetUpdateType)
  Q_PROPERTY(TQVUpdateConnect UpdateConnect READ UpdateConnect WRITE SetUpdateConnect)
  Q_PROPERTY(TQVUpdateUpdate UpdateUpdate READ UpdateUpdate WRITE SetUpdateUpdate)
  Q_PROPERTY(QString URL READ URL WRITE SetURL)
  Q_PROPERTY(bool HideURLInLogFile READ HideURLInLogFile WRITE SetHideURLInLogFile)
  Q_PROPERTY(QString UserID READ UserID WRITE SetUserID)
  Q_PROPERTY(bool UseCRC32 READ UseCRC32 WRITE SetUseCRC32)
  Q_PROPERTY(bool UseWinTempDir READ UseWinTempDir WRITE SetUseWinTempDir)
  Q_PROPERTY(TQVUpdateUtility* Utility READ Utility WRITE SetUtility)
  Q_PROPERTY(TQVUpdateVersionCheck VersionCheck READ VersionCheck WRITE SetVersionCheck)
  Q_PROPERTY(TQVUpdateFileProgress OnFileProgress READ OnFileProgress WRITE SetOnFileProgress)
  Q_PROPERTY(
      TQVUpdateFileDownloaded OnFileDownloaded READ OnFileDownloaded WRITE SetOnFileDownloaded)
  Q_PROPERTY(TQVUpdateFileVersionCheck OnFileVersionCheck READ OnFileVersionCheck WRITE
                 SetOnFileVersionCheck)
  Q_PROPERTY(TQVUpdateProcessPostResult OnProcessPostResult READ OnProcessPostResult WRITE
                 SetOnProcessPostResult)
  Q_PROPERTY(TQVUpdateBeforePost OnBeforePost READ OnBeforePost WRITE SetOnBeforePost)
  Q_PROPERTY(TQVUpdateProgress OnProgress READ OnProgress WRITE SetOnProgress)
  Q_PROPERTY(
      TQVUpdateProgressCancel OnProgressCancel READ OnProgressCancel WRITE SetOnProgressCancel)
  Q_PROPERTY(TQVUpdateStatus OnStatus READ OnStatus WRITE SetOnStatus)
  Q_PROPERTY(
      TQVUpdateThreadDone OnThreadUpdateDone READ OnThreadUpdateDone WRITE SetOnThreadUpdateDone)
  Q_PROPERTY(TQVUpdateRestart OnAppRestart READ OnAppRestart WRITE SetOnAppRestart)
  Q_PROPERTY(TQVUpdateEvent OnAppDoClose READ OnAppDoClose WRITE SetOnAppDoClose)
  Q_PROPERTY(TQVUpdateBeforeDownload OnBeforeFileDownload READ OnBeforeFileDownload WRITE
                 SetOnBeforeFileDownload)
  Q_PROPERTY(
      TQVUpdateCustomValidate OnCustomValidate READ OnCustomValidate WRITE SetOnCustomValidate)
  Q_PROPERTY(TQVUpdateCustomProcess OnCustomProcess READ OnCustomProcess WRITE SetOnCustomProcess)
  Q_PROPERTY(TQVUpdateFileList OnGetFileList READ OnGetFileList WRITE SetOnGetFileList)
  Q_PROPERTY(TQVUpdateConvertPrefix OnConvertPrefix READ OnConvertPrefix WRITE SetOnConvertPrefix)
  Q_PROPERTY(TQVUpdateSetParams OnSetAppParams READ OnSetAppParams WRITE SetOnSetAppParams)
  Q_PROPERTY(
      TQVUpdateSetParams OnSetAppParamAfter READ OnSetAppParamAfter WRITE SetOnSetAppParamAfter)
  Q_PROPERTY(
      TQVUpdateSetParams OnSetAppParamBefore READ OnSetAppParamBefore WRITE SetOnSetAppParamBefore)
  Q_PROPERTY(TQVUpdateTextDownloaded OnDownloadedWhatsNew READ OnDownloadedWhatsNew WRITE
                 SetOnDownloadedWhatsNew)
  Q_PROPERTY(
      TQVUpdateTextDownloaded OnDownloadedEULA READ OnDownloadedEULA WRITE SetOnDownloadedEULA)
  Q_PROPERTY(
      TQVUpdateFileNameFromURL OnFileNameFromURL READ OnFileNameFromURL WRITE SetOnFileNameFromURL)
  Q_PROPERTY(TNotifyEvent OnSuccess READ OnSuccess WRITE SetOnSuccess)
  Q_PROPERTY(QString Version READ Version WRITE SetVersion)

 public:
  explicit TQV_WebUpdater(QObject* AOwner = nullptr);
  ~TQV_WebUpdater() override;

  // The engine's own version, 2.2.12.0, one byte a number, high to low.
  static constexpr uint32_t kVersion = 0x02020C00;

  // Published property names whose values a designer does not write when they equal these
  // defaults, with the defaults.
  static QVariantMap StreamDefaults();

  // --- published properties ---
  QV_ACCESSORS(QString, Agent, FAgent)
  QV_ACCESSORS(bool, ApplyPatch, FApplyPatch)
  QV_ACCESSORS(TQVUpdateAuthentication, Authenticate, FAuthenticate)
  QV_ACCESSORS(bool, AutoRestart, FAutoRestart)
  QV_ACCESSORS(TQVUpdateCertCheck, CertCheck, FCertCheck)
  QV_ACCESSORS(QString, DateFormat, FDateFormat)
  QV_ACCESSORS(QChar, DateSeparator, FDateSeparator)
  QV_ACCESSORS(bool, ExtractCAB, FExtractCAB)
  QV_ACCESSORS(bool, ExistingConnection, FExistingConnection)
  QV_ACCESSORS(bool, ForceUpdate, FForceUpdate)
  QV_ACCESSORS(QString, FTPDirectory, FFTPDirectory)
  QV_ACCESSORS(bool, FTPPassive, FFTPPassive)
  QV_ACCESSORS(QString, Host, FHost)
  QV_ACCESSORS(bool, HTTPKeepAliveAuthentication, FKeepAlive)
  QV_ACCESSORS(bool, KeepIntermediateFiles, FKeepIntermediateFiles)
  QV_ACCESSORS(QString, LanguageID, FLanguageID)
  QV_ACCESSORS(QString, NewOverallBuild, fNewOverallBuild)
  QV_ACCESSORS(bool, Logging, FLogging)
  QString LogFileName() const { return FLogFileName; }
  // Also sets the process-wide log file name that every engine's log writer uses.
  void SetLogFileName(const QString& v);
  TLastURLEntry* LastURLEntry() const { return FLastURLEntry; }
  QV_ACCESSORS(QString, Password, FPassword)
  QV_ACCESSORS(int, Port, FPort)
  TPostUpdateInfo* PostUpdateInfo() const { return FPostUpdateInfo; }
  QV_ACCESSORS(QString, Proxy, FProxy)
  // The folder that {APP} names: the installation being updated. Empty: the running program's
  // folder.
  QV_ACCESSORS(QString, AppFolder, FAppFolder)
  QV_ACCESSORS(QString, ProxyUserID, FProxyUserID)
  QV_ACCESSORS(QString, ProxyPassword, FProxyPassword)
  QV_ACCESSORS(bool, ShowDownloadProgress, FShowDownloadProgress)
  QV_ACCESSORS(QString, Signature, FSignature)
  QV_ACCESSORS(bool, SignatureCheck, FSignatureCheck)
  QV_ACCESSORS(QString, TempDirectory, FTempDirectory)
  QV_ACCESSORS(QString, TimeFormat, FTimeFormat)
  QV_ACCESSORS(int, timeout, FTimeOut)
  QV_ACCESSORS(int, receivetimeout, FReceiveTimeOut)
  QV_ACCESSORS(QChar, TimeSeparator, FTimeSeparator)
  QV_ACCESSORS(TQVUpdateType, UpdateType, FUpdateType)
  QV_ACCESSORS(TQVUpdateConnect, UpdateConnect, FUpdateConnect)
  QV_ACCESSORS(TQVUpdateUpdate, UpdateUpdate, FUpdateUpdate)
  QV_ACCESSORS(QString, URL, FURL)
  QV_ACCESSORS(bool, HideURLInLogFile, FHideURLInLogFile)
  QV_ACCESSORS(QString, UserID, FUserID)
  QV_ACCESSORS(bool, UseCRC32, FUseCRC32)
  QV_ACCESSORS(bool, UseWinTempDir, FUseWinTempDir)
  TQVUpdateUtility* Utility() const { return FUtility; }
  // Refers to the utility without owning it; the reference clears itself when it is destroyed.
  void SetUtility(TQVUpdateUtility* v);
  QV_ACCESSORS(TQVUpdateVersionCheck, VersionCheck, FVersionCheck)

  QV_EVENT(TQVUpdateFileProgress, OnFileProgress, FWebUpdateFileProgress)
  QV_EVENT(TQVUpdateFileDownloaded, OnFileDownloaded, FWebUpdateFileDownloaded)
  QV_EVENT(TQVUpdateFileVersionCheck, OnFileVersionCheck, FWebUpdateFileVersionCheck)
  QV_EVENT(TQVUpdateProcessPostResult, OnProcessPostResult, FProcessPostResult)
  QV_EVENT(TQVUpdateBeforePost, OnBeforePost, FBeforePost)
  QV_EVENT(TQVUpdateProgress, OnProgress, FWebUpdateProgress)
  QV_EVENT(TQVUpdateProgressCancel, OnProgressCancel, FWebUpdateProgressCancel)
  QV_EVENT(TQVUpdateStatus, OnStatus, FWebUpdateStatus)
  // When true, only the reports that carry an error code (err != 0) reach ReportStatus and
  // OnStatus; the log, when on, still gets every report. For a host that shows failures only:
  // the engine then builds no text for the other reports.
  bool StatusFailuresOnly() const { return FStatusFailuresOnly; }
  void SetStatusFailuresOnly(bool v) { FStatusFailuresOnly = v; }
  QV_EVENT(TQVUpdateThreadDone, OnThreadUpdateDone, FThreadUpdateDone)
  QV_EVENT(TQVUpdateRestart, OnAppRestart, FAppRestart)
  QV_EVENT(TQVUpdateEvent, OnAppDoClose, FAppDoClose)
  QV_EVENT(TQVUpdateBeforeDownload, OnBeforeFileDownload, FOnBeforeFileDownload)
  QV_EVENT(TQVUpdateCustomValidate, OnCustomValidate, FCustomValidate)
  QV_EVENT(TQVUpdateCustomProcess, OnCustomProcess, FCustomProcess)
  QV_EVENT(TQVUpdateFileList, OnGetFileList, FFileNameList)
  QV_EVENT(TQVUpdateConvertPrefix, OnConvertPrefix, FConvertPrefix)
  QV_EVENT(TQVUpdateSetParams, OnSetAppParams, FSetAppParams)
  QV_EVENT(TQVUpdateSetParams, OnSetAppParamAfter, FSetAppParamsAfter)
  QV_EVENT(TQVUpdateSetParams, OnSetAppParamBefore, FSetAppParamsBefore)
  QV_EVENT(TQVUpdateTextDownloaded, OnDownloadedWhatsNew, FOnDownloadedWhatsNew)
  QV_EVENT(TQVUpdateTextDownloaded, OnDownloadedEULA, FOnDownloadedEULA)
  QV_EVENT(TQVUpdateFileNameFromURL, OnFileNameFromURL, FOnFileNameFromURL)
  QV_EVENT(TNotifyEvent, OnSuccess, FOnSuccess)

  // "2.2.12.0"; writing is accepted and ignored.
  QString Version() const;
  void SetVersion(const QString&) {}

  // --- public, run-time properties ---
  void* HintConnect() const { return FHintConnect; }
  QString ControlFileName() const { return FControlFileName; }
  bool AppSilentRestart() const { return FSilentRestart; }
  TDateTime NewVersionDate() const { return FNewVersionDate; }
  TDateTime CurVersionDate() const { return FCurVersionDate; }
  QString CurVersionInfo() const { return FCurVersionInfo; }
  QString NewVersionInfo() const { return FNewVersionInfo; }
  TFileList* FileList() const { return FFileList; }
  QString UpdateDescription() const { return FUpdateDescription; }
  bool Cancelled() const { return FCancelled; }
  bool InProgress() const { return FInProgress; }
  QV_ACCESSORS(QString, LocalOverallBuild, fLocalOverallBuild)
  // True when the control file asks for a restart and an application component was replaced.
  bool AppNeedsRestart() const;
  // The application components the control file lists ([application] appcomps, expanded).
  QString AppComponents() const { return FAppComps; }
  // The components this run downloaded: their local paths in the download folder, where they
  // wait for the host to install them (or for the restarter).
  QStringList DownloadedAppComponents() const { return FAppCompsDownloaded; }
  // True once DoRestart has started the restarter in the current run.
  bool RestarterStarted() const { return FRestarterStarted; }
  // Reports a restart that failed (code 957); the update itself stands.
  void ReportRestartFailure(const QString& why);
  bool UACEnabled() const;

  // --- trusted releases ---
  // Public key lines (minisign's form): the root of trust of an installation that is given
  // keys alone (engine/QVRoot.h, QVRootOfKeys), so one of them must have signed the control
  // file; none and no TrustRootFile: releases are taken unsigned.
  QV_ACCESSORS(QStringList, TrustedKeys, FTrustedKeys)
  // The root file (engine/QVRoot.h) this installation starts from; it wins over TrustedKeys.
  // Each check walks the roots beside the control file from the next version on and keeps the
  // newest one it verified in ReleaseStateFolder.
  QV_ACCESSORS(QString, TrustRootFile, FTrustRootFile)
  // Further base addresses of the release ("https://mirror/downloads/version8/"), tried in
  // order when the one before cannot serve a file: no connection, a time-out, a 5xx, a 404, a
  // file larger than its bound or a package that differs from the release. The signature makes
  // every mirror as good as the first.
  QV_ACCESSORS(QStringList, Mirrors, FMirrors)
  // The mirror that served the control file of the last check or run; empty when the address
  // of the control file itself served it.
  QString ServedByMirror() const { return FServedByMirror; }
  // This installation's state folder, where the last accepted signature time and the newest
  // verified root are kept; empty: they are kept for the life of the engine only.
  QV_ACCESSORS(QString, ReleaseStateFolder, FReleaseStateFolder)
  // The release channel the control file comes from; empty for the default one. Each channel
  // keeps its own last accepted signature time.
  QV_ACCESSORS(QString, ReleaseChannel, FReleaseChannel)
  // True when releases must be signed: a root file or a key is set.
  bool TrustConfigured() const { return !FTrustRootFile.isEmpty() || !FTrustedKeys.isEmpty(); }
  // The version of the root that verified the current control file (0: the configured keys).
  int TrustRootVersion() const { return FTrustRootVersion; }
  // --- phased rollouts and critical updates ---
  // Set for a check that a timer started: a phased rollout ([update] rollout=P) then offers the
  // build only when this installation's number is below P x 100. Checks the user starts are
  // always offered it.
  QV_ACCESSORS(bool, ScheduledCheck, FScheduledCheck)
  // After DoVersionCheck: [update] critical=1 of a trusted control file (offered whatever the
  // rollout says), and the rollout's percentage (100 when none is given).
  bool CriticalUpdate() const { return FCriticalUpdate; }
  int RolloutPercent() const { return FRolloutPercent; }
  // This installation's rollout number, 0 to 9999: drawn once and kept in ReleaseStateFolder
  // (for the engine's life when there is none). It never leaves the machine.
  int RolloutNumber();
  // The folders that a control file may name for its files and reference files (the program
  // sets its program, settings-and-data and scratch folders); a control file that names any
  // other is refused. None: the host places nothing itself and sets no rule.
  QV_ACCESSORS(QStringList, TargetRoots, FTargetRoots)
  // True when the current control file carried a valid signature from a trusted key.
  bool ReleaseVerified() const { return FReleaseVerified; }
  // "signed by key <id>", "unsigned" or "refused", for the status.
  QString ReleaseTrust() const;
  // True when the actions that start programs or open pages may run: no key is set, or the
  // control file was verified.
  bool ActionsTrusted() const { return !TrustConfigured() || FReleaseVerified; }
  // --- the installation side of a run (set by the host; none by default) ---
  // Asked once per run, after file selection and before the first download, with the files to
  // fetch; a non-empty answer (why, for the user) refuses the downloads: it is reported as code
  // 986 (status 2, error 12) and the run ends without OnSuccess.
  using TDownloadGate = std::function<TQVFailure(const TFileList& files)>;
  void SetDownloadGate(TDownloadGate gate) { FDownloadGate = std::move(gate); }
  // With a transaction, the pipeline stages each ordinary file whose target folder lies outside
  // the working folder into it instead of moving the file there; the host commits the whole set.
  // A file that cannot be staged is reported as code 973 and fails the run. Not owned.
  void SetTransaction(platform::Transaction* transaction) { FTransaction = transaction; }
  platform::Transaction* Transaction() const { return FTransaction; }
  // With a transaction and this (where each entry of a package is installed), a zip package
  // whose changed files the release's deltas all rebuild, for fewer bytes than the package, is
  // not downloaded: each delta is fetched and checked against its SHA-256, the file rebuilt
  // into a staged file beside its target and checked against the result's SHA-256, and only
  // then left staged, as an extracted entry would be. Any failure of a delta is reported (code
  // 988, naming the delta and why) and the package is fetched instead, in the same run, once.
  // With a key set, deltas are taken only from a verified control file.
  void SetEntryTarget(TQVEntryTarget targetOf) { FEntryTarget = std::move(targetOf); }
  // What the deltas of the last DoUpdate did.
  struct TDeltaOutcome {
    QStringList Staged;       // targets rebuilt and staged
    QStringList Savings;      // one QVDeltaSavingText line per rebuilt file
    QStringList Failures;     // one line per delta that failed, and why
    qint64 DeltaBytes = 0;    // downloaded as deltas
    qint64 PackageBytes = 0;  // the packages that were not downloaded
  };
  const TDeltaOutcome& DeltaOutcome() const { return FDeltaOutcome; }

  // --- operations ---
  // Asks running operations to stop at their next check; sets Cancelled and nothing else.
  void Cancel() { FCancelled = true; }

  // The last failure of the run that a user can meet, for the window and the tool to put in
  // plain words (QVFailureText); Kind None when there was none. Cleared by StartConnection.
  // A refusal of the control file or of one of its packages (ReleaseRefused, with the sentence
  // why) stands until the next control file is read: what fails after it does not replace it.
  // A failure that the engine reported without classifying it is Other, with the report's text.
  const TQVFailure& LastFailure() const { return FLastFailure; }
  bool ReleaseRefused() const { return FLastFailure.Kind == TQVFailureKind::ReleaseRefused; }
  // The pause before the first retry of a broken download (the later ones are 2 and 4 times
  // as long); 1000 ms by default.
  void SetRetryPause(int ms) { FRetryPauseMs = ms; }
  // The low-speed limit of the transfers (platform::SessionOptions); 0 for the defaults, 1 KiB/s
  // over 60 s. Takes effect at the next StartConnection.
  void SetLowSpeedLimit(int bytesPerSecond, int windowMs) {
    FLowSpeedBytesPerSecond = bytesPerSecond;
    FLowSpeedWindowMs = windowMs;
  }

  // What the next URLGetFile may fetch beyond its defaults; every URLGetFile takes the options
  // set before it and leaves the defaults for the one after.
  struct TQVFetchOptions {
    // The most bytes the file may have: a response that announces more is refused before its
    // body, one that sends more is cut off and refused; the temporary file goes in both cases.
    // 0: the free space of the working folder's file system.
    qint64 MaxBytes = 0;
    // The file never changes under its name (a package checked by its hash): requested
    // without the no-cache headers, so that caches on the way may keep it.
    bool Cacheable = false;
    // A copy of the file as fetched before, with the validators of that response: the request
    // asks with If-None-Match / If-Modified-Since, and a 304 puts the copy in place as if the
    // server had sent it. Without validators the request is plain.
    QString KeptCopy;
    QString ETag;
    QString LastModified;
  };
  void SetNextFetchOptions(const TQVFetchOptions& options) { FNextFetch = options; }
  // About the last network fetch: the validators of the response that delivered it, and
  // whether that was a 304 answered from the kept copy.
  QString LastFetchETag() const { return FLastFetchETag; }
  QString LastFetchLastModified() const { return FLastFetchLastModified; }
  bool LastFetchNotModified() const { return FLastFetchNotModified; }

  // The quick check: -1 no answer, 0 no update, 2000 a newer build, else the number of files
  // of an unconditional update.
  int NewVersionAvailable(bool InitPath);
  tfvi GetFileVersion(const QString& FileName);

  QString URLtoFile(const QString& URL);
  QString URLToDomain(const QString& URL);
  bool URLGetFile(void* hfile, const QString& URL, const QString& tgt, bool uncompress);
  QString MakeProxyUrl(const QString& URL, const QString& proxyuser, const QString& proxypwd);
  bool Connected();
  int ConnectionType();
  void HangUp();
  // Copies a local or network file onto target through a temporary file in the working
  // folder; true when target holds the copy.
  bool CopyLocalFile(const QString& source, const QString& target);

  // The working folder, ending in the separator unless empty.
  QString WinTempDir();
  // The text with every {NAME} folder marker replaced.
  QString ExpandPrefixes(QString text);
  // ExpandPrefixes for a reader of many values that repeat (the target folders of a file list):
  // each distinct text is expanded once per memo. Without a ConvertPrefix handler only, which
  // might answer differently each time; with one, every text is expanded afresh.
  QString ExpandPrefixes(const QString& text, QHash<QString, QString>& memo);
  // The form in which folder values are inserted for markers.
  static QString NormalizeFolder(const QString& path);

  enum class SpecialFolder { Documents, LocalAppData, CommonAppData };
  // The path of a special folder of the user, or the empty text.
  static QString SpecialFolderPath(SpecialFolder folder);

  void ShowHTMLDialog(const QString& s);
  int UpdateActions();

  // Posts PostUpdateInfo's Data, form-encoded, to http://Server:80/Action and puts the reply
  // into its PostResult; does nothing when Server or Action is empty. Reports 951 when the
  // server cannot be reached and 952 when the request cannot be made; both leave PostResult as
  // it was. A send or read that fails later is not reported and leaves PostResult empty or
  // partly filled. On the GUI thread pending events are handled before each block is read.
  void DoPostUpdateInfo();
  // Runs one update with the program's folder as the current folder. Without a transaction it
  // restarts at its end when AppNeedsRestart; with one (set by the host), the restart waits for
  // the host's commit: the host calls DoRestart once the files stand.
  void DoUpdate() { DoUpdate(true); }
  void DoUpdate(bool InitPath);
  void DoThreadUpdate() { DoThreadUpdate(true); }
  // Starts DoUpdate(InitPath) on a worker thread (TInetThread) and returns at once. When the
  // run has ended, also by an exception, the engine's own thread (which must run an event loop)
  // fires OnThreadUpdateDone, reports 960 and, when AppNeedsRestart (and no transaction waits
  // for the host's commit), reports 961 and restarts; a restart that throws is reported as 957
  // and goes no further (nothing unwinds into Qt's event delivery).
  // The engine must outlive the run; while it lasts the host changes no setting.
  void DoThreadUpdate(bool InitPath);
  void DoSuccess();

  // Reports the calling thread's last platform error as code 976.
  void Error();
  // Appends s as one line to the log, whatever Logging says.
  void AddToLog(const QString& s);
  // The log writer: appends one line to the process-wide log file; drops it when the file
  // cannot be written.
  // A log that reaches kLogFileBytes is renamed to NAME.1 (NAME.1 to NAME.2, and so on), so at
  // most kLogFiles files of about that size are kept.
  static constexpr qint64 kLogFileBytes = qint64{1024} * 1024;
  static constexpr int kLogFiles = 3;
  static void WriteLogLine(const QString& line);
  static void RotateLog(const QString& path);
  // The process-wide log file name and the path the log writer resolves it to.
  static QString ProcessLogFileName();
  static QString LogFilePath();

  // The control file's date and time texts in DateFormat/DateSeparator and
  // TimeFormat/TimeSeparator; 1 January 1980 when the date does not convert, the date alone
  // when the time does not.
  TDateTime ParseUpdateDateTime(const QString& DateText, const QString& TimeText);
  // The local copy of the control file, parsed (or the bytes UseControlFileBytes gave since the
  // last fetch); an empty file when it is gone. Every call reads the copy as it is now; the
  // parse is shared while the bytes stay the same, so each operation may simply ask again. The
  // result stays valid for as long as the caller holds it, also when the copy changes or goes.
  std::shared_ptr<const TQVIniFile> ReadControlFile() const;
  // Takes bytes as the control file of this check, as GetControlFile takes the one it fetches,
  // without fetching anything or writing a local copy: ReadControlFile, and so DoVersionCheck,
  // GetFileDetails and ProcessFileDetails, read these bytes until the next call or the next
  // GetControlFile, which fetches again (StopConnection leaves them). A local copy fetched
  // before goes. The checks that follow a fetch apply: more than kQVMaxControlFileBytes gives 4
  // (code 925); with TrustConfigured the bytes are refused, as they come without a signature,
  // and so is a file that names a folder outside TargetRoots (5, and they read as empty); a
  // signature mismatch gives 5 with the application values taken. 0: taken.
  int UseControlFileBytes(QByteArray bytes);

  // The consent rule before each download. The download loop passes its own copy of
  // UpdateUpdate, which a "yes" to the one question of wuuPromptOnce turns into wuuSilent.
  enum class TQVConsent { Fetch, Skip, EndLoop };
  TQVConsent ConsentToDownload(const TFileDescription& entry, TQVUpdateUpdate& mode);

  // The steps GetFileUpdates takes with each file it may fetch (QVPipeline.cpp). FetchEntry
  // fetches it into folder, with the progress window shown around the download, and reports 946
  // when that fails. PlaceDownload moves a download made into the temporary folder to its target
  // folder (or stages it in the run's transaction); false when that fails. The others expand an
  // SZDD file into the current folder, unpack a cabinet into the target folder, and run the
  // patch utility on a patch.
  bool FetchEntry(const TFileDescription& entry, int index, const QString& folder,
                  const QString& address = QString());
  // The delta path of one package (QVDeltaRun.cpp): true when every changed file of the
  // package at fileIdx has been rebuilt and staged, so the package is not fetched.
  bool RebuildFromDeltas(const TFileDescription& entry, int fileIdx, const QString& folder);
  bool PlaceDownload(const QString& name, const QString& folder, const QString& targetDir);
  void ExpandCompressedDownload(const QString& name, const QString& folder);
  void ExtractDownloadedCabinet(const QString& name, const QString& folder,
                                const QString& targetDir);
  void ApplyDownloadedPatch(const TFileDescription& entry, const QString& name);

  // Runs a command line (split by the platform's quoting rules, no command interpreter) and
  // waits for its end; true when it ran and exited with 0. Reports code 18.
  bool RunAndWait(const QString& commandLine, bool showWindow, bool animate, const QString& caption,
                  const QString& message);
  // Creates a folder with its missing parents; true when it exists afterwards.
  static bool CreateFolderChain(const QString& path);

  void URLPut(const QString& URL);
  QString URLGet();
  void UpdateDatePut(TDateTime dt);
  TDateTime UpdateDateGet();
  void UpdateOverallBuildPut(const QString& anOverralBuild);
  QString UpdateOverallBuildGet();

  // --- virtual operations, in slot order ---
  virtual int ShowWhatsNew(const QByteArray& Text);
  virtual int ShowEULA(const QByteArray& Text);
  virtual void ReportStatus(int Code, const QString& Text, int StatusCode, int ErrCode);
  // Reports one kind of the table (engine/QVMessages.h) with the status and error codes the
  // table gives it, through ReportStatus. Text fills the template's "%s". A kind with a code
  // that varies (qvr::kVaries) takes it from varying; the call without it reports 0 there.
  void Report(const TQVReportKind& kind, const QString& Text = QString());
  void Report(const TQVReportKind& kind, const QString& Text, int varying);
  // False when a report of this kind is dropped (StatusFailuresOnly, no log); a caller whose
  // text is costly to build builds it only when true.
  bool ReportIsRead(const TQVReportKind& kind) const;
  // Writes the restarter from resource "UPD" to WinTempDir() + "wusetup.ex_" and expands it to
  // an executable "wusetup.exe" there. Throws EQVInOutError when that fails.
  virtual void ExtractRestarter();
  // Writes the patch utility from resource "UTIL" to WinTempDir() + "patcher.exe" (the current
  // folder's "patcher.exe" when UseWinTempDir is clear); this program carries none, so the file
  // is empty. Throws EQVInOutError when it cannot be written.
  virtual void ExtractPatcher();
  virtual bool FileNeedsUpdate(QString& NewVersion, QString& LocalFile, int NewSize,
                               int NewChecksum);
  virtual void DoFileProgress(const QString& FileName, int Pos, int Size);
  virtual void DoProgressCancel(bool& Cancel);
  virtual void DoSetAppParamBefore(QString& AppParams);
  virtual void DoSetAppParamAfter(QString& AppParams);
  virtual void CustomProcess(const QString& fn);
  // Asks (OnAppRestart, else message 911 unless AppSilentRestart), writes the restarter and
  // WUPDATE.INI, starts the restarter detached and closes the application (OnAppDoClose, else
  // QCoreApplication::quit). Stops early when OnProgressCancel cancels or the answer is no;
  // EQVInOutError from ExtractRestarter leaves it before anything is written or started.
  virtual void DoRestart();
  virtual int StartConnection();
  virtual int StopConnection();
  virtual int FTPConnect();
  virtual QString GetControlFileURL();
  virtual int GetControlFile();
  virtual int DoVersionCheck();
  virtual int HandleActions();
  virtual std::optional<QStringList> GetWhatsNew();
  virtual std::optional<QByteArray> GetWhatsNewStream();
  virtual std::optional<QStringList> GetEULA();
  virtual std::optional<QByteArray> GetEULAStream();
  virtual QString GetOSVersion();
  virtual QString GetIDE();
  virtual QString GetIEVersion();
  virtual int GetFileDetails();
  virtual int ProcessFileDetails();
  virtual int GetFileUpdates();
  virtual void ConvertPrefix(const QString& prefix, QString& s);

 protected:
  enum class TOperation { opInsert, opRemove };
  // Clears Utility when the referenced component goes away.
  virtual void Notification(QObject* AComponent, TOperation Operation);

  // Transport helpers.
  // The folder a fetch writes its "WUPD" file into. Throws EQVInOutError when the engine works
  // in the private temporary folder and that folder is refused (never falls back to the current
  // folder).
  QString TempFolderForFetch() const;
  // Puts a finished temporary file in place of target (platform::placeFile: renamed or copied
  // over it, so the old file stays until the new one stands, and keeps the old one's
  // permissions). A target that cannot be replaced (a folder in its place) reports 972; a
  // placement that fails reports 973, and the temporary file is left where it is.
  bool MoveIntoPlace(const QString& temp, const QString& target);

  // Trusted releases (QVTrust.cpp). VerifyControlFile fetches url + ".minisig" into folder and
  // checks it against the local control file; TargetsConfined checks every folder the control
  // file names; DownloadMatchesRelease checks a download's SHA-256. Each reports and records the
  // refusal and returns false.
  bool VerifyControlFile(const QString& url, const QString& folder);
  bool TargetsConfined();
  bool DownloadMatchesRelease(const TFileDescription& entry, const QString& path);
  void RefuseRelease(const TQVReportKind& kind, const QString& text,
                     const TQVFailure& cause = TQVFailure());
  qint64 LastAcceptedSignatureTime() const;
  void StoreAcceptedSignatureTime(qint64 secs);
  QString SignatureTimeFile() const;
  // Writes bytes whole to path in the state folder; a failure is reported (code 990) with what
  // names the value, and the run goes on.
  bool KeepInState(const QString& path, const QByteArray& bytes, const QString& what);
  // A file of at most limit bytes read into out: fetched, missing on the server (404, 410, no
  // such file), or failed (FLastFailure says why). Nothing is reported for a missing file.
  enum class TQVSmallFetch { Fetched, Missing, Failed };
  TQVSmallFetch FetchSmallFile(const QString& url, qint64 limit, QByteArray& out);
  // The texts of url.minisig, url.minisig2, ... up to the first missing one; none on a failure.
  std::optional<QList<QByteArray>> FetchSignatures(const QString& url);
  // The configured root, or the newer one kept in the state folder.
  std::optional<TQVRoot> StartingRoot(QString* why) const;
  // Takes the next roots beside the control file at url until the first missing one; refuses
  // the release (and returns false) at a root that does not count.
  bool WalkRootChain(const QString& url, TQVRoot& root);
  QStringList FTrustedKeys;
  QString FTrustRootFile;
  QString FReleaseChannel;
  int FTrustRootVersion = 0;
  bool FScheduledCheck = false;
  bool FCriticalUpdate = false;
  int FRolloutPercent = 100;
  int FRolloutNumber = -1;
  QStringList FMirrors;
  QString FServedByMirror;
  // The folder of the control file's address, which package addresses on a mirror replace.
  QString FPrimaryBase;
  // Copies of verified bytes with the validators they came with, kept in the state folder for
  // the conditional requests of the next check (see TQVFetchOptions::KeptCopy).
  TQVFetchOptions KeptFetchOptions(const QString& name, qint64 maxBytes) const;
  void KeepVerifiedCopy(const QString& name, const QByteArray& bytes, const QString& etag,
                        const QString& lastModified) const;
  void DropKeptCopies(const QString& name) const;
  bool FSignatureNotModified = false;
  bool FRefetchingWhole = false;
  // The signature files fetched for the control file, kept once it is accepted.
  struct TQVFetchedSignature {
    QString Name;
    QByteArray Bytes;
    QString ETag;
    QString LastModified;
    bool NotModified = false;
  };
  std::vector<TQVFetchedSignature> FFetchedSignatures;
  // The address of a file on mirror `base`: what follows the control file's folder in url,
  // else its file name, after base.
  QString MirrorAddress(const QString& url, const QString& base) const;
  // Whether the last failure is one that another mirror may not have.
  bool MirrorMayHelp() const;
  QString FReleaseStateFolder;
  QStringList FTargetRoots;
  bool FReleaseVerified = false;
  QString FReleaseKeyId;
  qint64 FLastAcceptedSignatureTime = 0;
  // While FetchEntry fetches a file whose SHA-256 will be checked, the fetch hashes the bytes as
  // it writes them and keeps the hash here under the placed file's path, with the file's
  // identity once in place; DownloadMatchesRelease reads the file again only when it changed
  // since (a download handler that rewrote it).
  struct TQVFetchedHash {
    platform::FileIdentity Identity;
    QString Sha256;
  };
  bool FHashFetches = false;
  std::map<QString, TQVFetchedHash> FFetchedHashes;
  void NoteFetchedHash(const QString& path, const QString& sha256);

  // The platform objects behind FHint and FHintConnect.
  std::shared_ptr<TQVTransport> FTransport;

  // The steps of a network fetch (URLGetFile).
  struct TQVFetch {
    QString url;     // as the caller gave it
    QString target;  // the file it goes to
    std::unique_ptr<platform::Request> request;
    qint64 size = 0;    // the whole file's announced length; 0 when unknown
    qint64 total = 0;   // bytes in the temporary file
    QString validator;  // the ETag, else Last-Modified, that guards a resumed request
    bool anyData = false;
    std::optional<platform::Sha256> hash;  // of the bytes in the temporary file, when wanted
    TQVFetchOptions options;
    qint64 bound = 0;          // the most bytes the file may have; 0: no bound
    qint64 attemptBytes = 0;   // bytes received by the current attempt
    bool restarted = false;    // a 416 made the fetch start again from the first byte
    bool notModified = false;  // answered 304: the kept copy stands for the body
    // What broke the last attempt (a time-out, a reset...); None when nothing broke it.
    TQVFailureKind brokenBy = TQVFailureKind::None;
  };
  enum class TQVReadEnd { Complete, Short, Broken, Cancelled, TooLarge };
  // Whether a fetch that ended this way is tried again: a reset or a short body after some
  // progress; never a time-out, a cancel or a refusal.
  bool WorthRetrying(TQVReadEnd end, const TQVFetch& fetch) const;
  // Refuses the fetch for sending (or announcing) more than its bound.
  void RefuseTooLarge(const TQVFetch& fetch);
  // The request's validators become the last fetch's.
  void NoteValidators(const platform::Request& request);
  // A 304's stand-in for the body: the kept copy into the temporary file.
  TQVReadEnd CopyKeptIntoTemp(TQVFetch& fetch, platform::TempFile& temp);
  // A 429 or 503 that says when to come back (Retry-After): recorded as ServerBusy with that
  // time, which is also kept in the state folder; false for any other answer.
  bool NoteServerBusy(const platform::Request& request, const QString& url);
  TQVFetchOptions FNextFetch;
  QString FLastFetchETag;
  QString FLastFetchLastModified;
  bool FLastFetchNotModified = false;
  bool CopyFromFolder(const QString& URL, const QString& tgt, bool uncompress);
  // Opens the request (reports 916, or 976 and 917); false when there is none.
  bool OpenFetch(void* hfile, TQVFetch& fetch, const QString& URL);
  std::unique_ptr<platform::Request> OpenHttpRequest(const QString& url, const QStringList& extra,
                                                     bool cacheable = false);
  std::unique_ptr<platform::Request> OpenFtpRequest(const QString& name, qint64& size);
  // Throws EQVInOutError with the plain sentence when the file cannot be made.
  platform::TempFile CreateFetchTempFile();
  // Removes the temporary file and throws EQVInOutError with the plain sentence.
  [[noreturn]] void ThrowTempFileFailure(platform::TempFile& temp, qint64 bytesMissing);
  // Appends blocks of the body to the temporary file until the body ends, breaks or is
  // cancelled; progress after every block.
  TQVReadEnd ReadIntoTemp(TQVFetch& fetch, platform::TempFile& temp);
  // The growing pause before attempt + 1; false when cancelled during it.
  bool PauseBeforeRetry(int attempt);
  // Asks for the rest of a broken fetch (Range guarded by If-Range), or for the whole file
  // when that cannot be had; false when the request failed.
  bool ResumeFetch(TQVFetch& fetch, platform::TempFile& temp);
  static QString ValidatorOf(const platform::Request& request);
  void UnpackFetchedFile(const QString& target, const QString& tgt);
  // The check of a complete download before it replaces its target (the announced length is
  // checked before this); true by default. The place for the release's hash of the file.
  virtual bool CheckFetchedFile(const QString& URL, const QString& path, qint64 length);

  // Handles pending window events (on the GUI thread, at most every kEventPollMs) and answers
  // whether the run is cancelled; the transport's wait hook.
  bool PollWhileWaiting();
  static constexpr int kEventPollMs = 15;
  std::chrono::steady_clock::time_point FLastEventPoll;

  // Records the failure a user is told about (a refusal of the release stays).
  void NoteFailure(TQVFailureKind kind, const QString& subject, int technicalCode = 0,
                   const QString& technicalText = QString());
  void NoteFailure(const TQVFailure& failure);
  // A new control file is read: the refusal of the one before goes (other failures stay).
  void ForgetRefusal();
  // Records the calling thread's last internet failure, for the host of URL.
  void NoteInternetFailure(const QString& URL);
  TQVFailure FLastFailure;
  // FLastFailure came from an error report, not from NoteFailure: a later report replaces it.
  bool FLastFailureReported = false;
  int FRetryPauseMs = 1000;
  int FLowSpeedBytesPerSecond = 0;
  int FLowSpeedWindowMs = 0;

  // The completion handler of a threaded run, on the engine's thread.
  void DoThreadDone();
  // The download progress window (FProgressForm), shown through QVDialogs(). Free removes it
  // when ShowDownloadProgress is set and it exists.
  void CreateProgressForm();
  void FreeProgressForm();
  // Shown around each download of the pipeline while the window exists.
  void ShowProgressForm();
  void HideProgressForm();
  // The port DoPostUpdateInfo posts to. Always 80 in the program; a test engine may point it
  // at its own server.
  static constexpr int kPostPort = 80;
  int FPostPort = kPostPort;

  // Fields, in order. Comments give the property that exposes a field when its name differs.
  bool FForceUpdate = false;
  void* FHint = nullptr;         // internet session
  void* FHintConnect = nullptr;  // handle downloads go through
  bool FDialed = false;
  bool FSaveUpdate = false;
  QString FControlFileName;
  // The parsed local copy of the control file and the bytes it was parsed from (QVControlFile.cpp).
  struct TControlFileCache;
  static std::shared_ptr<TControlFileCache> MakeControlFileCache();
  std::shared_ptr<TControlFileCache> FControlFileCache = MakeControlFileCache();
  // Reads the application section of the accepted control file and checks its signature value:
  // 0, or 5 on a mismatch.
  int ReadApplicationSection();
  QString FFTPDirectory;
  bool FFTPPassive = false;
  QString FHost;
  QString FPassword;
  QString FSignature;
  bool FSignatureCheck = false;
  bool FExtractCAB = false;
  bool FApplyPatch = false;
  int FPort = 21;
  QString FProxy;
  QString FAppFolder;
  QString FProxyUserID;
  QString FProxyPassword;
  TQVUpdateConnect FUpdateConnect = wucNoConnect;
  TQVUpdateType FUpdateType = httpUpdate;
  TQVUpdateUpdate FUpdateUpdate = wuuPromptOnce;
  QString FURL;
  bool FHideURLInLogFile = false;
  QString FUserID;
  QString FDateFormat;
  QString FTimeFormat;
  QChar FDateSeparator;
  QChar FTimeSeparator;
  TPostUpdateInfo* FPostUpdateInfo = nullptr;
  TLastURLEntry* FLastURLEntry = nullptr;
  TQVUpdateFileProgress FWebUpdateFileProgress;
  TQVUpdateFileDownloaded FWebUpdateFileDownloaded;
  TQVUpdateFileVersionCheck FWebUpdateFileVersionCheck;
  TQVUpdateProgress FWebUpdateProgress;
  TQVUpdateProgressCancel FWebUpdateProgressCancel;
  TQVUpdateStatus FWebUpdateStatus;
  bool FStatusFailuresOnly = false;
  TQVUpdateThreadDone FThreadUpdateDone;
  TQVUpdateRestart FAppRestart;
  TQVUpdateEvent FAppDoClose;
  TQVUpdateCustomValidate FCustomValidate;
  TQVUpdateCustomProcess FCustomProcess;
  TQVUpdateProcessPostResult FProcessPostResult;
  TQVUpdateBeforePost FBeforePost;
  TQVUpdateFileList FFileNameList;
  bool FThreaded = false;
  QString FAppName;
  QString FAppParam;
  QString FAppComps;
  bool FAppCompsIncluded = false;
  QStringList FAppCompsDownloaded;
  bool FRestarterStarted = false;
  bool FAppClose = false;
  bool FSilentRestart = false;
  TQVUpdateConvertPrefix FConvertPrefix;
  TQVUpdateSetParams FSetAppParams;
  bool FFTPDirSet = false;
  TQVUpdateTextDownloaded FOnDownloadedWhatsNew;
  TQVUpdateTextDownloaded FOnDownloadedEULA;
  TQVUpdateBeforeDownload FOnBeforeFileDownload;
  bool FUseCRC32 = false;
  bool FUseWinTempDir = true;
  QPointer<TQVUpdateUtility> FUtility;
  TQVUpdateFileNameFromURL FOnFileNameFromURL;
  QString FTempDirectory;
  bool FKeepAlive = false;
  bool FExistingConnection = false;
  QString FLocalFileDateCheck;
  TDateTime FNewVersionDate;
  TDateTime FCurVersionDate;
  QString FCurVersionInfo;
  QString FNewVersionInfo;
  TFileList* FFileList = nullptr;
  QString FUpdateDescription;
  bool FLogging = false;
  std::atomic<bool> FCancelled = false;  // Cancel may come from another thread
  TQVUpdateVersionCheck FVersionCheck = vcUpdateOnly;
  TNotifyEvent FOnSuccess;
  bool FInProgress = false;
  bool FKeepIntermediateFiles = false;
  QString FAgent;
  QString FLanguageID;
  QString fNewOverallBuild;
  QString fLocalOverallBuild;
  QString FLogFileName;
  int FTimeOut = 0;
  int FReceiveTimeOut = 0;
  TQVUpdateAuthentication FAuthenticate = waNever;
  bool FAutoRestart = true;
  QObject* FProgressForm = nullptr;  // download progress window while it exists
  bool FShowDownloadProgress = false;
  TQVUpdateCertCheck FCertCheck = ccEnable;
  TQVUpdateSetParams FSetAppParamsAfter;
  TQVUpdateSetParams FSetAppParamsBefore;
  TDownloadGate FDownloadGate;
  platform::Transaction* FTransaction = nullptr;
  TQVEntryTarget FEntryTarget;
  TDeltaOutcome FDeltaOutcome;
};
