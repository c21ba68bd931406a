// The table of plain sentences for the failures a user can meet. Each is written out in a
// QCoreApplication::translate call of the context "QVFailure", where lupdate finds it.
#include "engine/QVFailure.h"

#include "engine/QVTransport.h"

#include <QCoreApplication>
#include <QDateTime>

namespace {

// Rounds up to whole units of 1048576 bytes, so the user is not told to free less than is missing:
// 1 byte gives 1, 1048576 gives 1 and 1048577 gives 2. Adding kMiB - 1 before the integer division
// does the rounding, and it relies on a count that is not negative; QVFailureText calls it only
// for counts above zero.
QString Megabytes(qint64 bytes) {
  constexpr qint64 kMiB = qint64{1024} * 1024;
  return QString::number((bytes + kMiB - 1) / kMiB);
}

}  // namespace

// Picks the largest unit that divides the count exactly, so a bound is not shown rounded: 16777216
// gives "16 MiB", 1536000 gives "1500 KiB", and 1536 stays in bytes because 512 is left over.
QString QVByteBoundText(qint64 bytes) {
  constexpr qint64 kKiB = 1024;
  // This test has to come before the KiB one: a whole number of MiB is also a whole number of KiB,
  // so 1048576 would otherwise read "1024 KiB".
  if (bytes >= kKiB * kKiB && bytes % (kKiB * kKiB) == 0)
    return QStringLiteral("%1 MiB").arg(bytes / (kKiB * kKiB));
  if (bytes >= kKiB && bytes % kKiB == 0) return QStringLiteral("%1 KiB").arg(bytes / kKiB);
  // The count goes in as the last argument of translate, which fills %n itself and lets a loaded
  // translation choose its plural form; no arg call follows. Zero also ends here.
  return QCoreApplication::translate("QVFailure", "%n byte(s)", nullptr, static_cast<int>(bytes));
}

// Each case returns its own sentence, and whatever leaves the switch gets the general one at the
// end. The switch has no default label, so a compiler that checks enum switches can point out a
// newly added kind without a case. The caller must have filled the fields that its kind uses,
// since Subject, HttpStatus, RetryAt and Bound go into the text unchecked.
QString QVFailureText(const TQVFailure& f) {
  const QString& s = f.Subject;
  switch (f.Kind) {
    case TQVFailureKind::None:
      return QString();
    case TQVFailureKind::Cancelled:
      return QCoreApplication::translate("QVFailure", "stopped by the user");
    case TQVFailureKind::BadAddress:
      return QCoreApplication::translate(
                 "QVFailure",
                 "the server address %1 cannot be used: check the address in the settings")
          .arg(s);
    case TQVFailureKind::NameLookup:
      return QCoreApplication::translate(
                 "QVFailure",
                 "the server name %1 was not found: check the server address and that this "
                 "computer is connected to the network")
          .arg(s);
    case TQVFailureKind::NoNetwork:
      return QCoreApplication::translate(
          "QVFailure",
          "there is no network connection: connect this computer to the network and try "
          "again");
    case TQVFailureKind::ConnectionRefused:
      return QCoreApplication::translate(
                 "QVFailure",
                 "the server %1 refused the connection: it may be down or the port may be wrong; "
                 "try again later")
          .arg(s);
    case TQVFailureKind::TimedOut:
      return QCoreApplication::translate(
                 "QVFailure",
                 "the server %1 did not answer in time: check the network connection and try "
                 "again later")
          .arg(s);
    case TQVFailureKind::ConnectionBroken:
      return QCoreApplication::translate(
                 "QVFailure",
                 "the connection to %1 broke off before the download was complete: try again")
          .arg(s);
    case TQVFailureKind::TlsFailed:
      return QCoreApplication::translate(
                 "QVFailure",
                 "a secure connection to %1 could not be set up: try again later or tell the "
                 "server's administrator")
          .arg(s);
    case TQVFailureKind::CertificateUntrusted:
      return QCoreApplication::translate(
                 "QVFailure",
                 "the certificate of %1 is not trusted: the connection may not be safe; tell the "
                 "server's administrator")
          .arg(s);
    case TQVFailureKind::CertificateExpired:
      return QCoreApplication::translate(
                 "QVFailure",
                 "the certificate of %1 has expired or is not valid yet: check this computer's "
                 "date and time, or tell the server's administrator")
          .arg(s);
    case TQVFailureKind::CertificateWrongHost:
      return QCoreApplication::translate(
                 "QVFailure",
                 "the certificate of %1 was made for another server: check the server address")
          .arg(s);
    case TQVFailureKind::ProxyAccount:
      return QCoreApplication::translate(
          "QVFailure",
          "the proxy server needs an account name and password: set the proxy account "
          "in the settings");
    case TQVFailureKind::ProxyUnreachable:
      return QCoreApplication::translate(
                 "QVFailure",
                 "the proxy server %1 cannot be reached: check the proxy settings or ask the "
                 "network's administrator")
          .arg(s);
    case TQVFailureKind::ServerBusy:
      // RetryAt counts seconds since 1970 in UTC; fromSecsSinceEpoch without a time zone turns it
      // into local time, so the user can compare it with the computer's clock. The arg call with
      // two strings fills both places in one pass, so a "%2" inside Subject stays plain text.
      return QCoreApplication::translate("QVFailure", "the server %1 is busy: try again after %2")
          .arg(s, QDateTime::fromSecsSinceEpoch(f.RetryAt).toString(
                      QStringLiteral("yyyy-MM-dd hh:mm")));
    case TQVFailureKind::TooLarge:
      // Bound goes through QVByteBoundText, so a limit of 4096 reads "4 KiB". Megabytes would
      // round it up to 1 and name a larger limit than the one applied.
      return QCoreApplication::translate(
                 "QVFailure",
                 "the server sent more for %1 than the %2 it may have: it was refused and nothing "
                 "of it was kept; tell the publisher")
          .arg(s, QVByteBoundText(f.Bound));
    case TQVFailureKind::WrongAccount:
      return QCoreApplication::translate("QVFailure",
                                         "the server refused the account name or password");
    case TQVFailureKind::ReleaseMissing:
      return QCoreApplication::translate(
                 "QVFailure",
                 "the release is missing on the server (%1 was not found): try again later or "
                 "tell the publisher")
          .arg(s);
    case TQVFailureKind::ServerFault:
      return QCoreApplication::translate("QVFailure",
                                         "the server had a fault (status %1): try again later")
          .arg(f.HttpStatus);
    case TQVFailureKind::HttpStatus:
      return QCoreApplication::translate("QVFailure",
                                         "the server did not deliver the file (status %1)")
          .arg(f.HttpStatus);
    case TQVFailureKind::DiskFull:
      // Zero means the shortfall is unknown, so the sentence with an amount is used only for a
      // positive count; otherwise the user would read that 0 MB more are needed.
      if (f.BytesMissing > 0)
        return QCoreApplication::translate(
                   "QVFailure",
                   "there is not enough free space in %1: %2 MB more are needed; free some space "
                   "and try again")
            .arg(s, Megabytes(f.BytesMissing));
      return QCoreApplication::translate(
                 "QVFailure", "there is not enough free space in %1: free some space and try again")
          .arg(s);
    case TQVFailureKind::FolderNotWritable:
      return QCoreApplication::translate(
                 "QVFailure",
                 "the folder %1 cannot be written to: check its permissions or choose another "
                 "folder")
          .arg(s);
    case TQVFailureKind::DamagedPackage:
      return QCoreApplication::translate(
                 "QVFailure", "the downloaded package %1 is damaged: try the update again")
          .arg(s);
    // These kinds share one return because Subject already holds the whole clause, in the user's
    // language or not, as the caller wrote it. An empty Subject therefore gives an empty text,
    // just as None does.
    case TQVFailureKind::ReleaseRefused:
    case TQVFailureKind::SettingsUnusable:
    case TQVFailureKind::Busy:
    case TQVFailureKind::ExtractionFailed:
    case TQVFailureKind::NotInstalled:
      return s;
    // Leaves the switch for the general sentence below, as a value outside the enumerators would.
    case TQVFailureKind::Other:
      break;
  }
  return QCoreApplication::translate("QVFailure",
                                     "an unexpected error occurred (the details are in the log)");
}

// Builds on QVFailureText: "stopped by the user" becomes "Stopped by the user." The stop is added
// without looking at the last character, so a Subject that serves as the sentence should come
// without one.
QString QVFailureMessage(const TQVFailure& failure) {
  QString text = QVFailureText(failure);
  // None gives an empty text, and text[0] on an empty string would be out of range; returning here
  // also avoids a message that is just a stop.
  if (text.isEmpty()) return text;
  text[0] = text[0].toUpper();
  return text + QLatin1Char('.');
}

// Exact codes are tested first, then the 5xx range, and the rest is HttpStatus: 410 gives
// ReleaseMissing, 502 gives ServerFault, 302 gives HttpStatus. It does not return None, so even
// 200 would count as a failure; call it only for a status already known to be one. ServerBusy is
// not chosen here either: 429 gives HttpStatus and 503 gives ServerFault, so a caller that has a
// retry time must set that kind itself.
TQVFailureKind QVFailureKindOfStatus(int status) {
  if (status == 401) return TQVFailureKind::WrongAccount;
  if (status == 407) return TQVFailureKind::ProxyAccount;
  if (status == 404 || status == 410) return TQVFailureKind::ReleaseMissing;
  if (status >= 500 && status <= 599) return TQVFailureKind::ServerFault;
  return TQVFailureKind::HttpStatus;
}
