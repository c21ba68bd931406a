#include "front_end/My_VersionUpdating.h"

#include "engine/QVFailure.h"

#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QThread>
#include <QToolButton>
#include <algorithm>
#include <stdexcept>

#include "engine/QVDialogs.h"
#include "engine/QVWeb_update.h"
#include "front_end/QtDialogs.h"
#include "front_end/download_extraction.h"
#include "front_end/engine_configuration.h"
#include "front_end/installation_config.h"
#include "front_end/installation_folders.h"
#include "front_end/update_job.h"
#include "front_end/update_run.h"
#include "platform/system.h"
#include "platform/zip.h"

// The resources live in the front_end static library; without a reference to their initialiser
// the linker would drop them.
static void InitFrontEndResources() {
  static const bool done = [] {
    Q_INIT_RESOURCE(front_end);
    return true;
  }();
  (void)done;
}

namespace {

constexpr int kStatusBarHeight = 30;
constexpr int kProgressBarHeight = 17;
constexpr int kListBoxWidth = 211;
constexpr int kListItemHeight = 13;
const QColor kFocusColour(0x1a, 0x5f, 0xb4);

const QUrl kFacebookGroup(QStringLiteral("https://www.facebook.com/groups/quorvane.tools/"));
const QString kWebSiteHint = QStringLiteral("https://www.quorvane.example/tools/community");

// The program's picture for the window's icon and its picture box, decoded once. The format is
// named, so no image plugin is loaded to guess it. Kept to the end of the program (a pixmap may
// not outlive the application object, so it is never destroyed).
const QPixmap& ProgramPicture() {
  static const QPixmap* const picture = new QPixmap(QStringLiteral(":/qvupdate_icon.png"), "PNG");
  return *picture;
}

class TFixedHeightDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    s.setHeight(kListItemHeight);
    return s;
  }
};

// Local names from the engine are "/" paths, but a name that came from the control file may
// still carry "\".
qsizetype LastFolderDelimiter(const QString& path) {
  return std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
}

QString ExtractFileName(const QString& path) {
  return path.mid(LastFolderDelimiter(path) + 1);
}

QString ExtractFileExt(const QString& path) {
  const qsizetype dot = path.lastIndexOf(u'.');
  return dot > LastFolderDelimiter(path) ? path.mid(dot) : QString();
}

// Pos x 100 / Size in 64 bits: Pos x 100 overflows 32 bits from about 21 MB on. A download of
// unknown length (Size 0) shows 0.
int ProgressPercent(qint64 pos, qint64 size) {
  if (size <= 0) return 0;
  return static_cast<int>(std::clamp<qint64>(pos * 100 / size, 0, 100));
}

// The date, or the build where the date is not known.
QString DateOrBuild(TDateTime d, const QString& build) {
  const QString day = QVKnownShortDate(d);
  return day.isEmpty() ? build : day;
}

}  // namespace

// --- THTMLabel ---

THTMLabel::THTMLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::RichText);
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Tab reaches the link and Return opens it, as a click does.
  setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  setFocusPolicy(Qt::StrongFocus);
  setOpenExternalLinks(false);
  // The form's button-face role would otherwise be inherited, and the hover fill is white.
  setBackgroundRole(QPalette::Window);
  OpenLink = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  connect(this, &QLabel::linkActivated, this, QVHandler([this](const QString& link) {
            if (OpenLink) OpenLink(QUrl(link));
          }));
}

void THTMLabel::SetLink(const QString& text, const QUrl& target) {
  FText = text;
  FTarget = target;
  Render();
}

void THTMLabel::keyPressEvent(QKeyEvent* event) {
  // The link is the label's only content: Return, Enter and Space open it wherever the text
  // cursor stands.
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      if (OpenLink) OpenLink(FTarget);
      event->accept();
      return;
    default:
      QLabel::keyPressEvent(event);
  }
}

void THTMLabel::enterEvent(QEnterEvent* event) {
  FHovered = true;
  Render();
  QLabel::enterEvent(event);
}

void THTMLabel::leaveEvent(QEvent* event) {
  FHovered = false;
  Render();
  QLabel::leaveEvent(event);
}

void THTMLabel::Render() {
  // The anchor's own style wins over the palette's link colour, so the hover colour is set there.
  const QString colour = FHovered ? QStringLiteral("#800080") : QStringLiteral("#0000ff");
  setText(QStringLiteral("<a href=\"%1\" style=\"color:%2\">%3</a>")
              .arg(FTarget.toString(QUrl::FullyEncoded).toHtmlEscaped(), colour,
                   FText.toHtmlEscaped()));
  setAutoFillBackground(FHovered);
  if (FHovered) {
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
  }
}

// --- TForm1 ---

TForm1::TForm1(TEngineFactory createEngine, TLauncher launch, QWidget* parent)
    : QWidget(parent), FCreateEngine(std::move(createEngine)), FLaunch(std::move(launch)) {
  InitFrontEndResources();
  if (!FCreateEngine) FCreateEngine = [](QObject* owner) { return new TQV_WebUpdater(owner); };
  if (!FLaunch) FLaunch = LaunchProgram;
  Sleep = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
  Terminate = [] { QCoreApplication::quit(); };
  BuildControls();
  QVRunHandler([this] { FormCreate(this); },
               QStringLiteral("An unknown error occurred while the window was created."));
}

TForm1::~TForm1() {
  // A destructor must not throw; what FormDestroy raises is shown like any handler's error.
  try {
    FormDestroy(this);
  } catch (const std::exception& e) {
    QVShowErrorBox(QVExceptionMessage(e));
  } catch (...) {
  }
}

void TForm1::BuildControls() {
  BuildForm();
  // Created in tab order, so the focus chain follows it and "Check" comes first.
  BuildButtons();
  BuildProgressAndStatus();
  BuildFolderGroup();
  BuildPictureAndLink();
  DescribeControls();
  SetMinimumSizeFromLayout();
  AlignControls();
}

void TForm1::BuildForm() {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QVApplicationTitle());
  setWindowIcon(QIcon(ProgramPicture()));
  // Tahoma with a character height of 11 pixels (8 points at 96 dpi); where Tahoma is missing
  // the font database picks its nearest match.
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  setFont(font);
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  // The style's own focus frame is a thin dotted line that is easily missed; a control with the
  // keyboard focus gets a thick blue frame instead.
  setStyleSheet(
      QStringLiteral("QPushButton { border: 1px solid #8a8a8a; border-radius: 3px;"
                     " background-color: #eeeeee; padding: 2px 6px; }"
                     "QPushButton:pressed { background-color: #d4d4d4; }"
                     "QPushButton:disabled { color: #8a8a8a; }"
                     "QPushButton:focus, QLineEdit:focus, QListWidget:focus, QToolButton:focus"
                     " { border: 2px solid %1; }")
          .arg(kFocusColour.name()));
  resize(564, 404);
}

void TForm1::BuildButtons() {
  ButtonStart = new QPushButton(tr("Check"), this);
  ButtonStart->setObjectName(QStringLiteral("ButtonStart"));
  ButtonStart->setGeometry(262, 24, 75, 25);
  // Return presses the focused button, or "Check" when the focus is elsewhere (keyPressEvent).
  ButtonStart->setAutoDefault(true);
  ButtonStart->setDefault(true);
  connect(ButtonStart, &QPushButton::clicked, this,
          QVHandler([this] { ButtonStartClick(ButtonStart); }));

  ButtonStop = new QPushButton(tr("Stop"), this);
  ButtonStop->setObjectName(QStringLiteral("ButtonStop"));
  ButtonStop->setGeometry(262, 55, 75, 25);
  ButtonStop->setAutoDefault(true);
  connect(ButtonStop, &QPushButton::clicked, this,
          QVHandler([this] { ButtonStopClick(ButtonStop); }));
}

void TForm1::BuildProgressAndStatus() {
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(50);
  ProgressBar1->setTextVisible(true);
  ProgressBar1->setFormat(QStringLiteral("%p %"));
  ProgressBar1->setAlignment(Qt::AlignCenter);
  ProgressBar1->setStyleSheet(
      QStringLiteral("QProgressBar { background-color: white; border: 1px solid #a0a0a0;"
                     " color: black; }"
                     "QProgressBar::chunk { background-color: #008000; }"));

  ListBox1 = new QListWidget(this);
  ListBox1->setObjectName(QStringLiteral("ListBox1"));
  ListBox1->setItemDelegate(new TFixedHeightDelegate(ListBox1));
  ListBox1->setUniformItemSizes(true);

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setSizeGripEnabled(false);
  // Both texts wrap, and the bar grows to show every line of them (AlignControls): a sentence is
  // never cut at the window's edge.
  FStatusText = new QLabel(StatusBar1);
  FStatusText->setObjectName(QStringLiteral("StatusBar1Text"));
  FStatusText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  FStatusText->setWordWrap(true);
  StatusBar1->addWidget(FStatusText, 1);
  FProgressText = new QLabel(StatusBar1);
  FProgressText->setObjectName(QStringLiteral("StatusBar1Progress"));
  FProgressText->setWordWrap(true);
  FProgressText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  StatusBar1->addPermanentWidget(FProgressText);
}

void TForm1::BuildFolderGroup() {
  GroupBoxMain = new QGroupBox(tr("Download Folders && Settings"), this);
  GroupBoxMain->setObjectName(QStringLiteral("GroupBoxMain"));
  GroupBoxMain->setGeometry(8, 8, 248, 129);
  // The caption sits on the frame's top line, where the designed child positions expect it;
  // the style's default puts the frame below the caption and crowds the first label.
  GroupBoxMain->setStyleSheet(
      QStringLiteral("QGroupBox { border: 1px solid #a0a0a0; margin-top: 6px; }"
                     "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
                     " left: 7px; padding: 0px 2px; }"));

  Label3 = new QLabel(tr("program"), GroupBoxMain);
  Label3->setObjectName(QStringLiteral("Label3"));
  Label3->move(12, 16);
  Label3->adjustSize();

  EditFolderQvane = new QLineEdit(GroupBoxMain);
  EditFolderQvane->setObjectName(QStringLiteral("EditFolderQvane"));
  EditFolderQvane->setGeometry(11, 32, 200, 21);
  Label3->setBuddy(EditFolderQvane);

  const QIcon openFolder = style()->standardIcon(QStyle::SP_DirOpenIcon);
  auto makeSpeedButton = [&](const QString& name, int x, int y) {
    auto* b = new QToolButton(GroupBoxMain);
    b->setObjectName(name);
    b->setGeometry(x, y, 23, 22);
    b->setIcon(openFolder);
    b->setAutoRaise(true);
    // Tab reaches the button after its folder's box; Space presses it.
    b->setFocusPolicy(Qt::StrongFocus);
    connect(b, &QToolButton::clicked, this, QVHandler([this, b] { SpeedButtonProgsClick(b); }));
    return b;
  };
  SpeedButtonProgs = makeSpeedButton(QStringLiteral("SpeedButtonProgs"), 217, 32);

  Label4 = new QLabel(tr("settings and data"), GroupBoxMain);
  Label4->setObjectName(QStringLiteral("Label4"));
  Label4->move(12, 69);
  Label4->adjustSize();

  EditFolderDocsQV = new QLineEdit(GroupBoxMain);
  EditFolderDocsQV->setObjectName(QStringLiteral("EditFolderDocsQV"));
  EditFolderDocsQV->setGeometry(12, 86, 199, 21);
  Label4->setBuddy(EditFolderDocsQV);

  SpeedButtonNonProg = makeSpeedButton(QStringLiteral("SpeedButtonNonProg"), 217, 85);
}

void TForm1::BuildPictureAndLink() {
  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setGeometry(26, 152, 193, 191);
  Image1->setPixmap(ProgramPicture());
  Image1->setScaledContents(true);

  HTMLabel2 = new THTMLabel(this);
  HTMLabel2->setObjectName(QStringLiteral("HTMLabel2"));
  HTMLabel2->setGeometry(250, 217, 67, 32);
  HTMLabel2->SetLink(tr("Facebook Group"), kFacebookGroup);
  HTMLabel2->setToolTip(kWebSiteHint);
}

void TForm1::DescribeControls() {
  // What a screen reader says for each control: its name, then what it is for.
  struct Description {
    QWidget* control;
    QString name;
    QString description;
  };
  const Description descriptions[] = {
      {this, QVApplicationTitle(),
       tr("Checks for a newer build of Quorvane Tools and installs it")},
      {ButtonStart, tr("Check"), tr("Checks the server for a newer build and installs it")},
      {ButtonStop, tr("Stop"), tr("Stops the running download")},
      {ProgressBar1, tr("Progress"), tr("How far the current download or extraction is")},
      {ListBox1, tr("Downloaded files"), tr("One line for each file downloaded in this run")},
      {StatusBar1, tr("Status"), tr("What the updater is doing, and the outcome of the update")},
      {FStatusText, StatusTextName(), tr("What the updater is doing, and the outcome")},
      {FProgressText, TransferName(), tr("Size, speed and time left of the current transfer")},
      {GroupBoxMain, tr("Download Folders & Settings"),
       tr("The folders that the update installs into")},
      {Label3, tr("program"), tr("Label of the program folder")},
      {EditFolderQvane, tr("Program folder"),
       tr("The folder of the suite's programs; the update installs program files here")},
      {SpeedButtonProgs, tr("Choose the program folder"),
       tr("Opens a folder dialog to choose the program folder")},
      {Label4, tr("settings and data"), tr("Label of the settings-and-data folder")},
      {EditFolderDocsQV, tr("Settings and data folder"),
       tr("The folder of the suite's settings and data; the update installs data files here")},
      {SpeedButtonNonProg, tr("Choose the settings and data folder"),
       tr("Opens a folder dialog to choose the settings-and-data folder")},
      {Image1, tr("Quorvane Tools"), tr("The program's picture")},
      {HTMLabel2, tr("Facebook Group"), tr("Opens the suite's Facebook group in the web browser")},
  };
  for (const Description& d : descriptions) {
    d.control->setAccessibleName(d.name);
    d.control->setAccessibleDescription(d.description);
  }
}

void TForm1::SetMinimumSizeFromLayout() {
  // The controls at fixed places must stay clear of the list box on the right and of the bars
  // at the bottom, so the window is never smaller than they need.
  constexpr int kGap = 8;
  int right = 0, bottom = 0;
  for (QWidget* w : {static_cast<QWidget*>(ButtonStart), static_cast<QWidget*>(ButtonStop),
                     static_cast<QWidget*>(GroupBoxMain), static_cast<QWidget*>(Image1),
                     static_cast<QWidget*>(HTMLabel2)}) {
    right = std::max(right, w->geometry().right() + 1);
    bottom = std::max(bottom, w->geometry().bottom() + 1);
  }
  FFixedBottom = bottom + kGap;
  setMinimumSize(right + kGap + kListBoxWidth,
                 FFixedBottom + kProgressBarHeight + kStatusBarHeight);
}

int TForm1::StatusBarHeight() const {
  // The transfer line takes at most half the bar, the status text the rest; each as many lines
  // as its words need at that width.
  const int w = width();
  const int margins = 12;
  int progressWidth = 0;
  if (!FProgressText->text().isEmpty()) {
    progressWidth = std::min(FProgressText->sizeHint().width(), w / 2);
    FProgressText->setMaximumWidth(w / 2);
  }
  const int statusWidth = std::max(40, w - progressWidth - margins - (progressWidth ? 8 : 0));
  int text = FStatusText->heightForWidth(statusWidth);
  if (progressWidth) text = std::max(text, FProgressText->heightForWidth(progressWidth));
  return std::max(kStatusBarHeight, text + margins);
}

void TForm1::AlignControls() {
  // Bottom-aligned controls first (status bar lowest), then the right-aligned list in the
  // height that is left. A status bar of several lines makes the window taller where the
  // controls at fixed places would otherwise be covered.
  const int statusHeight = StatusBarHeight();
  const int needed = FFixedBottom + kProgressBarHeight + statusHeight;
  if (minimumHeight() != std::max(needed, FFixedBottom + kProgressBarHeight + kStatusBarHeight))
    setMinimumHeight(std::max(needed, FFixedBottom + kProgressBarHeight + kStatusBarHeight));
  if (height() < needed) {
    resize(width(), needed);  // comes back here through resizeEvent
    if (height() >= needed) return;
  }
  const int w = width();
  const int h = height();
  StatusBar1->setGeometry(0, h - statusHeight, w, statusHeight);
  ProgressBar1->setGeometry(0, h - statusHeight - kProgressBarHeight, w, kProgressBarHeight);
  ListBox1->setGeometry(w - kListBoxWidth, 0, kListBoxWidth,
                        std::max(0, h - statusHeight - kProgressBarHeight));
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  AlignControls();
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A restore from the taskbar is spontaneous and is no new showing of the form.
  if (!event->spontaneous()) QVRunHandler([this] { FormShow(this); });
}

QString TForm1::StatusText() const {
  return FStatusText->text();
}

QString TForm1::StatusTextName() {
  return tr("Status text");
}

QString TForm1::TransferName() {
  return tr("Transfer");
}

// A screen reader reads a label by its accessible name: it is the text shown, so that the words
// on screen are what is heard, and setting it sends the change event that makes them announced.
// Without a text the label's fixed name stands in.
static void ShowAndExpose(QLabel* label, const QString& text, const QString& nameWhenEmpty) {
  label->setText(text);
  const QString name = text.isEmpty() ? nameWhenEmpty : text;
  if (label->accessibleName() == name) return;
  label->setAccessibleName(name);
  QAccessibleEvent changed(label, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&changed);
}

void TForm1::SetStatusText(const QString& text) {
  ShowAndExpose(FStatusText, text, StatusTextName());
  FStatusText->setToolTip(text);
  AlignControls();
}

QString TForm1::ScratchFolder() {
  return UpdateScratchFolder();
}

void TForm1::FormCreate(QObject*) {
  TQV_WebUpdater* engine = FCreateEngine(this);
  if (!engine) throw std::runtime_error("The update engine could not be created.");
  if (engine->parent() != this) engine->setParent(this);
  QVWEbUpdater = engine;
  ConfigureUpdater(QVWEbUpdater, SuiteProgramPath(SuiteMainProgram));
  // This window's progress bar stands in for the engine's own progress window.
  QVWEbUpdater->SetShowDownloadProgress(false);
  // The job sequences every run and reports here; the window only shows what it reports.
  TUpdateJobEvents events;
  events.Status = [this](const QString& text, int status, int err) {
    WebUpdate4Status(QVWEbUpdater, text, status, err);
  };
  events.Retrying = [this](const QString& text) {
    // The rate and the time left measured before the break say nothing about the next try.
    FProgress.Retrying(text);
    ShowProgress();
    SetStatusText(text);
  };
  events.DownloadStarting = [this](const QString& url) {
    QString shown = url;
    WebUpdate4BeforeFileDownload(QVWEbUpdater, 0, QString(), shown);
  };
  events.DownloadProgress = [this](const QString& file, int pos, int size) {
    WebUpdate4FileProgress(QVWEbUpdater, file, pos, size);
  };
  events.FileDownloaded = [this](const QString& path) {
    WebUpdate4FileDownloaded(QVWEbUpdater, path);
  };
  events.RunBegins = [this] {
    // The control file's transfer is over; whatever comes next starts from an empty bar.
    FProgress.Clear();
    ShowProgress();
    ProgressBar1->setValue(0);
    BeginRun();
  };
  events.ExtractionBegins = [this] {
    FProgress.Clear();
    ShowProgress();
    SetStatusText(tr("unzipping"));
  };
  events.Extracting = [this](const QString&, int index, int count) {
    ProgressBar1->setValue((count - index) * 100 / count);
    QCoreApplication::processEvents();
  };
  FJob = std::make_unique<TUpdateJob>(QVWEbUpdater, std::move(events));
  FJob->SetExtractor([this](const QString& archive) {
    FProgress.Start(ExtractFileName(archive));
    ShowProgress();
    const int k = ExtractDownloadedArchive(archive);
    FProgress.Clear();
    ShowProgress();
    return k;
  });
  app_folder = InstallationFolder();
  docs_folder = SettingsAndDataFolder();
  unzip_succeeded = false;
  downloads_succeeded = false;
  EditFolderDocsQV->setText(docs_folder);
  EditFolderQvane->setText(app_folder);
  ProgressBar1->setValue(0);
  // Before anything is asked: which build is installed and what the last check found.
  SetStatusText(QVInstalledStatusText(QVWEbUpdater->LocalOverallBuild(),
                                      InstallationStateFolder(app_folder)));
}

void TForm1::FormShow(QObject*) {
  if (QVWEbUpdater) ApplyServerSettings(QVWEbUpdater);
}

void TForm1::FormDestroy(QObject*) {
  // The restarter starts the application itself once this program has ended.
  if (FRestarted) {
  } else if (downloads_succeeded && unzip_succeeded) {
    // The result is of no use: the updater ends either way.
    FLaunch(IncludeTrailingPathDelimiter(app_folder) + SuiteProgramFileName(SuiteMainProgram),
            app_folder, QString(), false);
  } else {
    QVDialogs()->MessageBox(
        tr("You may need to install from ") + DownloadServerHost() + QStringLiteral("/quorvane"),
        QVApplicationTitle(), TQVDialogs::Icon::Information, TQVDialogs::Buttons::Ok);
  }
  FJob.reset();
  delete QVWEbUpdater;
  QVWEbUpdater = nullptr;
}

void TForm1::ButtonStartClick(QObject*) {
  if (!QVWEbUpdater || !FJob) return;  // FormCreate failed before the engine existed
  // A click that arrives while a check or a run handles events would start a nested run.
  if (FRunning || FChecking) return;
  FChecking = true;
  const struct ClearChecking {
    bool& flag;
    ~ClearChecking() { flag = false; }
  } clearChecking{FChecking};

  TUpdateRequest request;
  request.Folders.app = app_folder;
  request.Folders.docs = docs_folder;
  request.Folders.scratch = ScratchFolder();
  const TUpdateOutcome outcome = FJob->Run(request);
  if (!outcome.RunBegan) {
    // Only the check ran: it said no, failed, or the run could not begin.
    FProgress.Clear();
    ShowProgress();
    ProgressBar1->setValue(0);
    SetStatusText(outcome.Sentence);
    return;
  }
  // Read together at close: the suite starts only after a run that went through.
  downloads_succeeded = outcome.Downloaded;
  unzip_succeeded = outcome.Succeeded() || (!outcome.Downloaded && outcome.Unexpected.isEmpty());
  FRestarted = outcome.Restarted;
  SetStatusText(outcome.Sentence);
  EndRun(outcome.Succeeded());
  if (!outcome.Unexpected.isEmpty()) {
    // The run has failed and the window is usable again; the error box shows the message.
    throw std::runtime_error(outcome.Unexpected.toUtf8().toStdString());
  }
  if (outcome.Succeeded() && outcome.FilesChanged > 0) {
    // The user gets a moment to read the outcome; events are deliberately not handled, so
    // nothing can start in between. The window is painted first, directly, or the second
    // would show the texts of before the extraction.
    repaint();
    Sleep(1000);
    Terminate();
  }
}

void TForm1::BeginRun() {
  FRunning = true;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Enabled again only when the run fails: one successful run per start.
  ButtonStart->setEnabled(false);
  // A critical update says so in the caption, where the taskbar shows it too.
  setWindowTitle(
      (QVWEbUpdater->CriticalUpdate() ? tr("%1 updating %2 to %3 (critical update)")
                                      : tr("%1 updating %2 to %3"))
          .arg(QStringLiteral("Quorvane Tools"), QVWEbUpdater->LocalOverallBuild(),
               QVBuildOfDate(QVWEbUpdater->NewOverallBuild(), QVWEbUpdater->NewVersionDate())));
  SetStatusText(
      tr("new version: %1 (now: %2)")
          .arg(DateOrBuild(QVWEbUpdater->NewVersionDate(), QVWEbUpdater->NewOverallBuild()),
               DateOrBuild(QVWEbUpdater->CurVersionDate(), QVWEbUpdater->LocalOverallBuild())) +
      (QVWEbUpdater->ReleaseVerified() ? QString() : tr(", unsigned")));
}

void TForm1::EndRun(bool succeeded) {
  FRunning = false;
  QApplication::restoreOverrideCursor();
  ProgressBar1->setValue(0);
  FProgress.Clear();
  ShowProgress();
  if (succeeded) {
    ButtonStart->setText(tr("Done"));
    ButtonStart->setEnabled(false);
  } else {
    ButtonStart->setText(tr("Check"));
    ButtonStart->setEnabled(true);
    ButtonStart->setFocus();
  }
}

void TForm1::ShowProgress() {
  const QString text = FProgress.Text();
  if (text == FProgressText->text()) return;
  ShowAndExpose(FProgressText, text, TransferName());
  AlignControls();
}

QString TForm1::ProgressText() const {
  return FProgressText->text();
}

void TForm1::SetProgressClock(TTransferProgress::TClock clock) {
  FProgress = TTransferProgress(std::move(clock));
}

void TForm1::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // A focused button has taken its own Return; here the focus is elsewhere.
      if (ButtonStart->isEnabled()) {
        ButtonStart->click();
        return;
      }
      break;
    case Qt::Key_Escape:
      if (FRunning) {
        QVRunHandler([this] { ButtonStopClick(ButtonStop); });
      } else {
        close();
      }
      return;
    default:
      break;
  }
  QWidget::keyPressEvent(event);
}

void TForm1::ButtonStopClick(QObject*) {
  if (FJob) {
    FJob->Cancel();
  } else if (QVWEbUpdater) {
    QVWEbUpdater->Cancel();
  }
}

void TForm1::WebUpdate4Status(QObject*, const QString& StatusStr, int StatusCode, int ErrCode) {
  if (ErrCode == 0) return;
  // One pass over the pattern: a "%1" inside the engine's text stays as it is.
  SetStatusText(tr("%1 (code %2) (error %3)")
                    .arg(StatusStr, QString::number(StatusCode), QString::number(ErrCode)));
}

void TForm1::WebUpdate4FileDownloaded(QObject*, const QString& FileName) {
  // The control file ends in ".inf"; the test is case-sensitive on purpose, so a package file
  // ending in ".INF" is still listed.
  if (ExtractFileExt(FileName) == QStringLiteral(".inf")) return;
  // Nor is the control file's signature a package.
  if (ExtractFileExt(FileName) == QStringLiteral(".minisig")) return;
  ListBox1->addItem(QStringLiteral("        ") + ExtractFileName(FileName));
}

void TForm1::WebUpdate4FileProgress(QObject*, const QString& FileName, int Pos, int Size) {
  // Here, between blocks of a download, the user can press "Stop" or close the window.
  QCoreApplication::processEvents();
  ProgressBar1->setValue(ProgressPercent(Pos, Size));
  if (!FProgress.Active()) FProgress.Start(ExtractFileName(FileName));
  FProgress.Update(Pos, Size);
  ShowProgress();
}

void TForm1::WebUpdate4BeforeFileDownload(QObject*, int, const QString&, QString& URL) {
  // A URL may carry an account in its user-info part; that never reaches the status bar.
  const QUrl url(URL);
  SetStatusText(url.userInfo().isEmpty() ? URL : url.toString(QUrl::RemoveUserInfo));
  FProgress.Start(ExtractFileName(url.path()));
  ShowProgress();
}

void TForm1::WebUpdate4Success(QObject*) {
  downloads_succeeded = true;
}

int TForm1::ExtractDownloadedArchive(const QString& path) {
  // The progress line counts the archive's contents as they are worked off. The extraction
  // hands over control once before it opens the archive and once before each entry, in the
  // order of the archive's directory.
  std::vector<qint64> before;  // bytes of the entries ahead of each one
  qint64 all = 0;
  if (const auto zip = platform::ZipArchive::open(path)) {
    for (const platform::ZipEntry& e : zip->entries()) {
      before.push_back(all);
      all += static_cast<qint64>(e.size);
    }
  }
  std::size_t calls = 0;
  // Pending messages are handled once per archive and entry, so Stop and the browse buttons
  // answer while a large archive is written.
  const auto hook = [&] {
    const std::size_t entry = calls++;  // 0: before the archive opens
    if (all > 0) {
      FProgress.Update(entry == 0 || entry > before.size() ? 0 : before[entry - 1], all);
      ShowProgress();
    }
    QApplication::processEvents();
  };
  // In a run, the files go into the run's transaction; outside one they are written directly.
  const int written = FRunning && FJob ? FJob->ExtractPackage(path, hook)
                                       : ::ExtractDownloadedArchive(path, docs_folder, app_folder,
                                                                    OccasionalDllName, hook);
  if (all > 0) {
    FProgress.Update(all, all);
    ShowProgress();
  }
  return written;
}
