// Operating-system services used by the engine and the front end: the program's own file, the
// user's folders, the private temporary folder and the calling thread's last failure.
#pragma once

#include <QString>
#include <optional>

#include "platform/failure.h"

namespace platform {

// Absolute path of the running program's file.
QString executablePath();
// Folder of the running program's file, ending in "/".
QString executableDir();

// The per-user, private temporary folder: $TMPDIR when set, else /tmp/qvupdate-<uid>, created
// with mode 0700. A folder of that name owned by another user, or one that is not a folder, is
// refused: the result is empty and the last failure says why. The result never ends in "/"
// unless it is "/" itself.
QString systemTempFolder();
// The private folder "qvupdate-<uid>" below base, made and checked as above.
QString privateTempFolder(const QString& base);
// Gives the running installation a temporary folder of its own: from then on systemTempFolder()
// is the private folder of that bare name below the per-user folder above (made and checked the
// same way), so that two installations of one user never share the engine's working folder,
// its downloads or the scratch folder below it. An empty name goes back to the per-user folder.
// Call it before other threads start (the program's main does, for its own installation).
void setInstallationTempFolder(const QString& name);

// The user's documents folder (XDG), or none when it cannot be told.
std::optional<QString> documentsFolder();
// The user's data folder ($XDG_DATA_HOME, by default ~/.local/share).
QString userDataFolder();
// The first folder of $XDG_DATA_DIRS (by default /usr/local/share).
QString commonDataFolder();

// The value of an environment variable; empty when it is not set.
QString environmentVariable(const char* name);

// True when standard output (or standard error) is a terminal.
bool standardOutputIsTerminal();
bool standardErrorIsTerminal();

// The calling thread's last failure. Every platform call that fails sets it: its kind (from
// errno where the call gives one), its code (errno, or the library's own) and its text; callers
// that pass it on read it right after the failing call.
TQVFailure lastFailure();
void setLastFailure(TQVFailure failure);
// Sets the last failure from an errno value and a text; the kind follows the errno value.
void setLastError(int code, const QString& text);
// Sets the last failure from errno and strerror.
void setLastErrorFromErrno(int err);
void clearLastError();

}  // namespace platform
