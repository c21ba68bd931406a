// The part of qvupdate that needs the desktop: the window and the desktop notification. It is a
// library of its own (libqvupdate_desktop.so, which links Qt Widgets, Gui and D-Bus), loaded
// only when one of them is wanted, so that --check, --update and --rollback run in a process
// of Qt Core alone: none of the windowing libraries, fonts or D-Bus are loaded for them.
//
// The program finds the library through its run path: beside the program, in the build folder
// it was built in, or in <prefix>/lib/qvupdate once installed (cmake --install).
//
// Main thread only. The library keeps its own copy of the engine and the job; nothing of this
// program's state is shared with it but the arguments of its calls.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

#include "platform/files.h"
#include "platform/system.h"
#include "platform/transaction.h"

// What the program sets of the platform layer for its installation before anything else. The
// library keeps its own copy of the platform layer and runs it again for that copy.
inline void QVSetUpInstallation() {
  // Downloads and the scratch folder of this installation stay apart from another's of the same
  // user: they live in a temporary folder of its own.
  platform::setInstallationTempFolder(platform::installationName(platform::executableDir()));
  // Its staged files carry its tag, so that its recovery leaves another's alone where they share
  // a folder (the settings-and-data folder).
  platform::setStagingTag(platform::installationTag(platform::executableDir()));
}

// How the offer of a newer build ended, as the unattended mode needs it.
enum class TQVNotifyResult {
  UpdateNow,  // the user chose "Update now"
  Later,      // the user chose "Later"
  Skip,       // the user chose "Skip this version"
  Shown,      // shown; dismissed, or let expire without an answer
  Failed,     // it could not be shown (*error says why)
  Stopped,    // stop answered true while it waited; it was withdrawn
};

// What the notification offers (TNewerBuildOffer of front_end/desktop_notification.h).
struct TQVOffer {
  QString NewBuild;
  QString InstalledBuild;
  bool Critical = false;
  QStringList WhatsNew;
};

struct TQVDesktopModule {
  // The window, with its own application object and event loop; the program's exit code.
  int (*RunWindow)(int argc, char** argv);
  // The offer of a newer build on the session bus (OfferNewerBuild of
  // front_end/desktop_notification.h): the user's answer; acting on it is the caller's.
  TQVNotifyResult (*OfferNewerBuild)(const TQVOffer& offer, int waitMs, QString* error,
                                     const std::function<bool()>& stop);
  // A notification that only tells how something ended (NotifyOutcome there).
  bool (*NotifyOutcome)(const QString& summary, const QString& body, bool urgent, QString* error);
};

// The library's file name and the one name it exports: a function returning its table.
inline constexpr char kQVDesktopModuleFile[] = "libqvupdate_desktop.so";
inline constexpr char kQVDesktopModuleEntry[] = "QVDesktopModule";
using TQVDesktopModuleEntry = const TQVDesktopModule* (*)();

// The library's table, loaded on the first call; null with *why set when it cannot be loaded.
const TQVDesktopModule* LoadDesktopModule(QString* why);
