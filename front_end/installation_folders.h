// Where the suite's two target folders are when the updater starts. The program folder is the
// folder of the running updater; the settings-and-data folder is named by "settings_folder.txt"
// (INI, [Settings] folder=...), which lies beside the program when it runs from a USB drive and
// otherwise in the Documents folder under "qvane8". Nothing here writes that file, and nothing
// here shows a window (the folder dialog is front_end/folder_dialog.h). The update job's thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// True when the running program lies on a local drive of the USB bus (platform/drives.h); a
// program on a network file system is never counted as running from a USB drive.
bool RunningFromUSBDrive();

// The user's Documents folder. Throws std::runtime_error "Couldn't find My Documents folder
// location." when the platform cannot tell it.
QString DocumentsFolder();
// DocumentsFolder() + "/qvane8", without a trailing separator. Throws as DocumentsFolder.
QString DefaultSettingsLocation();
// Full path of "settings_folder.txt": beside the program when RunningFromUSBDrive(), else in
// DefaultSettingsLocation() (the Documents folder is asked for only then, and may throw).
QString SettingsFolderFile();
// The settings-and-data folder named by settingsFile: the [Settings] folder value, empty when
// the file, the section or the key is missing; exactly "self" (case-sensitive) gives
// programFolder with a trailing separator. Any other value is returned as it is.
QString SettingsAndDataFolder(const QString& settingsFile, const QString& programFolder);
// SettingsAndDataFolder(SettingsFolderFile(), the running program's folder). May throw as
// DocumentsFolder.
QString SettingsAndDataFolder();

// folder with "/" appended unless it already ends in one.
QString IncludeTrailingPathDelimiter(const QString& folder);
