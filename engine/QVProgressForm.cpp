// The progress window the download loop shows around each download: created hidden, shown and
// hidden by the loop, and fed with each file's progress.
#include <QObject>

#include <algorithm>

#include "engine/QVDialogs.h"
#include "engine/QVMessages.h"
#include "engine/QVWeb_update.h"

namespace {

QString FileNameOnly(const QString& path) {
  const qsizetype cut =
      std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  return path.mid(cut + 1);
}

}  // namespace

// Stands for the progress window, which the dialogs keep on the GUI thread. It is created
// hidden; the download loop shows it for each download and hides it again.
class TProgressForm : public QObject {
 public:
  void Show() {
    FVisible = true;
    QVDialogs()->ShowProgress(QVMessageTemplate(qvr::kProgressCaption));
  }
  void Hide() {
    if (FVisible) QVDialogs()->HideProgress();
    FVisible = false;
  }
  ~TProgressForm() override { Hide(); }

 private:
  bool FVisible = false;
};

void TQV_WebUpdater::CreateProgressForm() {
  if (!FProgressForm) FProgressForm = new TProgressForm();
}

void TQV_WebUpdater::ShowProgressForm() {
  if (auto* form = static_cast<TProgressForm*>(FProgressForm)) form->Show();
}

void TQV_WebUpdater::HideProgressForm() {
  if (auto* form = static_cast<TProgressForm*>(FProgressForm)) form->Hide();
}

void TQV_WebUpdater::FreeProgressForm() {
  if (!FShowDownloadProgress || !FProgressForm) return;
  QObject* form = FProgressForm;
  FProgressForm = nullptr;
  delete form;
}

void TQV_WebUpdater::DoFileProgress(const QString& FileName, int Pos, int Size) {
  if (FProgressForm) {
    QVDialogs()->UpdateProgress(QVFormatMessage(qvr::kProgressLabel, FileNameOnly(FileName)), Pos,
                                Size);
  }
  if (FWebUpdateFileProgress) FWebUpdateFileProgress(this, FileName, Pos, Size);
}
