// Where the suite's two target folders are when the updater starts, and the folder dialog that
// changes them. The program folder is the folder of the running updater; the settings-and-data
// folder is named by "settings_folder.txt" (INI, [Settings] folder=...), which lies beside the
// program when it runs from a USB drive and otherwise in the Documents folder under "qvane8".
// Nothing here writes that file. GUI thread only.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

class QWidget;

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

// The folder dialog: the chosen folder, or none when the user cancels. Receives the owner, the
// folder to open at and the title.
using TFolderDialog = std::function<std::optional<QString>(
    QWidget* owner, const QString& startFolder, const QString& title)>;
// Replaces the folder dialog for the whole process (tests script it); an empty function
// restores the standard one, QFileDialog::getExistingDirectory.
void SetFolderDialog(TFolderDialog dialog);
// Shows the folder dialog opening at folder. True when the user chose a folder, which is then
// stored in folder as the dialog gave it; false (folder unchanged) when cancelled.
bool BrowseForFolder(QWidget* owner, QString& folder, const QString& title);

// folder with "/" appended unless it already ends in one.
QString IncludeTrailingPathDelimiter(const QString& folder);
