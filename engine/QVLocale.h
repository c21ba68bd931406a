// The user's regional date and time conventions, read from the system locale.
#pragma once

#include <QChar>
#include <QString>

// The separator of the user's short date format ("/" when it has none).
QChar QVLocaleDateSeparator();
// The separator of the user's time format (":" when it has none).
QChar QVLocaleTimeSeparator();
