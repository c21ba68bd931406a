// Internal to the engine: the platform objects behind the engine's internet handles, and the
// error that a failing temporary file raises out of a network fetch.
#pragma once

#include <memory>
#include <stdexcept>

#include "engine/QVFailure.h"
#include "platform/internet.h"

// The handles FHint and FHintConnect point into this; the engine hands out no other handles,
// and URLGetFile accepts only these.
struct TQVTransport {
  std::unique_ptr<platform::Session> session;
  std::unique_ptr<platform::FtpConnection> ftp;
};

// The temporary file of a network fetch could not be created, written or closed. It leaves
// URLGetFile without a report and reaches the caller of the update run.
class EQVInOutError : public EQVFailure {
 public:
  using EQVFailure::EQVFailure;
};

// "Authorization: Basic ..." for the account: each character gives its low 8 bits.
QString QVBasicAuthorizationHeader(const QString& user, const QString& password);
