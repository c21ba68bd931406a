#include "front_end/My_VersionUpdating.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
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
#include "front_end/installation_folders.h"
#include "platform/system.h"

QString OccasionalDllName;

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

const QUrl kFacebookGroup(QStringLiteral("https://www.facebook.com/groups/quorvane.tools/"));
const QString kWebSiteHint = QStringLiteral("https://www.quorvane.example/tools/community");

class TFixedHeightDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    s.setHeight(kListItemHeight);
    return s;
  }
};

// Delphi's Trim: blanks and control characters, everything up to U+0020.
QString TrimBlanksAndControls(const QString& s) {
  qsizetype b = 0, e = s.size();
  while (b < e && s[b].unicode() <= 0x20) ++b;
  while (e > b && s[e - 1].unicode() <= 0x20) --e;
  return s.mid(b, e - b);
}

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

QString ShortDate(TDateTime d) {
  return QLocale().toString(d.Date(), QLocale::ShortFormat);
}

// Old packages would be taken for this run's downloads, so every "*.zip" goes first. Failures
// are passed over; a directory (a real one cannot be deleted as a file) stays. A symbolic link
// is unlinked, never followed, so the folder it points to keeps its contents.
void DeleteOldArchives(const QString& folder) {
  if (folder.isEmpty()) return;
  const QDir dir(folder);
  const QFileInfoList entries =
      dir.entryInfoList({QStringLiteral("*.zip")},
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QFileInfo& entry : entries) {
    if (entry.isSymLink() || !entry.isDir()) QFile::remove(entry.absoluteFilePath());
  }
}

}  // namespace

// --- THTMLabel ---

THTMLabel::THTMLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::RichText);
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  setOpenExternalLinks(false);
  // The form's button-face role would otherwise be inherited, and the hover fill is white.
  setBackgroundRole(QPalette::Window);
  OpenLink = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  connect(this, &QLabel::linkActivated, this, [this](const QString& link) {
    if (OpenLink) OpenLink(QUrl(link));
  });
}

void THTMLabel::SetLink(const QString& text, const QUrl& target) {
  FText = text;
  FTarget = target;
  Render();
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
  try {
    FormCreate(this);
  } catch (const std::exception& e) {
    QVShowErrorBox(QVExceptionMessage(e));
  } catch (...) {
    QVShowErrorBox(QStringLiteral("An unknown error occurred while the window was created."));
  }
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
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QVApplicationTitle());
  setWindowIcon(QIcon(QStringLiteral(":/qvupdate_icon.png")));
  // Tahoma with a character height of 11 pixels (8 points at 96 dpi); where Tahoma is missing
  // the font database picks its nearest match.
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  setFont(font);
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  resize(564, 404);

  // Created in tab order, so the focus chain follows it and "Check" comes first.
  ButtonStart = new QPushButton(QStringLiteral("Check"), this);
  ButtonStart->setObjectName(QStringLiteral("ButtonStart"));
  ButtonStart->setGeometry(262, 24, 75, 25);
  connect(ButtonStart, &QPushButton::clicked, this, [this] { ButtonStartClick(ButtonStart); });

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(50);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setStyleSheet(
      QStringLiteral("QProgressBar { background-color: white; border: 1px solid #a0a0a0; }"
                     "QProgressBar::chunk { background-color: #008000; }"));

  ListBox1 = new QListWidget(this);
  ListBox1->setObjectName(QStringLiteral("ListBox1"));
  ListBox1->setItemDelegate(new TFixedHeightDelegate(ListBox1));
  ListBox1->setUniformItemSizes(true);

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  FStatusText = new QLabel(StatusBar1);
  FStatusText->setObjectName(QStringLiteral("StatusBar1Text"));
  StatusBar1->addWidget(FStatusText, 1);

  ButtonStop = new QPushButton(QStringLiteral("Stop"), this);
  ButtonStop->setObjectName(QStringLiteral("ButtonStop"));
  ButtonStop->setGeometry(262, 55, 75, 25);
  connect(ButtonStop, &QPushButton::clicked, this, [this] { ButtonStopClick(ButtonStop); });

  GroupBoxMain = new QGroupBox(QStringLiteral("Download Folders && Settings"), this);
  GroupBoxMain->setObjectName(QStringLiteral("GroupBoxMain"));
  GroupBoxMain->setGeometry(8, 8, 248, 129);
  // The caption sits on the frame's top line, where the designed child positions expect it;
  // the style's default puts the frame below the caption and crowds the first label.
  GroupBoxMain->setStyleSheet(
      QStringLiteral("QGroupBox { border: 1px solid #a0a0a0; margin-top: 6px; }"
                     "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
                     " left: 7px; padding: 0px 2px; }"));

  Label3 = new QLabel(QStringLiteral("program"), GroupBoxMain);
  Label3->setObjectName(QStringLiteral("Label3"));
  Label3->move(12, 16);
  Label3->adjustSize();

  EditFolderQvane = new QLineEdit(GroupBoxMain);
  EditFolderQvane->setObjectName(QStringLiteral("EditFolderQvane"));
  EditFolderQvane->setGeometry(11, 32, 200, 21);

  const QIcon openFolder = style()->standardIcon(QStyle::SP_DirOpenIcon);
  auto makeSpeedButton = [&](const QString& name, int x, int y) {
    auto* b = new QToolButton(GroupBoxMain);
    b->setObjectName(name);
    b->setGeometry(x, y, 23, 22);
    b->setIcon(openFolder);
    b->setAutoRaise(true);
    // A speed button takes no focus.
    b->setFocusPolicy(Qt::NoFocus);
    connect(b, &QToolButton::clicked, this, [this, b] { SpeedButtonProgsClick(b); });
    return b;
  };
  SpeedButtonProgs = makeSpeedButton(QStringLiteral("SpeedButtonProgs"), 217, 32);

  Label4 = new QLabel(QStringLiteral("settings and data"), GroupBoxMain);
  Label4->setObjectName(QStringLiteral("Label4"));
  Label4->move(12, 69);
  Label4->adjustSize();

  EditFolderDocsQV = new QLineEdit(GroupBoxMain);
  EditFolderDocsQV->setObjectName(QStringLiteral("EditFolderDocsQV"));
  EditFolderDocsQV->setGeometry(12, 86, 199, 21);

  SpeedButtonNonProg = makeSpeedButton(QStringLiteral("SpeedButtonNonProg"), 217, 85);

  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setGeometry(26, 152, 193, 191);
  Image1->setPixmap(QPixmap(QStringLiteral(":/qvupdate_icon.png")));
  Image1->setScaledContents(true);

  HTMLabel2 = new THTMLabel(this);
  HTMLabel2->setObjectName(QStringLiteral("HTMLabel2"));
  HTMLabel2->setGeometry(250, 217, 67, 32);
  HTMLabel2->SetLink(QStringLiteral("Facebook Group"), kFacebookGroup);
  HTMLabel2->setToolTip(kWebSiteHint);

  AlignControls();
}

void TForm1::AlignControls() {
  // Bottom-aligned controls first (status bar lowest), then the right-aligned list in the
  // height that is left.
  const int w = width();
  const int h = height();
  StatusBar1->setGeometry(0, h - kStatusBarHeight, w, kStatusBarHeight);
  ProgressBar1->setGeometry(0, h - kStatusBarHeight - kProgressBarHeight, w, kProgressBarHeight);
  ListBox1->setGeometry(w - kListBoxWidth, 0, kListBoxWidth,
                        std::max(0, h - kStatusBarHeight - kProgressBarHeight));
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  AlignControls();
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A restore from the taskbar is spontaneous and is no new showing of the form.
  if (!event->spontaneous()) FormShow(this);
}

QString TForm1::StatusText() const {
  return FStatusText->text();
}

void TForm1::SetStatusText(const QString& text) {
  FStatusText->setText(text);
}

QString TForm1::ScratchFolder() {
  QString folder = platform::systemTempFolder();
  if (folder.isEmpty()) return QString();
  if (!folder.endsWith(u'/')) folder += u'/';
  return folder + QStringLiteral("Qvane/");
}

void TForm1::FormCreate(QObject*) {
  TQV_WebUpdater* engine = FCreateEngine(this);
  if (!engine) throw std::runtime_error("The update engine could not be created.");
  if (engine->parent() != this) engine->setParent(this);
  QVWEbUpdater = engine;
  ConfigureUpdater(QVWEbUpdater, SuiteProgramPath(SuiteMainProgram));
  // This window's progress bar stands in for the engine's own progress window.
  QVWEbUpdater->SetShowDownloadProgress(false);
  QVWEbUpdater->SetOnFileProgress([this](TObject* s, const QString& f, int pos, int size) {
    WebUpdate4FileProgress(s, f, pos, size);
  });
  QVWEbUpdater->SetOnStatus([this](TObject* s, const QString& text, int status, int err) {
    WebUpdate4Status(s, text, status, err);
  });
  QVWEbUpdater->SetOnBeforeFileDownload(
      [this](TObject* s, int idx, const QString& desc, QString& url) {
        WebUpdate4BeforeFileDownload(s, idx, desc, url);
      });
  QVWEbUpdater->SetOnFileDownloaded(
      [this](TObject* s, const QString& f) { WebUpdate4FileDownloaded(s, f); });
  QVWEbUpdater->SetOnSuccess([this](TObject* s) { WebUpdate4Success(s); });
  app_folder = platform::executableDir();
  docs_folder = SettingsAndDataFolder();
  unzip_succeeded = false;
  downloads_succeeded = false;
  EditFolderDocsQV->setText(docs_folder);
  EditFolderQvane->setText(app_folder);
  ProgressBar1->setValue(0);
}

void TForm1::FormShow(QObject*) {
  if (QVWEbUpdater) ApplyServerSettings(QVWEbUpdater);
}

void TForm1::FormDestroy(QObject*) {
  if (downloads_succeeded && unzip_succeeded) {
    // The result is of no use: the updater ends either way.
    FLaunch(IncludeTrailingPathDelimiter(app_folder) + SuiteProgramFileName(SuiteMainProgram),
            app_folder, QString(), false);
  } else {
    QVDialogs()->MessageBox(QStringLiteral("You may need to install from ") + DownloadServerHost() +
                                QStringLiteral("/quorvane"),
                            QVApplicationTitle(), TQVDialogs::Icon::Information,
                            TQVDialogs::Buttons::Ok);
  }
  delete QVWEbUpdater;
  QVWEbUpdater = nullptr;
}

void TForm1::ButtonStartClick(QObject*) {
  if (!QVWEbUpdater) return;  // FormCreate failed before the engine existed
  if (const QString problem = ServerSettings().Problem; !problem.isEmpty()) {
    SetStatusText(problem);
    return;
  }
  OccasionalDllName = QStringLiteral("qv%1occasional.dll").arg(SuiteMajorVersion);

  const int r = QVWEbUpdater->NewVersionAvailable(false);
  if (r == -1) {
    SetStatusText(QStringLiteral("failed to connect"));
    return;
  }
  if (r == 0) {
    SetStatusText(QStringLiteral("Connected OK. no update needed"));
    return;
  }

  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Never enabled again in this process: one run per start.
  ButtonStart->setEnabled(false);
  setWindowTitle(QStringLiteral("%1 updating %2 to %3 of %4")
                     .arg(QStringLiteral("Quorvane Tools"), QVWEbUpdater->LocalOverallBuild(),
                          QVWEbUpdater->NewOverallBuild(),
                          ShortDate(QVWEbUpdater->NewVersionDate())));
  SetStatusText(QStringLiteral("new version: %1 (now: %2)")
                    .arg(ShortDate(QVWEbUpdater->NewVersionDate()),
                         ShortDate(QVWEbUpdater->CurVersionDate())));

  QVWEbUpdater->SetForceUpdate(true);
  int total = 0;
  downloads_succeeded = false;

  const QString scratch = ScratchFolder();
  DeleteOldArchives(scratch);

  QVWEbUpdater->DoUpdate();

  unzip_succeeded = true;
  SetStatusText(QStringLiteral("unzipping"));
  if (downloads_succeeded) {
    const int n = ListBox1->count();
    for (int i = 0; i < n; ++i) {
      const QString name = TrimBlanksAndControls(ListBox1->item(i)->text());
      ProgressBar1->setValue((n - i) * 100 / n);
      QCoreApplication::processEvents();
      // Files fetched elsewhere (a what's-new text, say) are listed but are no packages.
      if (scratch.isEmpty() || name.isEmpty()) continue;
      const QString archive = scratch + name;
      if (!QFileInfo(archive).isFile()) continue;
      const int k = ExtractDownloadedArchive(archive);
      if (k == 0) unzip_succeeded = false;
      total += k;
    }
  }

  QApplication::restoreOverrideCursor();
  ButtonStart->setText(QStringLiteral("Done"));
  ProgressBar1->setValue(0);

  if (!downloads_succeeded) {
    SetStatusText(QStringLiteral("download problem"));
  } else if (!unzip_succeeded) {
    SetStatusText(QStringLiteral("problem extracting the download"));
  } else {
    SetStatusText(QStringLiteral("No problems. %1 files updated today").arg(total));
    if (total > 0) {
      // The user gets a moment to read the outcome; events are deliberately not handled, so
      // nothing can start in between. The window is painted first, directly, or the second
      // would show the texts of before the extraction.
      repaint();
      Sleep(1000);
      Terminate();
    }
  }
}

void TForm1::ButtonStopClick(QObject*) {
  if (QVWEbUpdater) QVWEbUpdater->Cancel();
}

void TForm1::WebUpdate4Status(QObject*, const QString& StatusStr, int StatusCode, int ErrCode) {
  if (ErrCode == 0) return;
  // One pass over the pattern: a "%1" inside the engine's text stays as it is.
  SetStatusText(QStringLiteral("%1 (code %2) (error %3)")
                    .arg(StatusStr, QString::number(StatusCode), QString::number(ErrCode)));
}

void TForm1::WebUpdate4FileDownloaded(QObject*, const QString& FileName) {
  // The control file ends in ".inf"; the test is case-sensitive on purpose, so a package file
  // ending in ".INF" is still listed.
  if (ExtractFileExt(FileName) == QStringLiteral(".inf")) return;
  ListBox1->addItem(QStringLiteral("        ") + ExtractFileName(FileName));
}

void TForm1::WebUpdate4FileProgress(QObject*, const QString&, int Pos, int Size) {
  // Here, between blocks of a download, the user can press "Stop" or close the window.
  QCoreApplication::processEvents();
  ProgressBar1->setValue(ProgressPercent(Pos, Size));
}

void TForm1::WebUpdate4BeforeFileDownload(QObject*, int, const QString&, QString& URL) {
  // A URL may carry an account in its user-info part; that never reaches the status bar.
  const QUrl url(URL);
  SetStatusText(url.userInfo().isEmpty() ? URL : url.toString(QUrl::RemoveUserInfo));
}

void TForm1::WebUpdate4Success(QObject*) {
  downloads_succeeded = true;
}

int TForm1::ExtractDownloadedArchive(const QString& path) {
  // Pending messages are handled once per archive and entry, so Stop and the browse buttons
  // answer while a large archive is written.
  return ::ExtractDownloadedArchive(path, docs_folder, app_folder, OccasionalDllName,
                                    [] { QApplication::processEvents(); });
}
