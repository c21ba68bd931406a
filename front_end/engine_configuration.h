// The fixed configuration of the update engine for the suite's server, the suite program table
// and the launcher of the suite's programs.
//
// Server settings are never compiled in. They come from the settings file `qvupdate.ini` beside
// the program, section [server]:
//   host                the download server's host name, e.g. downloads.example.org
//   first_account       the account name set while the engine is configured (may be absent)
//   account             the account name in force
//   scrambled_password  the scrambled password, as hex of its UTF-16 code units: four hex digits
//                       per code unit, most significant digit first, no separators
//                       ("00410062" is the two characters "Ab")
//   scramble_key        the scramble key, in the same hex form
//   publickey           optional: the release key, the public key line as minisign prints it;
//                       when set, only control files signed by it (or by publickey2) are taken
//   publickey2          optional: a second release key, for a key rotation
//   root                optional: the root of trust the installation starts from, a root file
//                       (engine/QVRoot.h) named relative to the program folder; it wins over
//                       publickey and publickey2, which alone stand for a root of those keys
//   channel             optional: the release channel, e.g. beta; its control file is
//                       .../version8/<channel>/QVUpdate8.inf. Letters, digits, ".", "_", "-"
// Environment variables override the file key by key: QVUPDATE_HOST, QVUPDATE_FIRST_ACCOUNT,
// QVUPDATE_ACCOUNT, QVUPDATE_SCRAMBLED_PASSWORD, QVUPDATE_SCRAMBLE_KEY, QVUPDATE_PUBLICKEY,
// QVUPDATE_PUBLICKEY2, QVUPDATE_ROOT, QVUPDATE_CHANNEL. A variable that is set to the empty
// text counts as not set.
//
// The account names, the password and the key are secrets: nothing here writes them to a log,
// a status text, an error box or a command line, and the problem texts name keys, never values.
// Everything here runs on the GUI thread.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

#include "common/QVText.h"

class TQV_WebUpdater;
class QWidget;

inline constexpr int SuiteMajorVersion = 8;

// "Quorvane Update": the caption of the main window, of the program's message boxes and of its
// notifications.
QString QVApplicationTitle();
// Index of the suite's main program in the suite program table.
inline constexpr uint8_t SuiteMainProgram = 16;
// Index of the suite's programming-interface library, the table's only DLL.
inline constexpr uint8_t SuiteApiLibrary = 11;

// The server settings after the environment has overridden the file.
struct TQVServerSettings {
  QString Host;
  QString FirstAccount;
  QString Account;
  QString ScrambledPassword;  // decoded from hex, still scrambled
  QString ScrambleKey;        // decoded from hex
  QStringList PublicKeys;     // the release keys that are set, each a valid key line
  // Further base addresses of the release, [server] mirror1=, mirror2= ... in order: a URL
  // of the release's folder, or a host name that serves it at the usual folder.
  QStringList Mirrors;
  QString TrustRoot;  // the root file, absolute; empty when none is set
  QString Channel;    // empty for the default channel
  // Empty when the settings are usable; otherwise a text for the status bar that names the
  // file and what is wrong with it ("settings missing: <path>", ...), never a value.
  QString Problem;
};

// Path of the settings file: the running program's folder followed by "qvupdate.ini".
QString ServerSettingsFile();
// Reads the settings file at path (which may be missing when the environment supplies every
// required value) and applies the environment overrides. Required: host, account,
// scrambled_password, scramble_key; first_account is optional. Never throws.
TQVServerSettings LoadServerSettings(const QString& path);
// LoadServerSettings(ServerSettingsFile()), read afresh on every call.
TQVServerSettings ServerSettings();

// The download server's host name from the settings; empty when none is configured.
QString DownloadServerHost();
// "https://" + DownloadServerHost() + "/downloads/version8/", followed by the channel and "/"
// when one is set.
QString ControlFolderURL();
// ControlFolderURL() + "QVUpdate8.inf".
QString ControlFileURL();
// The engine's log, named after the control file, in the user's state folder:
// platform::stateRoot() + "/QVUpdate8.log". Written only while logging is switched on
// ([updates] log=1 or the policy's log=1); it rotates into ".1" and ".2" at 1 MiB.
QString LogFilePathOfUpdater();

// Display name of a program of the suite: indexes 0 to 16, empty for any other index.
QString SuiteProgramTitle(uint8_t index);
// The title with spaces turned into "_", then "8" and ".dll" (index 11) or ".exe"; empty when
// the title is empty.
QString SuiteProgramFileName(uint8_t index);
// The running program's folder with a trailing "/", followed by SuiteProgramFileName(index).
QString SuiteProgramPath(uint8_t index);

// Fills the four words from the file's version resource; leaves them unchanged when the file is
// missing, is not a PE file or has no version resource.
void GetFileVersionWords(const QString& fileName, uint16_t& major, uint16_t& minor,
                         uint16_t& release, uint16_t& build);

// The fixed settings and the installed build (read from mainProgramPath); the first account
// name. Called once, right after the engine is created.
void ConfigureUpdater(TQV_WebUpdater* updater, const QString& mainProgramPath);
// Password (descrambled), account name in force, port, control-file URL and silent updating;
// the release keys, the installation's state folder and the folders a control file may name.
// Called when the main window is shown. With unusable settings it hands over what there is;
// the main window refuses to check until ServerSettings().Problem is empty.
void ApplyServerSettings(TQV_WebUpdater* updater);

// Descramble (the scrambling of the settings' password) lives in engine/QVText.h.

// Starts a program or opens a document. Not elevated: a file with the executable bit is started
// directly in workingFolder with params split into arguments at blanks, double quotes grouping
// (QProcess::splitCommand, the quoting of command lines in Windows form); anything else is
// handed to the desktop's default handler (xdg-open). Elevated: LaunchElevated with the file's
// own folder. Returns true when the program was started; on false, platform::lastFailure() says
// why. Does not wait for the program.
bool LaunchProgram(const QString& file, const QString& workingFolder, const QString& params,
                   bool elevated);
// Starts file with administrator rights through pkexec. Without pkexec the start fails: the
// result is false and platform::lastFailure() says that pkexec is missing. owner may be null; the
// authentication dialog is pkexec's own.
bool LaunchElevated(QWidget* owner, const QString& file, const QString& workingFolder,
                    const QString& params);
