// The restarter's work, once its command line is read: wait for the updated application to end,
// put the downloaded components in place, start the application again.
#pragma once

#include <QString>

#include "restarter/restarter_args.h"

namespace restarter {

// Appends the restarter's lines to its log file, or drops them when logging is off or the file
// cannot be written. The file is the one named by key LOGFILENAME of section CONFIG in
// WUPDATE.INI in the user's documents folder, else WUPDATE.LOG; a bare name lies in the
// documents folder, a name with a folder is taken as it stands ("\" read as "/"), as the
// engine's own log writer takes it.
class Log {
 public:
  explicit Log(bool enabled);
  void line(const QString& message) const;
  QString path() const { return path_; }

 private:
  QString path_;  // empty: no log
};

// True while the process exists and has not ended (a process that has exited but was not yet
// collected by its parent counts as ended).
bool processRunning(qint64 processId);

// Copies source to a new file beside target and renames it over target, so target is
// replaced whole or not at all; an existing target keeps its permissions, a new one gets the
// source's. Then removes source. False with *error set when target could not be written.
bool installComponent(const QString& source, const QString& target, QString* error);

// Runs the restart: waits for the process of the arguments to end (polling; no time limit),
// installs each component from the component folder into the application's folder (the
// folder of the application path, or the current folder when there is no application),
// refusing names that would leave it, then starts the application detached in its folder with
// the parameters split by splitCommandLine. Returns 0 when everything went, 1 otherwise.
int run(const Arguments& args);

}  // namespace restarter
