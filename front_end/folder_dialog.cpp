/*
 * Handles a browse click from start to end: the sender selects a box, a replaceable dialog asks
 * for a folder, and the answer goes into the box and, with a trailing delimiter, into the matching
 * folder member, while a cancel returns before anything changes.
 */
#include "front_end/folder_dialog.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QToolButton>

#include "engine/QVDialogs.h"
#include "front_end/My_VersionUpdating.h"
#include "front_end/QtDialogs.h"
#include "front_end/installation_folders.h"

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

}  // namespace

void SetFolderDialog(TFolderDialog dialog) {
  FolderDialog() = std::move(dialog);
}

bool BrowseForFolder(QWidget* owner, QString& folder, const QString& title) {
  const TFolderDialog& dialog = FolderDialog();
  // An empty function tests false, so the standard dialog runs until another is set. The result is
  // held in chosen first, because the dialog receives folder by reference and a cancel must leave
  // it unchanged.
  const auto chosen =
      dialog ? dialog(owner, folder, title) : StandardFolderDialog(owner, folder, title);
  if (!chosen) return false;
  folder = *chosen;
  return true;
}

// The handler of both browse buttons lives with the folder rules it applies.
void TForm1::SpeedButtonProgsClick(QObject* Sender) {
  // Any sender other than the docs button is treated as the programs button.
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
