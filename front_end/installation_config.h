// Where the updater finds the suite it updates, its server settings and the administrator's
// policy. Qt Core only; no window.
//
// The installation (the folder of the suite's main program) is, in this order:
//   1. the folder given to SetInstallationOverride (qvupdate --installation DIR);
//   2. $QVUPDATE_INSTALLATION;
//   3. the updater's own folder when the settings file qvupdate.ini lies beside it;
//   4. [installation] installation= of qvupdate/qvupdate.conf in $XDG_CONFIG_HOME (default
//      ~/.config), then in each folder of $XDG_CONFIG_DIRS (default /etc/xdg): the first file
//      that names one;
//   5. otherwise the updater's own folder.
// A folder that does not hold the suite's main program is refused (TQVInstallation::Problem).
//
// The server settings ([server]) come from the first of: qvupdate.ini beside the updater,
// qvupdate.ini in the installation, the qvupdate.conf that has a [server] section (same order as
// above).
//
// Settings of the updates (mode, channel, pin, interval, proxy, log) come from, highest first:
//   policy    [policy] of qvupdate/policy.conf in the first folder of $XDG_CONFIG_DIRS that has
//             one; never from the user's own folder;
//   user      [updates] of $XDG_CONFIG_HOME/qvupdate/qvupdate.conf;
//   settings  [updates] of the server settings file (and [server] channel=);
//   default.
// Values are checked: a bad value of the policy is a problem (the run stops), a bad user value
// is passed over for the next source.
#pragma once

#include <QString>
#include <QStringList>

struct TQVInstallation {
  QString Folder;   // with a trailing "/"
  QString Source;   // what named it: "--installation", "QVUPDATE_INSTALLATION", a file's path,
                    // or "the updater's folder"
  QString Problem;  // empty when usable; otherwise a sentence that says what to set
};

// Sets the folder of --installation for the rest of the process; empty clears it.
void SetInstallationOverride(const QString& folder);
TQVInstallation FindInstallation();
// FindInstallation().Folder: where the suite's programs are, whether or not it is usable.
QString InstallationFolder();
// The file whose [server] section holds the server settings; when there is none, the
// qvupdate.ini that was looked for first (beside the updater, or in a suite found elsewhere).
QString ServerSettingsFilePath();
// The configuration folders in the order they are read: $XDG_CONFIG_HOME, then
// $XDG_CONFIG_DIRS. Each without a trailing "/".
QString UserConfigFolder();
QStringList SystemConfigFolders();

// One effective setting and where it came from.
struct TQVSetting {
  QString Value;
  QString Source;  // "policy", "user", "settings" or "default"
  QString File;    // the file it was read from; empty for the default
  bool ByPolicy() const { return Source == QLatin1String("policy"); }
};

struct TQVUpdatePolicy {
  TQVSetting Mode;      // off, check, notify (default) or install
  TQVSetting Channel;   // empty: the default channel
  TQVSetting Pin;       // a build prefix such as "8.0.0."; empty: every build
  TQVSetting Interval;  // whole days between two scheduled checks (default 1)
  TQVSetting Proxy;     // HOST:PORT; empty: the system's configured access
  TQVSetting Log;       // "1" on, "0" off (default)
  QString PolicyFile;   // the policy file in force; empty when there is none
  QString Problem;      // a bad value of the policy file: a sentence naming file and key

  bool ChecksAllowed() const { return Mode.Value != QLatin1String("off"); }
  bool UpdatesAllowed() const {
    return Mode.Value == QLatin1String("notify") || Mode.Value == QLatin1String("install");
  }
  bool LogOn() const { return Log.Value == QLatin1String("1"); }
  // True when build lies inside the pinned prefix (always without a pin).
  bool Offers(const QString& build) const;
  // The settings in their order, with their names, for --policy and --status.
  QList<std::pair<QString, const TQVSetting*>> Settings() const;
};

// Read afresh on every call.
TQVUpdatePolicy EffectivePolicy();

// "the updates are switched off by the administrator's policy FILE" and the like: why the
// policy refuses a check (update == false) or an update.
QString PolicyRefusalText(const TQVUpdatePolicy& policy, bool update);
