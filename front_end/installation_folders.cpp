#include "front_end/installation_folders.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QToolButton>
#include <stdexcept>

#include "common/QVIni.h"
#include "engine/QVDialogs.h"
#include "front_end/My_VersionUpdating.h"
#include "front_end/QtDialogs.h"
#include "front_end/engine_configuration.h"
#include "platform/drives.h"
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

QString ProgramFolder() {
  return platform::executableDir();
}

}  // namespace

bool RunningFromUSBDrive() {
  const QString program = platform::executablePath();
  // A program on a network share runs from the network, whatever disk the server uses.
  if (platform::onNetworkFileSystem(program)) return false;
  return platform::driveBusType(program) == platform::kBusTypeUsb;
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
