// The restarter's work, once its command line is read: wait for the updated application to end,
// put the downloaded components in place, start the application again.
#pragma once

#include <QString>

#include <optional>

#include "common/restarter_args.h"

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

// Where a component goes. A component is a bare file name ("core.dll") or a path to the file
// inside the application's folder, in either separator ("{APP}\Quorvane8.exe" as the engine
// expands it, "/opt/suite/plugins/x.dll", "plugins\x.dll" relative to the application's
// folder). The downloaded file is the bare name in the component folder.
struct ComponentPlace {
  QString fileName;  // the bare name, as downloaded
  QString target;    // the file to replace
};
// The place of component, or none with *why set when the name is unsafe (see
// isSafeComponentName for the bare name; a path with a ".." part or a drive letter) or the path
// leads outside appFolder (also through a link) or into a folder that does not exist.
std::optional<ComponentPlace> componentPlace(const QString& component, const QString& appFolder,
                                             QString* why);

// Puts source in place of target through platform::placeFile (files.h): renamed within a file
// system, else copied beside target and renamed over it, so target is replaced whole or not at
// all; an existing target keeps its permissions, a new one gets those of a new program when
// source is executable or an ".exe", else of a new data file. source is gone afterwards. False
// with *error set when target could not be written (source is then kept).
bool installComponent(const QString& source, const QString& target, QString* error);

// Runs the restart: waits for the process of the arguments to end (polling; no time limit),
// installs each component from the component folder into the application's folder (the
// folder of the application path; see componentPlace), refusing names that would leave it and
// passing over (with a log line) a component that was not downloaded, then starts the
// application detached in its folder with the parameters split by splitCommandLine. Without an
// application ("null") nothing is installed (each component is refused: there is no folder to
// put it in) and nothing is started. Returns 0 when everything went, 1 otherwise.
int run(const Arguments& args);

}  // namespace restarter
