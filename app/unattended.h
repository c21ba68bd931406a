// The unattended mode: the window's job without a window or a display, for administrators and
// scripts. Same settings file, environment overrides, folders and engine as the window.
//
//   qvupdate --check                   prints what it found
//   qvupdate --check --notify          also shows a desktop notification when a newer build
//                                      exists (its action opens the window); none otherwise
//   qvupdate --update [--no-restart]   check, download, verify, one transaction, report; then
//                                      starts the suite unless --no-restart
//   qvupdate --check --scheduled       the timer's check: a phased rollout may hold the build
//                                      back from this installation (also with --update); it
//                                      asks nothing before the time that a busy server named
//                                      or that failed checks back off to
//   qvupdate --rollback                puts back the files the last update replaced
//   qvupdate --status [--json]         the installation's state (app/unattended_status.h)
//   qvupdate --policy                  every effective setting and where it came from
//   qvupdate --help | --version
// --installation DIR names the suite's folder (front_end/installation_config.h); --quiet prints
// nothing but errors. On a terminal, --update shows one updating line per download and
// extraction.
//
// Exit codes (TUnattendedExit). SIGINT and SIGTERM cancel a run: what was staged is removed, the
// installation stays as it was, and the exit code is 1.
#pragma once

#include <QStringList>

#include <optional>

enum TUnattendedExit {
  ueNothingToDo = 0,  // up to date, or restored (--rollback)
  ueFailed = 1,       // the check or the update failed (the installation unchanged), nothing to
                      // roll back
  ueUsage = 2,        // bad settings or usage, or no installation of the suite found
  ueForbidden = 3,    // the policy does not allow it
  ueNewerBuild = 10,  // --check: a newer build is available
  ueUpdated = 20,     // --update: the newer build is installed
};

struct TUnattendedOptions {
  enum class Mode { Check, Update, Rollback, Status, Policy, Help, Version };
  Mode mode = Mode::Help;
  bool noRestart = false;
  bool scheduled = false;
  bool notify = false;
  bool quiet = false;    // --quiet: nothing but errors
  bool json = false;     // --status --json
  QString installation;  // --installation DIR
};

// Reads the options (argv without the program's name). None when there are no options at all:
// the window is wanted. A usage error gives none and sets *error.
std::optional<TUnattendedOptions> ParseUnattendedOptions(const QStringList& arguments,
                                                         QString* error);
// The text of --help.
QString UnattendedUsage();

// Runs the mode; needs a QCoreApplication. Returns the exit code.
int RunUnattended(const TUnattendedOptions& options);
