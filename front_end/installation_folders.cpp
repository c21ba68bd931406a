#include "front_end/installation_folders.h"

#include <QDir>
#include <QFileInfo>
#include <stdexcept>

#include "common/QVIni.h"
#include "front_end/engine_configuration.h"
#include "front_end/installation_config.h"
#include "platform/drives.h"
#include "platform/system.h"

namespace {

QString ProgramFolder() {
  return InstallationFolder();
}

}  // namespace

bool RunningFromUSBDrive() {
  // Asked once: the drive that holds the running program does not change while it runs, and
  // each answer walks the mount table and the device's sysfs path.
  static const bool usb = [] {
    const QString program = platform::executablePath();
    // A program on a network share runs from the network, whatever disk the server uses.
    if (platform::onNetworkFileSystem(program)) return false;
    return platform::driveBusType(program) == platform::kBusTypeUsb;
  }();
  return usb;
}

QString DocumentsFolder() {
  const auto docs = platform::documentsFolder();
  if (!docs || docs->isEmpty())
    throw std::runtime_error("Couldn't find My Documents folder location.");
  return *docs;
}

QString DefaultSettingsLocation() {
  QString docs = DocumentsFolder();
  if (!docs.endsWith(u'/')) docs += u'/';
  return docs + QStringLiteral("qvane%1").arg(SuiteMajorVersion);
}

QString SettingsFolderFile() {
  if (RunningFromUSBDrive()) return ProgramFolder() + QStringLiteral("settings_folder.txt");
  return DefaultSettingsLocation() + QStringLiteral("/settings_folder.txt");
}

QString SettingsAndDataFolder(const QString& settingsFile, const QString& programFolder) {
  QString result;
  if (QFileInfo(settingsFile).isFile()) {
    if (const auto ini = TQVIniFile::Load(settingsFile))
      result = ini->ReadString(QStringLiteral("Settings"), QStringLiteral("folder"), QString());
  }
  if (result == QStringLiteral("self")) result = IncludeTrailingPathDelimiter(programFolder);
  return result;
}

QString SettingsAndDataFolder() {
  return SettingsAndDataFolder(SettingsFolderFile(), ProgramFolder());
}

QString IncludeTrailingPathDelimiter(const QString& folder) {
  return folder.endsWith(u'/') ? folder : folder + u'/';
}
