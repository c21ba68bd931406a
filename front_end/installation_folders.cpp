#include "front_end/installation_folders.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QStorageInfo>
#include <QToolButton>
#include <stdexcept>

#include "engine/QVDialogs.h"
#include "engine/QVIni.h"
#include "front_end/My_VersionUpdating.h"
#include "front_end/QtDialogs.h"
#include "front_end/engine_configuration.h"
#include "platform/system.h"

namespace {

TFolderDialog& FolderDialog() {
  static TFolderDialog dialog;
  return dialog;
}

std::optional<QString> StandardFolderDialog(QWidget* owner, const QString& startFolder,
                                            const QString& title) {
  const QString chosen = QFileDialog::getExistingDirectory(owner, title, startFolder);
  if (chosen.isEmpty()) return std::nullopt;
  return chosen;
}

// True when dir, or a folder above it up to the devices folder, is a device of the USB bus.
bool RunsThroughUsb(const QString& dir, const QString& devicesRoot) {
  QString d = dir;
  while (d.size() > devicesRoot.size() && d.startsWith(devicesRoot)) {
    // The bus is known by the subsystem link, as udev knows it; a folder name such as "usb1"
    // alone could be any device.
    const QString subsystem = QFileInfo(d + QStringLiteral("/subsystem")).canonicalFilePath();
    if (subsystem.endsWith(QStringLiteral("/bus/usb"))) return true;
    d = QFileInfo(d).path();
  }
  return false;
}

uint8_t BusTypeOfNode(const QString& classBlockEntry, const QString& sysfsRoot, int depth) {
  const QString node = QFileInfo(classBlockEntry).canonicalFilePath();
  if (node.isEmpty()) return 0;
  const QString devicesRoot = QFileInfo(sysfsRoot + QStringLiteral("/devices")).canonicalFilePath();
  if (devicesRoot.isEmpty()) return 0;
  if (RunsThroughUsb(node, devicesRoot)) return BusTypeUsb;
  // A mapped device (an encrypted partition, a logical volume) lies on its slaves; the depth
  // limit guards against a tree with loops.
  if (depth >= 8) return 0;
  const QDir slaves(node + QStringLiteral("/slaves"));
  for (const QString& slave : slaves.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
    if (BusTypeOfNode(slaves.filePath(slave), sysfsRoot, depth + 1) == BusTypeUsb)
      return BusTypeUsb;
  }
  return 0;
}

QString ProgramFolder() {
  return platform::executableDir();
}

}  // namespace

uint8_t BlockDeviceBusType(const QString& device, const QString& sysfsRoot) {
  if (device.isEmpty()) return 0;
  QFileInfo info(device);
  QString name = info.fileName();
  if (info.isSymLink()) name = QFileInfo(info.canonicalFilePath()).fileName();
  if (name.isEmpty()) return 0;
  return BusTypeOfNode(sysfsRoot + QStringLiteral("/class/block/") + name, sysfsRoot, 0);
}

uint8_t DriveBusType(const QString& path, const QString& sysfsRoot) {
  const QStorageInfo storage(path);
  if (!storage.isValid()) return 0;
  if (IsNetworkFileSystem(storage.fileSystemType())) return 0;
  return BlockDeviceBusType(QString::fromLocal8Bit(storage.device()), sysfsRoot);
}

bool IsNetworkFileSystem(const QByteArray& fileSystemType) {
  static const QByteArray kNetwork[] = {"nfs",   "nfs4",  "cifs",      "smb3",
                                        "smbfs", "sshfs", "fuse.sshfs"};
  for (const QByteArray& t : kNetwork) {
    if (fileSystemType == t) return true;
  }
  return false;
}

bool RunningFromUSBDrive() {
  const QString program = platform::executablePath();
  // A program on a network share runs from the network, whatever disk the server uses.
  if (IsNetworkFileSystem(QStorageInfo(program).fileSystemType())) return false;
  return DriveBusType(program) == BusTypeUsb;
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

void SetFolderDialog(TFolderDialog dialog) {
  FolderDialog() = std::move(dialog);
}

bool BrowseForFolder(QWidget* owner, QString& folder, const QString& title) {
  const TFolderDialog& dialog = FolderDialog();
  const auto chosen =
      dialog ? dialog(owner, folder, title) : StandardFolderDialog(owner, folder, title);
  if (!chosen) return false;
  folder = *chosen;
  return true;
}

QString IncludeTrailingPathDelimiter(const QString& folder) {
  return folder.endsWith(u'/') ? folder : folder + u'/';
}

// The handler of both browse buttons lives with the folder rules it applies.
void TForm1::SpeedButtonProgsClick(QObject* Sender) {
  const bool docs = Sender == static_cast<QObject*>(SpeedButtonNonProg);
  QLineEdit* box = docs ? EditFolderDocsQV : EditFolderQvane;
  QString folder = box->text();
  if (!BrowseForFolder(this, folder, QString())) return;
  box->setText(folder);
  // Text typed into a box changes neither folder; only a browse does.
  if (docs) {
    docs_folder = IncludeTrailingPathDelimiter(box->text());
  } else {
    app_folder = IncludeTrailingPathDelimiter(box->text());
  }
  QVDialogs()->MessageBox(folder, QVApplicationTitle(), TQVDialogs::Icon::Information,
                          TQVDialogs::Buttons::Ok);
}
