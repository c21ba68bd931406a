/*
 * Fills failure values and builds the exception that carries them; Because starts from Described
 * and adds the cause's code, and the constructor that takes a kind and a message delegates to the
 * one that takes a finished failure.
 */
#include "platform/failure.h"

#include <cerrno>

TQVFailure TQVFailure::Described(TQVFailureKind kind, const QString& text) {
  TQVFailure f;
  f.Kind = kind;
  f.Subject = text;
  f.TechnicalText = text;
  return f;
}

TQVFailure TQVFailure::Because(TQVFailureKind kind, const TQVFailure& cause) {
  // Only the cause's text and code are taken over; its own kind, subject and numbers are dropped.
  TQVFailure f = Described(kind, cause.TechnicalText);
  f.TechnicalCode = cause.TechnicalCode;
  return f;
}

TQVFailureKind QVFailureKindOfErrno(int err) {
  if (err == ENOSPC || err == EDQUOT) return TQVFailureKind::DiskFull;
  if (err == EACCES || err == EPERM || err == EROFS) return TQVFailureKind::FolderNotWritable;
  return TQVFailureKind::Other;
}

EQVFailure::EQVFailure(TQVFailure failure, const QString& message)
    : std::runtime_error(message.toStdString()), FFailure(std::move(failure)) {}

EQVFailure::EQVFailure(TQVFailureKind kind, const QString& message)
    : EQVFailure(TQVFailure::Described(kind, message), message) {}

// Subject stays empty here, unlike with Described; the message is found in TechnicalText and
// what().
EQVFailure::EQVFailure(const QString& message) : std::runtime_error(message.toStdString()) {
  FFailure.Kind = TQVFailureKind::Other;
  FFailure.TechnicalText = message;
}
