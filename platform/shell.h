// The shell's "open" on Linux: programs are started directly, documents and web addresses go to
// the desktop's default handler. Nothing here passes through a command interpreter, and nothing
// waits for what it starts.
#pragma once

#include <QString>
#include <functional>

namespace platform {

// Opens file as the shell's "open" verb does.
// - A file with the executable bit (a path, or a bare name found on PATH when no such file is
//   in the current folder) is started directly: parameters are split into arguments by the
//   platform's quoting rules (QProcess::splitCommand: blanks separate, double quotes group),
//   and it runs in workingFolder when that is not empty, else in the current folder.
// - Anything else (a document, a folder, an address) is handed to the opener, by default the
//   desktop's handler xdg-open, with file as its one argument; parameters are not used.
// True when the program or the opener was started; false when it could not be, or when file is
// empty or xdg-open is not installed. On false, lastFailure() says why.
bool shellOpen(const QString& file, const QString& parameters, const QString& workingFolder);

// Opens a web address with the opener. Only absolute http:// and https:// addresses with a host
// are opened; anything else (file:, javascript:, a path, a relative text) is refused with false
// and nothing is started.
bool openWebAddress(const QString& url);

// The handler of documents and addresses: given the target and the working folder (possibly
// empty), starts it without waiting; true when started.
using Opener = std::function<bool(const QString& target, const QString& workingFolder)>;
// Replaces the opener for the whole process and returns the previous one; an empty Opener
// restores xdg-open. For tests and for hosts with their own document handling; not
// thread-safe with concurrent opens.
Opener setOpener(Opener opener);

}  // namespace platform
