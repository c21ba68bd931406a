// The status codes of the engine's reports with the status and error codes that travel with
// them, and the message templates looked up by code.
#pragma once

#include <QString>

// One kind of report: its message code and the status and error codes every report of that
// kind passes. kVaries marks a value that the report computes (the HTTP status, the platform
// error code).
struct TQVReportKind {
  int Code;
  int StatusCode;
  int ErrCode;
};

namespace qvr {
inline constexpr int kVaries = -1;

inline constexpr TQVReportKind Exec{18, 18, 0};
inline constexpr TQVReportKind LengthMismatch{908, 20, 10};
inline constexpr TQVReportKind CopyOntoItself{912, 10, 3};
inline constexpr TQVReportKind CopySourceOpenFailed{913, 2, 1};
inline constexpr TQVReportKind CopySourceSizeFailed{914, 10, 2};
inline constexpr TQVReportKind FetchBegins{915, 3, 0};
inline constexpr TQVReportKind HttpStatus{916, 6, kVaries};
inline constexpr TQVReportKind URLOpenFailed{917, 2, 1};
inline constexpr TQVReportKind Connecting{918, 3, 0};
inline constexpr TQVReportKind DialPrompt{919, 3, 0};
inline constexpr TQVReportKind DialSilent{920, 3, 0};
inline constexpr TQVReportKind SessionOpening{921, 3, 0};
inline constexpr TQVReportKind SessionOpenFailed{922, 1, 0};
inline constexpr TQVReportKind FTPConnecting{923, 3, 0};
inline constexpr TQVReportKind ControlFileFailed{925, 2, 0};
inline constexpr TQVReportKind ControlFileFetched{926, 3, 0};
inline constexpr TQVReportKind SignatureMismatch{927, 11, 4};
inline constexpr TQVReportKind DateCheck{928, 3, 0};
inline constexpr TQVReportKind NewerVersion{929, 5, 0};
inline constexpr TQVReportKind NoNewerVersion{930, 4, 0};
inline constexpr TQVReportKind EntryRemoved{930, 0, 0};
inline constexpr TQVReportKind NewerBuild{931, 5, 0};
inline constexpr TQVReportKind CompareChecksums{931, 3, 0};
inline constexpr TQVReportKind CompareSizes{932, 3, 0};
inline constexpr TQVReportKind CompareVersions{933, 3, 0};
inline constexpr TQVReportKind ShowMessage{934, 3, 0};
inline constexpr TQVReportKind ShowHTML{935, 7, 0};
inline constexpr TQVReportKind AskQuestion{936, 3, 0};
inline constexpr TQVReportKind WhatsNewFetch{937, 12, 0};
inline constexpr TQVReportKind WhatsNewCancelled{938, 14, 0};
inline constexpr TQVReportKind EULAFetch{939, 13, 0};
inline constexpr TQVReportKind NewControlURL{941, 3, 0};
inline constexpr TQVReportKind OpenWebPage{942, 3, 0};
inline constexpr TQVReportKind ReadingFileList{943, 3, 0};
inline constexpr TQVReportKind FileCompared{944, 3, 0};
inline constexpr TQVReportKind EntryDownloadFailed{946, 2, 9};
inline constexpr TQVReportKind CabinetFailed{947, 8, 0};
inline constexpr TQVReportKind AfterActionsDone{948, 3, 0};
inline constexpr TQVReportKind SessionClosed{949, 3, 0};
inline constexpr TQVReportKind PostServerUnreachable{951, 16, 5};
inline constexpr TQVReportKind PostRequestFailed{952, 17, 5};
inline constexpr TQVReportKind DialFailed{953, 3, 0};
inline constexpr TQVReportKind FTPClosed{954, 3, 0};
inline constexpr TQVReportKind HungUp{955, 3, 0};
inline constexpr TQVReportKind RestartFailed{957, 1, 15};
inline constexpr TQVReportKind RestarterStarted{958, 0, 0};
inline constexpr TQVReportKind RestartBegins{959, 0, 0};
inline constexpr TQVReportKind ThreadDone{960, 0, 0};
inline constexpr TQVReportKind RestartAfterThread{961, 0, 0};
inline constexpr TQVReportKind AppComponent{962, 0, 0};
inline constexpr TQVReportKind RunVersion{963, 0, 0};
inline constexpr TQVReportKind CancelAsked{964, 0, 0};
inline constexpr TQVReportKind LocalCabinet{965, 3, 0};
inline constexpr TQVReportKind RunKind{968, 0, 0};
inline constexpr TQVReportKind EntryExamined{971, 0, 0};
inline constexpr TQVReportKind DeleteTargetFailed{972, 19, 6};
inline constexpr TQVReportKind MoveFailed{973, 19, 7};
inline constexpr TQVReportKind FTPFolder{974, 3, 0};
inline constexpr TQVReportKind FTPFolderFailed{975, 3, 8};
inline constexpr TQVReportKind PlatformError{976, 1, kVaries};
// Trusted releases: a refused control file, package or target folder names why in its text.
inline constexpr TQVReportKind ReleaseRefused{980, 11, 12};
inline constexpr TQVReportKind ReleaseVerified{981, 3, 0};
inline constexpr TQVReportKind ReleaseUnsigned{982, 3, 0};
inline constexpr TQVReportKind PackageRefused{983, 11, 13};
inline constexpr TQVReportKind TargetRefused{984, 11, 14};
inline constexpr TQVReportKind ActionIgnored{985, 3, 0};
inline constexpr TQVReportKind DownloadsRefused{986, 2, 12};
// The roots of trust and the state of trusted releases.
inline constexpr TQVReportKind TrustStateNotKept{990, 11, 15};
inline constexpr TQVReportKind RootAccepted{991, 3, 0};
// A phased rollout that does not offer the build to this installation yet.
inline constexpr TQVReportKind RolloutHeldBack{992, 4, 0};
// Transfers from many servers: a file larger than its bound, a retry of a broken download
// ("retrying (2 of 3)"), a 304 answered from the kept copy, a server that asks to come back
// later (Retry-After; the error is the HTTP status), a mirror tried, the server that served.
inline constexpr TQVReportKind FetchTooLarge{1010, 20, 15};
inline constexpr TQVReportKind Retrying{1011, 3, 16};
inline constexpr TQVReportKind NotModified{1012, 3, 0};
inline constexpr TQVReportKind RetryAfter{1013, 6, kVaries};
inline constexpr TQVReportKind MirrorTried{1014, 3, 0};
inline constexpr TQVReportKind ServedBy{1015, 3, 0};
// Deltas: a file rebuilt (what it saved), and a delta that failed (the package is fetched).
inline constexpr TQVReportKind DeltaRebuilt{987, 3, 0};
inline constexpr TQVReportKind DeltaFailed{988, 3, 0};

// Texts taken from the same template table that are not reports.
inline constexpr int kAskEachFile = 909;
inline constexpr int kAskOnce = 910;
inline constexpr int kAskRestart = 911;
inline constexpr int kProgressLabel = 977;
inline constexpr int kProgressCaption = 978;
}  // namespace qvr

// The template of a code, with at most one "%s"; empty for a code without a template.
QString QVMessageTemplate(int Code);
// The template of Code with Text put in at its "%s". Where Text is empty, a ": %s" at the end
// goes with it, so that no sentence ends in ": ". The status code tells apart two reports of one
// code: 931 with status 3 is the checksum comparison, not a newer build.
QString QVFormatMessage(int Code, const QString& Text, int StatusCode = qvr::kVaries);
