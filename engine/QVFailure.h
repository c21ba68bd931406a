// What went wrong, in words a user can act on: the one table of sentences for the kinds of
// failure (platform/failure.h) and the mapping from HTTP statuses.
//
// The sentences are short clauses without a final stop ("the server refused the account name
// or password"), so that the window can put them after its own status text ("failed to
// connect: ..."); QVFailureMessage makes a whole sentence of one for an error box. They are
// translated at run time (context "QVFailure"). The technical code and text of a failure stay
// in the reports and the log.
#pragma once

#include <QString>

#include "platform/failure.h"

// The sentence for a failure (empty for None); Subject for the kinds that carry their own.
QString QVFailureText(const TQVFailure& failure);
// The sentence made whole for an error box: first letter upper-case, a final stop.
QString QVFailureMessage(const TQVFailure& failure);

// A byte count as a bound is written: "4 KiB", "16 MiB", else in bytes.
QString QVByteBoundText(qint64 bytes);

// The failure an HTTP status of 300 or above stands for.
TQVFailureKind QVFailureKindOfStatus(int status);
