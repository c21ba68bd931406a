// The folder dialog of the window's browse buttons, replaceable for tests. GUI thread only.
#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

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
