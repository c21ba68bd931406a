// What went wrong, as one value from the system call that failed up to the outcome the user
// is shown: the kind of failure (what it means for the user), what it names, and the platform's
// own code and text for the log. Every layer passes failures on in this type: the platform's
// calls leave theirs as the thread's last failure (platform/system.h), the update transaction
// keeps the one that stopped it, the engine notes the one of its last operation, and code that
// cannot return a value throws EQVFailure, which carries it.
#pragma once

#include <QString>

#include <stdexcept>

enum class TQVFailureKind {
  None,
  Cancelled,
  BadAddress,
  NameLookup,
  NoNetwork,
  ConnectionRefused,
  TimedOut,
  ConnectionBroken,  // reset, or the body ended before its announced length
  TlsFailed,
  CertificateUntrusted,
  CertificateExpired,
  CertificateWrongHost,
  ProxyAccount,      // the proxy needs an account (407)
  ProxyUnreachable,  // the proxy could not be reached; Subject names it
  WrongAccount,      // the server refused the account (401, FTP login)
  ReleaseMissing,    // 404, 410, or no such file on the FTP server
  ServerFault,       // 5xx
  ServerBusy,        // 429 or 503 with Retry-After: RetryAt says when to try again
  HttpStatus,        // any other status of 300 or above
  DiskFull,
  FolderNotWritable,
  DamagedPackage,
  TooLarge,  // the server sent (or announced) more than the file may have; Bound says how much
  // Failures that carry their own sentence in Subject (QVFailureText gives it as it stands):
  ReleaseRefused,    // the release or a package was refused (signature, hash, folders)
  SettingsUnusable,  // the server settings or the settings-and-data folder
  Busy,              // another update of this installation is running
  ExtractionFailed,  // a package could not be unpacked or its files not staged
  NotInstalled,      // the commit failed; the installation is as it was
  Other,
};

struct TQVFailure {
  TQVFailureKind Kind = TQVFailureKind::None;
  QString Subject;          // the host, folder or file the sentence names, when it names one
  int HttpStatus = 0;       // ServerFault and HttpStatus
  qint64 BytesMissing = 0;  // DiskFull; 0 when unknown
  qint64 Bound = 0;         // TooLarge: the most bytes the file may have
  qint64 RetryAt = 0;       // ServerBusy: unix seconds before which no check should ask again
  int TechnicalCode = 0;    // the platform's or the protocol's code, for the log
  QString TechnicalText;    // the platform's text, for the log

  bool IsFailure() const { return Kind != TQVFailureKind::None; }

  // A failure of a kind that carries its own sentence (text, also kept for the log).
  static TQVFailure Described(TQVFailureKind kind, const QString& text);
  // A failure of such a kind that a failed call caused: its text is the sentence, its code
  // stays for the log.
  static TQVFailure Because(TQVFailureKind kind, const TQVFailure& cause);
};

// The failure an errno value of a file operation stands for (ENOSPC/EDQUOT: DiskFull; EACCES,
// EPERM, EROFS: FolderNotWritable; else Other).
TQVFailureKind QVFailureKindOfErrno(int err);

// An exception that carries its failure; what() is the sentence for the user.
class EQVFailure : public std::runtime_error {
 public:
  EQVFailure(TQVFailure failure, const QString& message);
  // A failure of a kind that carries its own sentence: message.
  EQVFailure(TQVFailureKind kind, const QString& message);
  // A failure of no particular kind (Other), told by message.
  explicit EQVFailure(const QString& message);
  const TQVFailure& Failure() const noexcept { return FFailure; }

 private:
  TQVFailure FFailure;
};
