// What went wrong, in words a user can act on: the kinds of failure a user can meet, the one
// table of sentences for them, and the mapping from the platform's own classification.
//
// The sentences are short clauses without a final stop ("the server refused the account name
// or password"), so that the window can put them after its own status text ("failed to
// connect: ..."); QVFailureMessage makes a whole sentence of one for an error box. They are
// translated at run time (context "QVFailure"). The technical code and text of a failure stay
// in the reports and the log.
#pragma once

#include <QString>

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
};

// The sentence for a failure (empty for None); Subject for the kinds that carry their own.
QString QVFailureText(const TQVFailure& failure);
// The sentence made whole for an error box: first letter upper-case, a final stop.
QString QVFailureMessage(const TQVFailure& failure);

// A byte count as a bound is written: "4 KiB", "16 MiB", else in bytes.
QString QVByteBoundText(qint64 bytes);

// The failure an HTTP status of 300 or above stands for.
TQVFailureKind QVFailureKindOfStatus(int status);
// The failure an errno value of a file operation stands for (ENOSPC/EDQUOT: DiskFull; EACCES,
// EPERM, EROFS: FolderNotWritable; else Other).
TQVFailureKind QVFailureKindOfErrno(int err);
