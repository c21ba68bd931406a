// The main window: the whole user interface of one update run. It owns one update engine and
// one update job (front_end/update_job.h) for its whole life; "Check" starts the job, which
// sequences the run synchronously on the GUI thread, and the window shows what the job reports
// and the outcome in its status bar. The window stays responsive only where a handler of the
// job's events handles pending events.
//
// Failures that the job did not expect (an archive that cannot be read, a folder that cannot be
// found) end the run; the outcome carries their message and the handler throws it again after
// the window has shown the failed run; every connection and event handler runs its
// handler through QVRunHandler (front_end/QtDialogs.h), which catches them there, shows them in
// the standard error box (QVShowErrorBox), and the program goes on. FormCreate's failures are
// shown the same way by the constructor, and the window still opens.
#pragma once

#include <QLabel>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

#include "front_end/transfer_progress.h"
#include "front_end/update_job.h"

#include <memory>

class QGroupBox;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QToolButton;
class TQV_WebUpdater;

// A label holding one hyperlink. Transparent; while the mouse is over it, white background and
// purple link text. A left click on the link hands its target to OpenLink.
class THTMLabel : public QLabel {
  Q_OBJECT
 public:
  explicit THTMLabel(QWidget* parent = nullptr);
  void SetLink(const QString& text, const QUrl& target);
  QUrl LinkTarget() const { return FTarget; }
  bool Hovered() const { return FHovered; }

  // Opens a link target; by default the desktop's handler for web addresses
  // (QDesktopServices::openUrl). Tests replace it.
  std::function<void(const QUrl&)> OpenLink;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void Render();
  QString FText;
  QUrl FTarget;
  bool FHovered = false;
};

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  // Creates the engine; the result must have owner as its QObject parent (the window takes it
  // as its child either way and frees it in FormDestroy). The default creates a TQV_WebUpdater.
  using TEngineFactory = std::function<TQV_WebUpdater*(QObject* owner)>;
  // Starts a program (file, working folder, parameters, elevated); the default is
  // LaunchProgram. Used once, when the window is destroyed after a successful run.
  using TLauncher = std::function<bool(const QString& file, const QString& workingFolder,
                                       const QString& params, bool elevated)>;

  // Builds the controls in their designed state, then runs FormCreate. An exception from
  // FormCreate is shown in the standard error box and the window is still built, with the
  // steps after the failing one not done.
  explicit TForm1(TEngineFactory createEngine = {}, TLauncher launch = {},
                  QWidget* parent = nullptr);
  // Runs FormDestroy: starts the suite or shows the closing message, then frees the engine.
  ~TForm1() override;

  // --- controls, by their form names ---
  QPushButton* ButtonStart = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QListWidget* ListBox1 = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  QPushButton* ButtonStop = nullptr;
  QGroupBox* GroupBoxMain = nullptr;
  QLabel* Label3 = nullptr;
  QLineEdit* EditFolderQvane = nullptr;
  QToolButton* SpeedButtonProgs = nullptr;
  QLabel* Label4 = nullptr;
  QLineEdit* EditFolderDocsQV = nullptr;
  QToolButton* SpeedButtonNonProg = nullptr;
  QLabel* Image1 = nullptr;
  THTMLabel* HTMLabel2 = nullptr;

  // --- handlers ---
  void FormCreate(QObject* Sender);
  void FormShow(QObject* Sender);
  void FormDestroy(QObject* Sender);
  // "Check": runs the update job (a check and, when there is a newer build, the whole run) and
  // shows its outcome. The job refuses to check, and the status text says why, while the server
  // settings are unusable. Throws the message of an unexpected failure after the run has ended.
  void ButtonStartClick(QObject* Sender);
  void ButtonStopClick(QObject* Sender);
  // Both browse buttons: the dialog opens at the box's text; a chosen folder replaces the box's
  // text and the folder (with one trailing "/"), and is shown in a message box.
  void SpeedButtonProgsClick(QObject* Sender);
  void WebUpdate4Status(QObject* Sender, const QString& StatusStr, int StatusCode, int ErrCode);
  void WebUpdate4FileDownloaded(QObject* Sender, const QString& FileName);
  void WebUpdate4FileProgress(QObject* Sender, const QString& FileName, int Pos, int Size);
  void WebUpdate4BeforeFileDownload(QObject* Sender, int FileIdx, const QString& FileDescription,
                                    QString& URL);
  void WebUpdate4Success(QObject* Sender);

  // Extracts one downloaded archive into app_folder or docs_folder (never overwriting
  // OccasionalDllName) and returns the number of files written; during a run the files are
  // staged into the run's transaction (TUpdateJob::ExtractPackage). Throws when the archive
  // cannot be read or an entry cannot be written.
  virtual int ExtractDownloadedArchive(const QString& path);

  // The status bar's one text.
  QString StatusText() const;
  void SetStatusText(const QString& text);
  // The progress line beside it ("name — 1.2 of 3.0 MB, 750 KB/s, 3 s left"): the current
  // download, or the archive being extracted; empty between transfers.
  QString ProgressText() const;
  // True from the moment an update run starts (after a check found a newer build) until its
  // outcome is shown.
  bool Running() const { return FRunning; }
  // The clock of the progress line's rate (milliseconds); tests replace it.
  void SetProgressClock(TTransferProgress::TClock clock);

  // Where the engine leaves the downloaded packages (UpdateScratchFolder()).
  static QString ScratchFolder();

  // The wait before a successful run ends the program (default: QThread::msleep, which handles
  // no events) and the request to end it (default: QCoreApplication::quit). Tests replace them.
  std::function<void(int ms)> Sleep;
  std::function<void()> Terminate;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // Return presses "Check" (or the focused button); Esc stops a running update, else closes.
  void keyPressEvent(QKeyEvent* event) override;

  TQV_WebUpdater* QVWEbUpdater = nullptr;
  bool downloads_succeeded = false;
  bool unzip_succeeded = false;
  QString docs_folder;
  QString app_folder;

 private:
  // The controls in their designed state, built in tab order.
  void BuildControls();
  void BuildForm();
  void BuildButtons();
  void BuildProgressAndStatus();
  void BuildFolderGroup();
  void BuildPictureAndLink();
  void DescribeControls();
  void SetMinimumSizeFromLayout();
  void AlignControls();
  // The status bar's height for its texts at the window's width: one line or more.
  int StatusBarHeight() const;
  // The accessible names of the status and transfer texts while they show nothing.
  static QString StatusTextName();
  static QString TransferName();

  // The window's side of a run that begins, after the check found a newer build.
  void BeginRun();
  // The run ends: cursor, bar and progress line reset. A successful run leaves "Check" as
  // "Done", disabled for good; after a failure it is "Check" again and enabled, and the status
  // text says what failed and why.
  void EndRun(bool succeeded);
  void ShowProgress();

  TEngineFactory FCreateEngine;
  TLauncher FLaunch;
  QLabel* FStatusText = nullptr;
  QLabel* FProgressText = nullptr;
  TTransferProgress FProgress;
  // The lowest edge of the controls at fixed places, with the gap below them.
  int FFixedBottom = 0;
  bool FRunning = false;
  // From the click on "Check" to the end of its handler, the version check included: the
  // check handles events while it fetches, and a second click then must not start another.
  bool FChecking = false;
  // The job that runs every check and update; null when FormCreate failed.
  std::unique_ptr<TUpdateJob> FJob;
  // The last run started the restarter, which starts the application itself.
  bool FRestarted = false;
};
