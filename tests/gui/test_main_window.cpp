// The main window driven through engines whose steps the tests script: the check outcomes, one
// whole update run with its events, the extraction loop, the scratch-folder clean-up, the close,
// the browse buttons, the hyperlink, the layout; the application's standard error box; the Qt
// dialogs and their carrying of calls to the GUI thread.
#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "app/QVApplication.h"
#include "engine/QVDialogs.h"
#include "engine/QVMessages.h"
#include "engine/QVTransport.h"
#include "engine/QVWeb_update.h"
#include "fixtures/fixture_util.h"
#include "front_end/My_VersionUpdating.h"
#include "front_end/QtDialogs.h"
#include "front_end/engine_configuration.h"
#include "front_end/folder_dialog.h"
#include "front_end/installation_folders.h"
#include "platform/system.h"
#include "platform/transaction.h"

namespace {

// Drives a real TForm1 with a scripted engine, recorded message boxes and a recorded launcher, so
// that a whole update run needs no server and starts no program. Make builds the form, whose
// factory creates the ScriptedEngine; a click then calls the engine's steps, and the script's
// downloads function fires the engine's events back into the form. Tests read the outcome from the
// widgets and from TestForm's records and, once Close has destroyed the form, from launches and
// dialogs. The environment has to be set before the form is built. The last tests work on the Qt
// dialogs directly, without a form.
const QString kHost = QStringLiteral("updates.test");
// Begins with the first account name that SetUp exports but is longer, so a test can tell which of
// the two the engine holds before and after the window is shown.
const QString kAccount = QStringLiteral("Q12345678-orchard");
const QString kPassword = QStringLiteral("pw-9f3k");
const QString kKey = QStringLiteral("K3y-of-14-char");

// The application object and a private home for the whole run; settings come from the
// environment, as in the demo.
class Application : public ::testing::Environment {
 public:
  // The two variables are set before the application object and any form exist, so that lookups
  // through them land in the temporary home and not in that of the person who runs the tests.
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    // QApplication keeps a reference to argc and uses argv for its whole life, so both are static
    // and outlive this function.
    static int argc = 1;
    static char arg0[] = "test_main_window";
    static char* argv[] = {arg0, nullptr};
    app = new QVApplication(argc, argv);
    // Short dates as the tests spell them.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
  }
  // Runs before the environment object is destroyed, so the application goes first and the
  // temporary home after it.
  void TearDown() override {
    delete app;
    app = nullptr;
  }
  QTemporaryDir home;
  QVApplication* app = nullptr;
};

::testing::Environment* const gApplication = ::testing::AddGlobalTestEnvironment(new Application);

// Records every message box and answers OK / No.
class RecordingDialogs : public TQVDialogs {
 public:
  // One recorded call. The buttons asked for are not kept, since they show only in the answer.
  struct Box {
    QString text, caption;
    Icon icon;
  };
  // Returns at once where a real box would wait for a user, so a handler that reports an error
  // runs on to its end within the test. A question is answered No, so the form takes its declining
  // branch.
  Answer MessageBox(const QString& text, const QString& caption, Icon icon,
                    Buttons buttons) override {
    boxes.push_back({text, caption, icon});
    return buttons == Buttons::Ok ? Answer::Ok : Answer::No;
  }
  // Gives the texts in the order shown. Comparing the whole list also proves that no further box
  // appeared.
  QStringList Texts() const {
    QStringList t;
    for (const Box& b : boxes) t << b.text;
    return t;
  }
  std::vector<Box> boxes;
};

// Declared ahead because Script::downloads takes the engine by reference while the engine holds a
// Script by value.
class ScriptedEngine;
// What a scripted engine does at each step.
struct Script {
  // When false, StartConnection returns -1 and leaves no handle, and the form reports that it
  // failed to connect.
  bool connects = true;
  int versionCheck = 13;  // 7 none, 8 unconditional, 13 newer build
  int fileCount = 3;      // entries GetFileDetails leaves for an unconditional update
  // The body of GetFileUpdates; its result is the step's result.
  std::function<int(ScriptedEngine&)> downloads;
  // Runs in GetControlFile, while the engine fetches (and the window handles events).
  std::function<void()> whileFetching;
};

// Stands in for the engine's steps: results come from script, and the event fields inherited from
// TQV_WebUpdater are called directly, so the form's handlers run as they would in a real transfer.
class ScriptedEngine : public TQV_WebUpdater {
 public:
  ScriptedEngine(QObject* owner, Script script)
      : TQV_WebUpdater(owner), script(std::move(script)) {}

  int StartConnection() override {
    // Counted before the outcome is known, so a refused connection counts too. A check makes one
    // connection and the run that follows it another: a click that finds a newer build adds two.
    ++connections;
    if (!script.connects) return -1;
    FHintConnect = this;  // any non-null handle: connected
    return 0;
  }
  int StopConnection() override {
    FHintConnect = nullptr;
    return 0;
  }
  int GetControlFile() override {
    // The hook comes first, while the form still waits for this step; a test uses it to click
    // again in the middle of a check.
    if (script.whileFetching) script.whileFetching();
    // The control file arrives like any download; the window must not list it.
    if (FWebUpdateFileDownloaded)
      FWebUpdateFileDownloaded(this, platform::systemTempFolder() + "/QVUpdate8.inf");
    return 0;
  }
  int DoVersionCheck() override {
    // The build and the dates are filled in before the result is returned, because the form's
    // caption and status text are made from them.
    fNewOverallBuild = QStringLiteral("8.1.0.200");
    FNewVersionDate = TDateTime::FromDate(2025, 3, 15);
    FCurVersionDate = TDateTime::FromDate(2024, 11, 2);
    return script.versionCheck;
  }
  int HandleActions() override { return 0; }
  int GetFileDetails() override {
    // Cleared first so that a second check does not add to the entries of the one before. With an
    // outcome of 8 a count of 0 reads as "no update needed".
    FFileList->Clear();
    for (int i = 0; i < script.fileCount; ++i) FFileList->Add();
    return FFileList->Count();
  }
  int ProcessFileDetails() override { return 0; }
  int GetFileUpdates() override {
    // Counts started runs, so a test can tell a check that ended early from one that went on to
    // download. Without a script function the step succeeds with no file.
    ++updateRuns;
    return script.downloads ? script.downloads(*this) : 0;
  }

  // One download as the transport reports it: the URL first, progress, then the local file,
  // which is written into folder.
  void Download(const QString& folder, const QString& name, int size = 200) {
    QString url = "https://" + kHost + "/downloads/version8/" + name;
    if (FOnBeforeFileDownload) FOnBeforeFileDownload(this, 0, name, url);
    // One report at half the size, by integer division: 200 gives 100 of 200, so 50 percent; 3
    // gives 1 of 3, so 33; 0 gives 0 of 0, an unknown length, so 0.
    if (FWebUpdateFileProgress) FWebUpdateFileProgress(this, name, size / 2, size);
    // The folder must end in a slash, as the name is appended as it is. The file is written before
    // it is reported, because the form later passes over a listed file that is not on disk. Two
    // letters make no archive, so the form's own extraction throws on it.
    fixture::writeFile(folder + name, "PK");
    if (FWebUpdateFileDownloaded) FWebUpdateFileDownloaded(this, folder + name);
  }

  // The release refused as the engine's trust checks refuse it; a stop after it leaves the
  // refusal as the reason.
  void Refuse(const QString& why) {
    RefuseRelease(qvr::PackageRefused, why);
    NoteFailure(TQVFailureKind::Cancelled, QString());
  }

  // A failure as the engine reports one that it did not classify.
  void ReportFailure(const QString& text, int status, int err) {
    ReportStatus(qvr::PlatformError.Code, text, status, err);
  }

  Script script;
  int connections = 0;
  int updateRuns = 0;
};

// The window under test with its lasting effects replaced by records: waits, the end of the
// program and, where a test wants it, the extraction.
class TestForm : public TForm1 {
 public:
  TestForm(TEngineFactory factory, TLauncher launch)
      : TForm1(std::move(factory), std::move(launch)) {
    // Assigned once TForm1's constructor has run. From then on the one-second wait costs no time,
    // and the request to end the program leaves the test process alive.
    Sleep = [this](int ms) { sleeps.push_back(ms); };
    Terminate = [this] { ++terminations; };
  }
  int ExtractDownloadedArchive(const QString& path) override {
    // Path and bar position are recorded before the work, so a call that throws is in both lists.
    // The bar stands at the share still to do: for three archives 100, 66 and 33.
    extracted << path;
    progressAtExtract.push_back(ProgressBar1->value());
    if (!extract) return TForm1::ExtractDownloadedArchive(path);
    return extract(path);
  }
  using TForm1::app_folder;
  using TForm1::docs_folder;
  using TForm1::downloads_succeeded;
  using TForm1::QVWEbUpdater;
  using TForm1::unzip_succeeded;

  std::function<int(const QString&)> extract;  // empty: this build's own, which throws
  QStringList extracted;
  std::vector<int> progressAtExtract;
  std::vector<int> sleeps;
  int terminations = 0;
};

// One call of the launcher handed to the form, with its arguments in the order file, folder,
// parameters, elevation as the form passed them.
struct Launch {
  QString file, folder, params;
  bool elevated;
};

// Gives each test its own temporary folder, environment and records. SetUp builds no form, so a
// test can first write files or take variables away and then call Make.
class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    // Moves the system's temporary folder into the test's own, so that the form's working folder
    // there is the one the test fills and inspects.
    qputenv("TMPDIR", tmp.path().toUtf8());
    qputenv("XDG_STATE_HOME", (tmp.path() + "/state").toUtf8());
    // Ends in a slash because tests and Download append file names to it directly.
    scratch = tmp.path() + "/Qvane/";
    ASSERT_TRUE(QDir().mkpath(scratch));
    qputenv("QVUPDATE_HOST", kHost.toUtf8());
    qputenv("QVUPDATE_FIRST_ACCOUNT", "Q12345678");
    qputenv("QVUPDATE_ACCOUNT", kAccount.toUtf8());
    QString scrambled = kPassword;
    // Scrambles in place with the routine that descrambles, which relies on a second pass with the
    // same key giving the plain text back. The creation test proves this when it finds the plain
    // password in the engine.
    Descramble(scrambled, kKey);
    qputenv("QVUPDATE_SCRAMBLED_PASSWORD", fixture::hexUtf16(scrambled));
    qputenv("QVUPDATE_SCRAMBLE_KEY", fixture::hexUtf16(kKey));
    // Set before any form exists, so that an error during the form's creation is recorded as well.
    QVSetDialogs(&dialogs);
    // A global that an earlier test may have left filled; cleared so that a test which expects a
    // name sees the one set by its own run.
    OccasionalDllName.clear();
  }
  void TearDown() override {
    form.reset();  // FormDestroy runs while the dialogs are still recorded
    // The recorder is a member and goes with the fixture, so the global pointer to it is taken
    // back first.
    QVSetDialogs(nullptr);
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    // Drops a function that a test may have installed. It captures locals of the test body by
    // reference, and those no longer exist here.
    SetFolderDialog({});
  }

  TestForm& Make(Script script = {}) {
    // The new form is built before the assignment destroys an earlier one. A test that calls Make
    // again without Close therefore gets the old form's closing step afterwards, in the same
    // dialogs and launches.
    form = std::make_unique<TestForm>(
        [this, script](QObject* owner) {
          // A bare pointer for the tests. The form is the engine's parent and deletes it, so
          // engine must not be used after Close.
          engine = new ScriptedEngine(owner, script);
          return engine;
        },
        [this](const QString& f, const QString& d, const QString& p, bool e) {
          // Answering true tells the form that the program was started.
          launches.push_back({f, d, p, e});
          return true;
        });
    // An update needs a settings-and-data folder; without a settings file there is none.
    if (form->docs_folder.isEmpty()) {
      form->docs_folder = tmp.path() + "/data/";
      QDir().mkpath(form->docs_folder);
    }
    return *form;
  }
  // The lines of ListBox1.
  QStringList Lines() const {
    // Reads the widget itself, so the eight leading blanks of a line are part of the text. Needs a
    // living form.
    QStringList l;
    for (int i = 0; i < form->ListBox1->count(); ++i) l << form->ListBox1->item(i)->text();
    return l;
  }
  // Destroys the form, which runs its closing step: it starts the suite or shows the closing
  // message. The reference returned by Make is dead afterwards, so tests copy what they still
  // need, such as app_folder, beforehand.
  void Close() { form.reset(); }

  QTemporaryDir tmp;
  QString scratch;
  RecordingDialogs dialogs;
  std::unique_ptr<TestForm> form;
  ScriptedEngine* engine = nullptr;
  std::vector<Launch> launches;
};

// --- layout ---

TEST_F(MainWindow, LayoutOfEveryControl) {
  TestForm& f = Make();
  EXPECT_EQ(f.size(), QSize(564, 404));
  EXPECT_EQ(f.windowTitle(), "Quorvane Update");
  EXPECT_EQ(f.font().family(), "Tahoma");
  EXPECT_EQ(f.font().pixelSize(), 11);
  // Geometry counts from the parent, so the folder boxes and their buttons are measured inside
  // GroupBoxMain and the others in the window. The aligned controls fill the window exactly: 353 +
  // 211 = 564 across and 357 + 17 + 30 = 404 down.
  struct Case {
    const char* name;
    QRect geometry;
  } cases[] = {
      {"ButtonStart", {262, 24, 75, 25}},      {"ButtonStop", {262, 55, 75, 25}},
      {"ProgressBar1", {0, 357, 564, 17}},     {"ListBox1", {353, 0, 211, 357}},
      {"StatusBar1", {0, 374, 564, 30}},       {"GroupBoxMain", {8, 8, 248, 129}},
      {"EditFolderQvane", {11, 32, 200, 21}},  {"SpeedButtonProgs", {217, 32, 23, 22}},
      {"EditFolderDocsQV", {12, 86, 199, 21}}, {"SpeedButtonNonProg", {217, 85, 23, 22}},
      {"Image1", {26, 152, 193, 191}},         {"HTMLabel2", {250, 217, 67, 32}},
  };
  for (const Case& c : cases) {
    auto* w = f.findChild<QWidget*>(QString::fromLatin1(c.name));
    // Stops the test at a control that was not found, before the next line uses the pointer.
    ASSERT_NE(w, nullptr) << c.name;
    EXPECT_EQ(w->geometry(), c.geometry) << c.name;
  }
  EXPECT_EQ(f.Label3->pos(), QPoint(12, 16));
  EXPECT_EQ(f.Label4->pos(), QPoint(12, 69));
  EXPECT_EQ(f.Label3->text(), "program");
  EXPECT_EQ(f.Label4->text(), "settings and data");
  for (QWidget* child :
       {static_cast<QWidget*>(f.Label3), static_cast<QWidget*>(f.EditFolderQvane),
        static_cast<QWidget*>(f.SpeedButtonProgs), static_cast<QWidget*>(f.Label4),
        static_cast<QWidget*>(f.EditFolderDocsQV), static_cast<QWidget*>(f.SpeedButtonNonProg)})
    EXPECT_EQ(child->parentWidget(), f.GroupBoxMain) << child->objectName().toStdString();
  EXPECT_EQ(f.ButtonStart->text(), "Check");
  EXPECT_EQ(f.ButtonStop->text(), "Stop");
  // "&&" is the group box's way of showing one ampersand.
  EXPECT_EQ(f.GroupBoxMain->title(), "Download Folders && Settings");
  EXPECT_TRUE(f.SpeedButtonProgs->autoRaise());
  EXPECT_FALSE(f.SpeedButtonProgs->icon().isNull());
  EXPECT_FALSE(f.SpeedButtonNonProg->icon().isNull());
  ASSERT_FALSE(f.Image1->pixmap().isNull());
  // The picture is larger than its label of 193 by 191, so it shows whole only because the label
  // scales its contents.
  EXPECT_EQ(f.Image1->pixmap().size(), QSize(256, 256));
  EXPECT_TRUE(f.Image1->hasScaledContents());

  // "Check" is the first control that takes focus.
  QWidget* first = f.nextInFocusChain();
  while (first != &f && !(first->focusPolicy() & Qt::TabFocus)) first = first->nextInFocusChain();
  // The search also ends when it comes back to the window, so a form without any control that
  // takes Tab fails here instead of looping for good.
  EXPECT_EQ(first, f.ButtonStart);

  // The list starts empty, so a download is reported to have a row whose height can be measured.
  f.WebUpdate4FileDownloaded(nullptr, "/x/a.zip");
  EXPECT_EQ(f.ListBox1->visualItemRect(f.ListBox1->item(0)).height(), 13);

  f.show();
  f.resize(700, 500);  // the aligned controls follow the window
  // The list keeps its width and stays at the right edge: 700 - 211 = 489. Its height is what the
  // two bars leave: 500 - 30 - 17 = 453.
  EXPECT_EQ(f.ListBox1->geometry(), QRect(489, 0, 211, 453));
  EXPECT_EQ(f.StatusBar1->geometry(), QRect(0, 470, 700, 30));
}

TEST_F(MainWindow, ProgressBarIsGreenOnWhite) {
  TestForm& f = Make();
  EXPECT_EQ(f.ProgressBar1->value(), 0);  // reset by FormCreate
  EXPECT_EQ(f.ProgressBar1->minimum(), 0);
  EXPECT_EQ(f.ProgressBar1->maximum(), 100);
  f.ProgressBar1->setValue(50);
  const QImage img = f.ProgressBar1->grab().toImage();
  // With the bar at 50, a quarter of the width lies well inside the filled part and three quarters
  // well inside the empty part, so rounding at the border between them does not matter.
  const QColor done = img.pixelColor(img.width() / 4, img.height() / 2);
  const QColor left = img.pixelColor(img.width() * 3 / 4, img.height() / 2);
  // Compares the channels with a margin of 60, so the exact shade may differ between styles. The
  // empty part has to be pure white.
  EXPECT_GT(done.green(), done.red() + 60);
  EXPECT_GT(done.green(), done.blue() + 60);
  EXPECT_EQ(left, QColor(Qt::white));
}

TEST_F(MainWindow, HyperlinkHoverHintAndClick) {
  TestForm& f = Make();
  f.show();
  THTMLabel* link = f.HTMLabel2;
  std::vector<QUrl> opened;
  // Replaces the opening of a browser by a record, so that clicks have no effect outside the test.
  link->OpenLink = [&](const QUrl& u) { opened.push_back(u); };
  EXPECT_TRUE(link->toolTip().startsWith("https://"));
  EXPECT_EQ(link->LinkTarget().host(), "www.facebook.com");
  EXPECT_TRUE(link->text().contains("Facebook Group"));

  // Counts pixels whose red and blue both exceed green by more than 40. Black, white and grey have
  // equal channels and are not counted, so the count is 0 until the hover colour appears.
  auto countPurple = [](const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const QColor c = img.pixelColor(x, y);
        if (c.red() > c.green() + 40 && c.blue() > c.green() + 40) ++n;
      }
    return n;
  };
  EXPECT_EQ(countPurple(link->grab().toImage()), 0);
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(link, &enter);
  EXPECT_TRUE(link->Hovered());
  QImage hovered = link->grab().toImage();
  // The corner lies outside the text: hovering may recolour the letters but not fill the
  // background.
  EXPECT_EQ(hovered.pixelColor(link->width() - 1, link->height() - 1), QColor(Qt::white));
  EXPECT_GT(countPurple(hovered), 10);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(link, &leave);
  EXPECT_FALSE(link->Hovered());
  EXPECT_EQ(countPurple(link->grab().toImage()), 0);

  auto click = [&](Qt::MouseButton button) {
    // The point lies inside the link's text. Press and release are both sent; at the release the
    // button is the one that changed, while none is held any more.
    const QPointF at(8, 6);
    QMouseEvent press(QEvent::MouseButtonPress, at, link->mapToGlobal(at), button, button,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, link->mapToGlobal(at), button, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(link, &press);
    QCoreApplication::sendEvent(link, &release);
  };
  // The right button goes first, so that the count of one after the left click proves both that
  // the right click opened nothing and that the left one opened the link once.
  click(Qt::RightButton);
  EXPECT_TRUE(opened.empty());
  click(Qt::LeftButton);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], link->LinkTarget());
}

// --- creation and showing ---

TEST_F(MainWindow, CreationConfiguresTheEngineAndShowingAppliesTheServerSettings) {
  // With folder=self the settings-and-data folder is the program's own folder, so both folder
  // boxes below expect the executable's folder. The file must exist before Make, as creation reads
  // it.
  fixture::writeFile(DefaultSettingsLocation() + "/settings_folder.txt",
                     "[Settings]\nfolder=self\n");
  TestForm& f = Make();
  ASSERT_EQ(f.QVWEbUpdater, engine);
  EXPECT_EQ(engine->parent(), &f);
  EXPECT_FALSE(engine->ShowDownloadProgress());
  EXPECT_EQ(engine->LogFileName(), platform::stateRoot() + "/QVUpdate8.log");
  // Creation hands over only the first account name and an empty password. Showing the window
  // replaces both, which is why the same getters are read again after show.
  EXPECT_EQ(engine->UserID(), "Q12345678");
  EXPECT_EQ(engine->Password(), "");
  for (bool assigned : {bool(engine->OnFileProgress()), bool(engine->OnStatus()),
                        bool(engine->OnBeforeFileDownload()), bool(engine->OnFileDownloaded()),
                        bool(engine->OnSuccess())})
    EXPECT_TRUE(assigned);
  EXPECT_EQ(f.app_folder, platform::executableDir());
  EXPECT_EQ(f.EditFolderQvane->text(), platform::executableDir());
  EXPECT_EQ(f.docs_folder, platform::executableDir());
  EXPECT_EQ(f.EditFolderDocsQV->text(), platform::executableDir());
  EXPECT_FALSE(f.downloads_succeeded);
  EXPECT_FALSE(f.unzip_succeeded);

  f.show();
  EXPECT_EQ(engine->Password(), kPassword);
  EXPECT_EQ(engine->UserID(), kAccount);
  EXPECT_EQ(engine->Port(), 22);
  EXPECT_EQ(engine->URL(), "https://" + kHost + "/downloads/version8/QVUpdate8.inf");
  EXPECT_EQ(engine->UpdateUpdate(), wuuSilent);
  // Removed so that later tests in this process do not find it; without a settings file
  // docs_folder stays empty, and Make then supplies one.
  QFile::remove(DefaultSettingsLocation() + "/settings_folder.txt");
}

TEST_F(MainWindow, ErrorDuringCreationIsShownAndTheWindowStillOpens) {
  // Built without Make because the factory has to throw. The fixture's engine pointer stays null,
  // and the form has no engine for its whole life.
  form = std::make_unique<TestForm>(
      [](QObject*) -> TQV_WebUpdater* { throw std::runtime_error("no engine today"); },
      [this](const QString& f, const QString& d, const QString& p, bool e) {
        launches.push_back({f, d, p, e});
        return true;
      });
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, "no engine today");
  EXPECT_EQ(dialogs.boxes[0].icon, TQVDialogs::Icon::Error);
  // The error struck before the folders were filled in and the bar was reset, so the boxes are
  // empty and the bar still stands at 50 instead of 0.
  EXPECT_EQ(form->EditFolderQvane->text(), "");
  EXPECT_EQ(form->EditFolderDocsQV->text(), "");
  EXPECT_EQ(form->ProgressBar1->value(), 50);  // the designed position
  form->show();
  // Both handlers must cope with a form that has no engine; getting past these two calls is the
  // check.
  form->ButtonStartClick(form->ButtonStart);
  form->ButtonStopClick(form->ButtonStop);
  Close();
  EXPECT_TRUE(launches.empty());
  EXPECT_EQ(dialogs.Texts().last(), "You may need to install from " + kHost + "/quorvane");
}

// --- "Check" ---

TEST_F(MainWindow, CheckOutcomesThatEndWithoutARun) {
  // The status texts show how outcomes are grouped: 6 is no answer the quick check accepts and
  // reads like a missing connection, 7 means nothing newer, and 8 counts as an update only if
  // GetFileDetails leaves at least one entry.
  struct Case {
    const char* name;
    bool connects;
    int versionCheck;
    int fileCount;
    const char* status;
  } cases[] = {
      {"no connection", false, 13, 0, "failed to connect"},
      {"an outcome the quick check does not count", true, 6, 0, "failed to connect"},
      {"no update", true, 7, 0, "Connected OK. no update needed"},
      {"unconditional update that leaves no file", true, 8, 0, "Connected OK. no update needed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script s;
    s.connects = c.connects;
    s.versionCheck = c.versionCheck;
    s.fileCount = c.fileCount;
    TestForm& f = Make(s);
    for (int attempt = 0; attempt < 2; ++attempt) {  // "Check" may be pressed again
      f.ButtonStartClick(f.ButtonStart);
      EXPECT_EQ(f.StatusText(), c.status);
      EXPECT_TRUE(f.ButtonStart->isEnabled());
    }
    // Two attempts with one connection each: the check ended before a run, which would have
    // connected once more. Read before Close, since the engine goes with the form.
    EXPECT_EQ(engine->connections, 2);
    EXPECT_EQ(engine->updateRuns, 0);
    EXPECT_EQ(f.windowTitle(), "Quorvane Update");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(OccasionalDllName, "qv8occasional.dll");
    Close();
    // The boxes are not cleared between the cases, so only the last one, shown by this Close, is
    // compared.
    ASSERT_FALSE(dialogs.boxes.empty());
    EXPECT_EQ(dialogs.boxes.back().text, "You may need to install from updates.test/quorvane");
    EXPECT_TRUE(launches.empty());
  }
}

TEST_F(MainWindow, ASecondClickWhileTheCheckFetchesStartsNothing) {
  Script s;
  // The hook has to exist before the form, as Make copies the script, so it reaches the form
  // through a pointer that is filled in afterwards.
  TestForm* f = nullptr;
  int clicks = 0;
  s.whileFetching = [&] {
    // The limit ends the recursion should a nested click ever start a check: each would fetch and
    // click again. The test then fails by its counts instead of exhausting the stack.
    if (clicks++ < 3) f->ButtonStartClick(f->ButtonStart);
  };
  f = &Make(s);
  f->ButtonStartClick(f->ButtonStart);
  // One check and one run: each fetched the control file once, and the clicks made inside
  // them (one in each, then none left) were ignored.
  EXPECT_EQ(engine->connections, 2);
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(engine->updateRuns, 1);
}

TEST_F(MainWindow, MissingSettingsAreReportedAtCheckWithoutContactingTheServer) {
  for (const char* v : {"QVUPDATE_HOST", "QVUPDATE_FIRST_ACCOUNT", "QVUPDATE_ACCOUNT",
                        "QVUPDATE_SCRAMBLED_PASSWORD", "QVUPDATE_SCRAMBLE_KEY"})
    qunsetenv(v);
  // With the variables gone the settings could still come from this file, so the test makes sense
  // only if there is none.
  ASSERT_FALSE(QFileInfo::exists(ServerSettingsFile()));
  TestForm& f = Make();
  f.show();
  f.ButtonStartClick(f.ButtonStart);
  EXPECT_EQ(f.StatusText(), "settings missing: " + ServerSettingsFile());
  EXPECT_EQ(engine->connections, 0);
  EXPECT_TRUE(f.ButtonStart->isEnabled());
}

// The whole run of a newer build: caption, status texts, list lines, progress, flags, outcome,
// the one-second wait, the end of the program and the start of the suite at close.
TEST_F(MainWindow, SuccessfulRunOfANewerBuild) {
  QString statusAtStart, statusAtFirstDownload;
  std::vector<int> progress;
  std::optional<Qt::CursorShape> cursorDuringRun;
  bool checkEnabledDuringRun = true;
  Script s;
  s.versionCheck = 13;
  // Runs inside GetFileUpdates, in the middle of the run. What can be seen only then is stored in
  // locals and compared after the click has returned.
  s.downloads = [&](ScriptedEngine& e) {
    statusAtStart = form->StatusText();
    cursorDuringRun = QApplication::overrideCursor()
                          ? std::optional(QApplication::overrideCursor()->shape())
                          : std::nullopt;
    checkEnabledDuringRun = form->ButtonStart->isEnabled();
    e.Download(scratch, "pack1.zip", 200);
    statusAtFirstDownload = form->StatusText();
    progress.push_back(form->ProgressBar1->value());
    e.Download(scratch, "pack2.zip", 3);
    progress.push_back(form->ProgressBar1->value());
    // An .INF file that is not the control file: it is listed and handed to the extraction like
    // the packages. Its size of 0 stands for an unknown length.
    e.Download(scratch, "README.INF", 0);
    progress.push_back(form->ProgressBar1->value());
    e.Download(tmp.path() + "/", "whatsnew.txt");
    return 0;
  };
  TestForm& f = Make(s);
  f.extract = [](const QString&) { return 2; };
  f.show();
  f.ButtonStartClick(f.ButtonStart);

  EXPECT_EQ(OccasionalDllName, "qv8occasional.dll");
  EXPECT_EQ(f.windowTitle(), "Quorvane Tools updating 0.0.0.0 to 8.1.0.200 of 15/03/2025");
  EXPECT_EQ(statusAtStart, "new version: 15/03/2025 (now: 02/11/2024), unsigned");
  EXPECT_EQ(cursorDuringRun, Qt::WaitCursor);
  EXPECT_FALSE(checkEnabledDuringRun);
  EXPECT_TRUE(engine->ForceUpdate());
  EXPECT_EQ(statusAtFirstDownload, "https://updates.test/downloads/version8/pack1.zip");
  EXPECT_EQ(progress, (std::vector<int>{50, 33, 0}));
  EXPECT_EQ(Lines(), (QStringList{"        pack1.zip", "        pack2.zip", "        README.INF",
                                  "        whatsnew.txt"}));
  // whatsnew.txt lies outside the scratch folder: listed, not extracted.
  EXPECT_EQ(f.extracted,
            (QStringList{scratch + "pack1.zip", scratch + "pack2.zip", scratch + "README.INF"}));
  // Four lines are listed, so each takes a quarter off the bar: 100, 75, 50. The fourth lies
  // outside the scratch folder, so no extraction records the 25.
  EXPECT_EQ(f.progressAtExtract, (std::vector<int>{100, 75, 50}));
  EXPECT_EQ(f.ProgressBar1->value(), 0);
  // Three extractions at two files each make six.
  EXPECT_EQ(f.StatusText(), "No problems. 6 files updated today");
  EXPECT_TRUE(f.downloads_succeeded);
  EXPECT_TRUE(f.unzip_succeeded);
  EXPECT_EQ(f.ButtonStart->text(), "Done");
  EXPECT_FALSE(f.ButtonStart->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(f.sleeps, (std::vector<int>{1000}));
  EXPECT_EQ(f.terminations, 1);
  EXPECT_EQ(f.windowTitle(), "Quorvane Tools updating 0.0.0.0 to 8.1.0.200 of 15/03/2025");

  const QString appFolder = f.app_folder;
  Close();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].file, appFolder + "Quorvane8.exe");
  EXPECT_EQ(launches[0].folder, appFolder);
  EXPECT_EQ(launches[0].params, "");
  EXPECT_FALSE(launches[0].elevated);
  EXPECT_TRUE(dialogs.boxes.empty());
}

// Outcomes of the extraction loop. Each case lists the files downloaded into the scratch folder
// (in order, so names may repeat) and what extracting each yields.
TEST_F(MainWindow, ExtractionOutcomes) {
  // A run's input is versionCheck, downloads, absentAtExtraction, yields and updatesResult; the
  // rest is expected. File names stand without a folder and get the scratch folder put before
  // them.
  struct Case {
    const char* name;
    int versionCheck;
    QStringList downloads;
    QStringList absentAtExtraction;  // removed again before the loop reaches them
    std::map<QString, int> yields;
    int updatesResult;
    QStringList expectedExtracted;
    // The share still to do before each extraction, cut to a whole percent: with three files 300 /
    // 3 = 100, 200 / 3 = 66 and 100 / 3 = 33; with two files 100 and 50.
    std::vector<int> expectedProgress;
    const char* status;
    // Does not decide on its own whether the suite starts: when the downloads fail this flag is
    // still true, as no extraction failed, yet closing starts nothing.
    bool unzipOk;
    // Differs from launchesAtClose in one case: a run that succeeds without any download ends as
    // "Done" and starts the suite at close, but does not end the program by itself.
    bool terminates;
    bool launchesAtClose;
  } cases[] = {
      {"three archives",
       8,
       {"a.zip", "b.zip", "c.zip"},
       {},
       {{"a.zip", 1}, {"b.zip", 1}, {"c.zip", 1}},
       0,
       {"a.zip", "b.zip", "c.zip"},
       {100, 66, 33},
       "No problems. 3 files updated today",
       true,
       true,
       true},
      // A package that yields no file stops none of the others.
      {"one archive yields nothing",
       13,
       {"a.zip", "b.zip", "c.zip"},
       {},
       {{"a.zip", 4}, {"b.zip", 0}, {"c.zip", 5}},
       0,
       {"a.zip", "b.zip", "c.zip"},
       {100, 66, 33},
       "No problems. 9 files updated today",
       true,
       true,
       true},
      {"the same archive twice",
       13,
       {"a.zip", "a.zip"},
       {},
       {{"a.zip", 3}},
       0,
       {"a.zip", "a.zip"},
       {100, 50},
       "No problems. 6 files updated today",
       true,
       true,
       true},
      {"a listed file that is gone",
       13,
       {"a.zip", "gone.zip"},
       {"gone.zip"},
       {{"a.zip", 1}},
       0,
       {"a.zip"},
       {100},
       "No problems. 1 file updated today",
       true,
       true,
       true},
      {"nothing downloaded",
       13,
       {},
       {},
       {},
       0,
       {},
       {},
       "No problems. 0 files updated today",
       true,
       false,
       true},
      {"downloads failed",
       13,
       {"a.zip"},
       {},
       {{"a.zip", 1}},
       -1,
       {},
       {},
       "download problem",
       true,
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one temporary folder, so the files of the case before are cleared away and
    // the empty folder is made again for Download to write into.
    QDir(scratch).removeRecursively();
    QDir().mkpath(scratch);
    Script s;
    s.versionCheck = c.versionCheck;
    s.downloads = [&](ScriptedEngine& e) {
      for (const QString& d : c.downloads) e.Download(scratch, d);
      // Removed after all downloads were reported but before the step returns, so the names are in
      // the list while the files are gone when the extraction comes to them.
      for (const QString& gone : c.absentAtExtraction) QFile::remove(scratch + gone);
      return c.updatesResult;
    };
    TestForm& f = Make(s);
    // at() throws for a name that the case does not list, so an unexpected extraction shows up as
    // a failure instead of counting as zero files.
    f.extract = [&](const QString& path) { return c.yields.at(QFileInfo(path).fileName()); };
    f.show();
    f.ButtonStartClick(f.ButtonStart);
    QStringList expected;
    for (const QString& n : c.expectedExtracted) expected << scratch + n;
    EXPECT_EQ(f.extracted, expected);
    EXPECT_EQ(f.progressAtExtract, c.expectedProgress);
    EXPECT_EQ(f.ProgressBar1->value(), 0);
    EXPECT_EQ(f.StatusText(), c.status);
    EXPECT_EQ(f.unzip_succeeded, c.unzipOk);
    EXPECT_EQ(f.terminations, c.terminates ? 1 : 0);
    // A successful run is done for good; after a failure "Check" can be pressed again.
    EXPECT_EQ(f.ButtonStart->text(), c.launchesAtClose ? "Done" : "Check");
    EXPECT_EQ(f.ButtonStart->isEnabled(), !c.launchesAtClose);
    dialogs.boxes.clear();
    launches.clear();
    Close();
    EXPECT_EQ(launches.size(), c.launchesAtClose ? 1u : 0u);
    // Without a launch exactly one box appears at close, the closing message; with a launch there
    // is none.
    EXPECT_EQ(dialogs.boxes.size(), c.launchesAtClose ? 0u : 1u);
  }
}

TEST_F(MainWindow, StopDuringTheDownloadsCancelsTheRun) {
  Script s;
  s.downloads = [&](ScriptedEngine& e) {
    e.Download(scratch, "a.zip");
    form->ButtonStop->click();  // as if pressed while the progress handler handled events
    EXPECT_TRUE(e.Cancelled());
    // The step reports success although Stop was pressed. The form therefore has to ask the engine
    // whether it was cancelled and cannot rely on this result.
    return 0;
  };
  TestForm& f = Make(s);
  f.extract = [](const QString&) { return 1; };
  f.ButtonStartClick(f.ButtonStart);
  EXPECT_FALSE(f.downloads_succeeded);
  EXPECT_TRUE(f.extracted.isEmpty());
  EXPECT_EQ(f.StatusText(), "download problem: the update was stopped");
}

TEST_F(MainWindow, EventHandlers) {
  TestForm& f = Make();
  // The percent is cut, not rounded, so 1 of 3 gives 33. A size of 0 gives 0 without a division,
  // whatever the position.
  struct Progress {
    int pos, size, expected;
  } progress[] = {
      {50, 200, 25},
      {30'000'000, 40'000'000, 75},  // Pos x 100 passes 2^31
      {2'147'483'647, 2'147'483'647, 100},
      {1, 3, 33},
      {0, 0, 0},  // unknown length
      {5, 0, 0},
  };
  for (const Progress& p : progress) {
    // A value that no row expects, so that the number read back, 0 included, must have been set by
    // the handler.
    f.ProgressBar1->setValue(42);
    f.WebUpdate4FileProgress(nullptr, "f", p.pos, p.size);
    EXPECT_EQ(f.ProgressBar1->value(), p.expected) << p.pos << "/" << p.size;
  }

  // The name is what follows the last separator of either kind. Only the control file is left out:
  // another .INF name, in whatever case, or an .inf inside a name or folder does not matter.
  struct Downloaded {
    const char* file;
    const char* line;  // nullptr: not listed
  } downloaded[] = {
      {"/tmp/x/QVUpdate8.inf", nullptr},         {"/tmp/x/NOTES.INF", "        NOTES.INF"},
      {"/tmp/x/notes.Inf", "        notes.Inf"}, {"/tmp/x/pack.inf.zip", "        pack.inf.zip"},
      {"/tmp/x.inf/pack", "        pack"},       {"C:\\temp\\Qvane\\pack.zip", "        pack.zip"},
      {"bare.zip", "        bare.zip"},
  };
  for (const Downloaded& d : downloaded) {
    const int before = f.ListBox1->count();
    f.WebUpdate4FileDownloaded(nullptr, d.file);
    if (!d.line) {
      EXPECT_EQ(f.ListBox1->count(), before) << d.file;
    } else {
      // The row count before the call is the index of the new row. The assertion stops the test
      // before a row that is not there would be read.
      ASSERT_EQ(f.ListBox1->count(), before + 1) << d.file;
      EXPECT_EQ(f.ListBox1->item(before)->text(), d.line);
    }
  }

  f.SetStatusText("before");
  // A report with code 3 and error 0 leaves the text alone, which is why a known text is set
  // first.
  f.WebUpdate4Status(nullptr, "Connecting", 3, 0);
  EXPECT_EQ(f.StatusText(), "before");
  // The %1 belongs to the message and has to stay as it is when the two numbers are added; filling
  // the numbers into the message as a format would replace it.
  f.WebUpdate4Status(nullptr, "Fetch of %1 failed", 2, 12029);
  EXPECT_EQ(f.StatusText(), "Fetch of %1 failed (code 2) (error 12029)");

  QString url = "https://updates.test/downloads/version8/a.zip";
  f.WebUpdate4BeforeFileDownload(nullptr, 0, "a", url);
  EXPECT_EQ(f.StatusText(), url);
  EXPECT_EQ(url, "https://updates.test/downloads/version8/a.zip");
  // The account and password are cut from the text shown, but the address itself must stay
  // unchanged, since the download still needs them.
  QString withAccount = "https://" + kAccount + ":" + kPassword + "@updates.test/a.zip";
  f.WebUpdate4BeforeFileDownload(nullptr, 0, "a", withAccount);
  EXPECT_EQ(f.StatusText(), "https://updates.test/a.zip");
  EXPECT_EQ(withAccount, "https://" + kAccount + ":" + kPassword + "@updates.test/a.zip");
}

// Old packages go before the run; links are unlinked, never followed.
TEST_F(MainWindow, ScratchFolderCleanUp) {
  const QString outside = tmp.path() + "/elsewhere";
  fixture::writeFile(outside + "/inner.zip", "keep");
  fixture::writeFile(outside + "/data.txt", "keep");
  fixture::writeFile(scratch + "old1.zip", "old");
  fixture::writeFile(scratch + "UPPER.ZIP", "old");
  fixture::writeFile(scratch + ".hidden.zip", "old");
  fixture::writeFile(scratch + "readonly.zip", "old");
  // Without write permission the file must still go: on POSIX systems removal depends on the
  // rights to the folder, not on those to the file.
  QFile::setPermissions(scratch + "readonly.zip",
                        QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
  fixture::writeFile(scratch + "keep.txt", "keep");
  fixture::writeFile(scratch + "archive.zip.part", "keep");
  // A real folder whose name ends in .zip is no package; it stays, and so does its content.
  fixture::writeFile(scratch + "realdir.zip/x.txt", "keep");
  // Points at a folder. Deleting through the link would take inner.zip and data.txt with it, which
  // the checks at the end would notice.
  ASSERT_TRUE(QFile::link(outside, scratch + "link.zip"));
  // A link to nothing: a test for existence that follows links calls it absent, yet it has to be
  // removed.
  ASSERT_TRUE(QFile::link(tmp.path() + "/nowhere", scratch + "dangling.zip"));

  QStringList atRun;
  Script s;
  s.downloads = [&](ScriptedEngine&) {
    // Taken inside the download step, so the clean-up must already be done. Hidden brings in names
    // with a leading dot and System brings in broken links; without these flags leftovers of
    // either kind would go unseen.
    atRun = QDir(scratch).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    return 0;
  };
  TestForm& f = Make(s);
  f.ButtonStartClick(f.ButtonStart);
  EXPECT_EQ(atRun, (QStringList{"archive.zip.part", "keep.txt", "realdir.zip"}));
  EXPECT_TRUE(QFileInfo::exists(outside + "/inner.zip"));
  EXPECT_TRUE(QFileInfo::exists(outside + "/data.txt"));
  EXPECT_TRUE(QFileInfo::exists(scratch + "realdir.zip/x.txt"));
}

// --- the standard error box ---

class Thrower : public QWidget {
 public:
  // Raised before onUser runs, so a delivery that ends in an exception is counted too.
  int delivered = 0;
  std::function<void()> onUser;

 protected:
  // Takes a User event for itself and passes the others on. Returning true marks the event as
  // handled, which the tests tell apart from the false they get after an exception.
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) {
      ++delivered;
      if (onUser) onUser();
      return true;
    }
    return QWidget::event(e);
  }
};

TEST_F(MainWindow, ApplicationShowsAnExceptionLeavingAHandlerOnceAndGoesOn) {
  Thrower w;
  bool afterThrow = false;
  w.onUser = [&] {
    throw std::runtime_error("Archive \"x.zip\" cannot be opened");
    afterThrow = true;
  };
  QEvent e(QEvent::User);
  // The exception stops at the application object, which shows it and reports the event as not
  // handled; nothing reaches this call.
  EXPECT_FALSE(QCoreApplication::sendEvent(&w, &e));
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, "Archive \"x.zip\" cannot be opened");
  EXPECT_EQ(dialogs.boxes[0].icon, TQVDialogs::Icon::Error);
  EXPECT_FALSE(afterThrow);

  // Posted events too, and an exception of no standard type.
  w.onUser = [] { throw 42; };
  // A posted event belongs to the queue, which deletes it, hence new here and a local variable for
  // sendEvent.
  QCoreApplication::postEvent(&w, new QEvent(QEvent::User));
  QCoreApplication::processEvents();
  ASSERT_EQ(dialogs.boxes.size(), 2u);
  EXPECT_EQ(dialogs.boxes[1].text, "An unknown error occurred.");

  w.onUser = nullptr;
  QEvent again(QEvent::User);
  EXPECT_TRUE(QCoreApplication::sendEvent(&w, &again));
  // Two deliveries that threw and one that did not. The unchanged count of two boxes shows that an
  // error is not shown again later.
  EXPECT_EQ(w.delivered, 3);
  EXPECT_EQ(dialogs.boxes.size(), 2u);
}

// The window's handlers catch at the slot: a signal emitted outside any event delivery (as
// QAbstractButton::click() does) shows the error box and returns normally, with the signal's
// arguments passed on.
TEST_F(MainWindow, HandlersCatchTheirExceptionsAtTheSlot) {
  // The label serves only as a sender whose signal carries an argument; it is not shown.
  QLabel label;
  QString linked;
  QObject::connect(&label, &QLabel::linkActivated, &label, QVHandler([&](const QString& link) {
    linked = link;
    throw std::runtime_error("cannot open " + link.toStdString());
  }));
  EXPECT_NO_THROW(emit label.linkActivated("https://example.test/"));
  EXPECT_EQ(linked, "https://example.test/");
  EXPECT_EQ(dialogs.Texts(), QStringList{"cannot open https://example.test/"});

  Script s;
  s.downloads = [&](ScriptedEngine& e) {
    e.Download(scratch, "a.zip");
    return 0;
  };
  TestForm& f = Make(s);  // the window's own extraction, which throws on a file that is no zip
  f.show();
  // Drops the box of the first half, so that the next count covers only the click.
  dialogs.boxes.clear();
  EXPECT_NO_THROW(f.ButtonStart->click());
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_TRUE(dialogs.boxes[0].text.contains("a.zip")) << dialogs.boxes[0].text.toStdString();
  EXPECT_TRUE(f.ButtonStart->isEnabled());
}

// A click on "Check" whose extraction throws: the window ends the run as failed (status with
// the archive's error, cursor and bar reset, "Check" usable), then the error box shows the
// message; the program goes on and closing it does not start the suite.
TEST_F(MainWindow, ExtractionErrorFromAClickReachesTheErrorBox) {
  Script s;
  s.downloads = [&](ScriptedEngine& e) {
    e.Download(scratch, "a.zip");
    // The second package is there to show that an exception ends the loop: extracted holds a.zip
    // alone. A package that merely yields no files would not stop the others.
    e.Download(scratch, "b.zip");
    return 0;
  };
  TestForm& f = Make(s);  // the window's own extraction
  f.show();
  // Goes through the application's event delivery like a real click. Calling ButtonStartClick
  // directly would instead let the exception out to the test.
  auto click = [&](QWidget* w) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QCoreApplication::sendEvent(w, &release);
  };
  click(f.ButtonStart);
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  // The downloaded "archive" is no zip: the archive's own error names it.
  EXPECT_TRUE(dialogs.boxes[0].text.contains("a.zip")) << dialogs.boxes[0].text.toStdString();
  EXPECT_EQ(dialogs.boxes[0].icon, TQVDialogs::Icon::Error);
  EXPECT_EQ(f.extracted, QStringList{scratch + "a.zip"});
  EXPECT_EQ(f.StatusText(), "problem extracting the download: " + dialogs.boxes[0].text);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(f.ProgressBar1->value(), 0);
  EXPECT_TRUE(f.ButtonStart->isEnabled());
  EXPECT_EQ(f.ButtonStart->text(), "Check");
  EXPECT_FALSE(f.Running());
  // The two flags part here: the downloads were complete, and only the extraction failed. Closing
  // needs both to start the suite.
  EXPECT_TRUE(f.downloads_succeeded);
  EXPECT_FALSE(f.unzip_succeeded);

  // The program goes on: the other button still works.
  click(f.ButtonStop);
  EXPECT_TRUE(engine->Cancelled());

  dialogs.boxes.clear();
  Close();
  EXPECT_TRUE(launches.empty());
  EXPECT_EQ(dialogs.Texts(), QStringList{"You may need to install from updates.test/quorvane"});
}

// --- end states ---

// Every way a run can fail ends in the same honest state: the status says what failed and why,
// the cursor, the bar and the progress line are reset, "Check" can be pressed again, and
// closing shows the closing message instead of starting the suite.
TEST_F(MainWindow, EveryFailureEndsInAnHonestState) {
  // A case without extract uses a function that returns 1, so the failure can only come from the
  // download step.
  struct Case {
    const char* name;
    std::function<int(ScriptedEngine&)> downloads;
    std::function<int(const QString&)> extract;
    QString status;
    bool throws;  // the error also reaches the error box
  } cases[] = {
      {"the engine reports a failure",
       [this](ScriptedEngine& e) {
         e.Download(scratch, "a.zip");
         // Status 5 and error 401 go to the engine with the text, but the run's final status shows
         // the reason alone, without the numbers.
         e.ReportFailure("the server refused the account name or password", 5, 401);
         return -1;
       },
       {},
       "download problem: the server refused the account name or password",
       false},
      {"Stop pressed",
       [this](ScriptedEngine& e) {
         e.Download(scratch, "a.zip");
         form->ButtonStop->click();
         return 0;
       },
       {},
       "download problem: the update was stopped",
       false},
      {"Esc pressed",
       [this](ScriptedEngine& e) {
         e.Download(scratch, "a.zip");
         // Sent to the list and not to the window: Esc has to work from whichever control has the
         // focus.
         QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(form->ListBox1, &esc);
         return 0;
       },
       {},
       "download problem: the update was stopped",
       false},
      {"the scratch folder is full",
       [this](ScriptedEngine& e) -> int {
         e.Download(scratch, "a.zip");
         throw std::runtime_error("cannot write a.zip: No space left on device");
       },
       {},
       "download problem: cannot write a.zip: No space left on device",
       true},
      {"a download cannot be written for want of space",
       [this](ScriptedEngine& e) -> int {
         e.Download(scratch, "a.zip");
         // The status sentence is built from the failure's fields and not from the exception's
         // text. The 3 shifted by 20 bits is 3,145,728 bytes, which is shown as 3 MB.
         TQVFailure full;
         full.Kind = TQVFailureKind::DiskFull;
         full.Subject = "/tmp/work";
         full.BytesMissing = qint64{3} << 20;
         throw EQVInOutError(full, "Cannot write a.zip");
       },
       {},
       "download problem: there is not enough free space in /tmp/work: 3 MB more are needed; "
       "free some space and try again",
       true},
      {"a package is refused and the run then stopped",
       [this](ScriptedEngine& e) {
         e.Download(scratch, "a.zip");
         e.Refuse("The update is refused: a.zip differs from the release");
         form->ButtonStop->click();
         return 0;
       },
       {},
       "The update is refused: a.zip differs from the release",
       false},
      {"the extraction fails",
       [this](ScriptedEngine& e) {
         e.Download(scratch, "a.zip");
         return 0;
       },
       [](const QString&) -> int {
         throw std::runtime_error("Cannot write /app/Quorvane8.exe: Permission denied");
       },
       "problem extracting the download: Cannot write /app/Quorvane8.exe: Permission denied", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script s;
    s.downloads = c.downloads;
    TestForm& f = Make(s);
    f.extract = c.extract ? c.extract : [](const QString&) { return 1; };
    f.show();
    if (c.throws) {
      // Called directly, the handler resets the window and then passes the exception on, so both
      // can be checked here. The expectation also accepts classes derived from runtime_error.
      EXPECT_THROW(f.ButtonStartClick(f.ButtonStart), std::runtime_error);
    } else {
      f.ButtonStartClick(f.ButtonStart);
    }
    EXPECT_EQ(f.StatusText(), c.status);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(f.ProgressBar1->value(), 0);
    EXPECT_EQ(f.ProgressText(), "");
    EXPECT_EQ(f.ButtonStart->text(), "Check");
    EXPECT_TRUE(f.ButtonStart->isEnabled());
    EXPECT_FALSE(f.Running());
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(f.terminations, 0);
    dialogs.boxes.clear();
    Close();
    EXPECT_TRUE(launches.empty());
    EXPECT_EQ(dialogs.Texts(), QStringList{"You may need to install from updates.test/quorvane"});
  }
}

// After a failed run "Check" starts a new one, which works off only its own downloads.
TEST_F(MainWindow, CheckWorksAgainAfterAFailedRun) {
  Script s;
  int result = -1;  // the first run's downloads fail
  // Captures result by reference: Make copies the script, but a change of the variable between the
  // two clicks still reaches the second run.
  s.downloads = [&](ScriptedEngine& e) {
    e.Download(scratch, "a.zip");
    return result;
  };
  TestForm& f = Make(s);
  f.extract = [&](const QString&) { return 2; };
  f.show();
  f.ButtonStartClick(f.ButtonStart);
  EXPECT_EQ(f.StatusText(), "download problem");
  result = 0;
  f.ButtonStartClick(f.ButtonStart);
  EXPECT_EQ(engine->updateRuns, 2);
  // The list keeps the line of the failed run, while the extraction starts at the second run's own
  // line; otherwise a.zip would be extracted twice and four files counted.
  EXPECT_EQ(Lines(), (QStringList{"        a.zip", "        a.zip"}));
  EXPECT_EQ(f.extracted, (QStringList{scratch + "a.zip"}));
  EXPECT_EQ(f.StatusText(), "No problems. 2 files updated today");
  EXPECT_EQ(f.ButtonStart->text(), "Done");
  EXPECT_FALSE(f.ButtonStart->isEnabled());
  Close();
  EXPECT_EQ(launches.size(), 1u);
}

// --- progress ---

// The bar shows its percent and the progress line follows each download, on a clock the test
// moves: sizes, the smoothed rate and the time left, "unknown size" without a length.
TEST_F(MainWindow, ProgressLineFollowsEachDownload) {
  qint64 now = 0;
  QStringList lines;
  QStringList bars;
  Script s;
  s.downloads = [&](ScriptedEngine& e) {
    QString url = "https://" + kHost + "/downloads/version8/core.zip";
    // Calls the handlers the form assigned, not Download, so that the test chooses the positions
    // and moves the clock between the reports.
    e.OnBeforeFileDownload()(&e, 0, "core", url);
    lines << form->ProgressText();
    for (qint64 pos : {0, 768 * 1024, 3 * 1024 * 1024}) {
      e.OnFileProgress()(&e, "core.zip", static_cast<int>(pos), 3 * 1024 * 1024);
      lines << form->ProgressText();
      bars << form->ProgressBar1->text();
      // Moved on after each report, so reports are one second apart. At 768 of 3072 KB one second
      // has passed: 768 KB/s, 2304 KB left, so 3 s. At the end 1.5 MB/s is 3 MB over two seconds.
      now += 1000;
    }
    QString second = "https://" + kHost + "/downloads/version8/words.txt";
    e.OnBeforeFileDownload()(&e, 1, "words", second);
    for (int pos : {0, 1536 * 1024}) {
      // A size of 0 is an unknown length: the line gives no total and no time left. The rate
      // starts afresh for the new file: 1.5 MB within its first second.
      e.OnFileProgress()(&e, "words.txt", pos, 0);
      lines << form->ProgressText();
      now += 1000;
    }
    // The run ends as failed, which shows that the progress line is cleared on that way out too.
    return -1;
  };
  TestForm& f = Make(s);
  f.SetProgressClock([&] { return now; });
  f.ButtonStartClick(f.ButtonStart);
  EXPECT_EQ(lines,
            (QStringList{"core.zip", "core.zip — 0.0 of 3.0 MB",
                         "core.zip — 0.8 of 3.0 MB, 768 KB/s, 3 s left",
                         "core.zip — 3.0 of 3.0 MB, 1.5 MB/s", "words.txt — 0 B, unknown size",
                         "words.txt — 1.5 MB, unknown size, 1.5 MB/s"}));
  EXPECT_EQ(bars, (QStringList{"0 %", "25 %", "100 %"}));
  EXPECT_EQ(f.ProgressText(), "");  // gone with the run
}

// --- keyboard and assistive technology ---

TEST_F(MainWindow, ReturnChecksAndEscStopsOrCloses) {
  auto press = [](QWidget* to, int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(to, &down);
  };
  std::function<void()> duringRun;
  Script s;
  // Outcome 7 ends at the check, so "Check" stays usable and each press of it can be counted as
  // one connection.
  s.versionCheck = 7;
  TestForm& f = Make(s);
  f.show();
  // Return in a folder box presses the default button, "Check".
  EXPECT_TRUE(f.ButtonStart->isDefault());
  press(f.EditFolderQvane, Qt::Key_Return);
  EXPECT_EQ(engine->connections, 1);
  EXPECT_EQ(f.StatusText(), "Connected OK. no update needed");
  press(f.ListBox1, Qt::Key_Enter);
  EXPECT_EQ(engine->connections, 2);
  // Return on a focused button presses that button.
  press(f.ButtonStop, Qt::Key_Return);
  // An unchanged count shows that Return went to the focused button and not also to the default
  // one.
  EXPECT_EQ(engine->connections, 2);
  EXPECT_TRUE(engine->Cancelled());
  // Esc while nothing runs closes the window.
  press(f.EditFolderDocsQV, Qt::Key_Escape);
  EXPECT_FALSE(f.isVisible());
}

TEST_F(MainWindow, FocusIsClearlyVisible) {
  TestForm& f = Make();
  f.show();
  // A widget reports the focus only while its window is the active one; without this the hasFocus
  // assertion below would fail.
  QApplication::setActiveWindow(&f);
  // Pixels of the focus frame's blue in a control's picture.
  auto blue = [](QWidget* w) {
    const QImage img = w->grab().toImage();
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const QColor c = img.pixelColor(x, y);
        // A range and not one exact colour, so blended edge pixels of the frame may drop out while
        // the rest still counts.
        if (c.blue() > 150 && c.red() < 60 && c.green() > 70 && c.green() < 120) ++n;
      }
    return n;
  };
  for (QWidget* w :
       {static_cast<QWidget*>(f.ButtonStart), static_cast<QWidget*>(f.ButtonStop),
        static_cast<QWidget*>(f.EditFolderQvane), static_cast<QWidget*>(f.EditFolderDocsQV),
        static_cast<QWidget*>(f.ListBox1)}) {
    SCOPED_TRACE(w->objectName().toStdString());
    // The link is not among the controls tested, so moving the focus there gives each control's
    // picture without a frame to compare with.
    f.HTMLabel2->setFocus();
    const int unfocused = blue(w);
    w->setFocus();
    ASSERT_TRUE(w->hasFocus());
    // A frame of two pixels all round, less its rounded corners.
    EXPECT_GE(blue(w) - unfocused, 3 * (w->width() + w->height()) / 2);
  }
}

TEST_F(MainWindow, EveryControlHasAnAccessibleNameAndDescription) {
  TestForm& f = Make();
  f.show();
  QList<QWidget*> controls{&f};
  for (QWidget* w : f.findChildren<QWidget*>())
    if (!w->objectName().isEmpty() && !w->objectName().startsWith("qt_")) controls << w;
  // Guards the search itself: if it found too few controls, the loop below would pass without
  // having looked at much.
  EXPECT_GE(controls.size(), 17);
  for (QWidget* w : controls) {
    SCOPED_TRACE(w->objectName().toStdString());
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->text(QAccessible::Name).isEmpty());
    EXPECT_FALSE(a->text(QAccessible::Description).isEmpty());
  }
  struct Case {
    QWidget* control;
    const char* name;
    QAccessible::Role role;
  } cases[] = {
      {f.ButtonStart, "Check", QAccessible::Button},
      {f.ButtonStop, "Stop", QAccessible::Button},
      {f.EditFolderQvane, "Program folder", QAccessible::EditableText},
      {f.EditFolderDocsQV, "Settings and data folder", QAccessible::EditableText},
      {f.SpeedButtonProgs, "Choose the program folder", QAccessible::Button},
      {f.ProgressBar1, "Progress", QAccessible::ProgressBar},
      {f.ListBox1, "Downloaded files", QAccessible::List},
  };
  for (const Case& c : cases) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c.control);
    EXPECT_EQ(a->text(QAccessible::Name), c.name);
    EXPECT_EQ(a->role(), c.role) << c.name;
  }
  // The status text is read out as it is shown.
  f.SetStatusText("failed to connect");
  QAccessibleInterface* status =
      QAccessible::queryAccessibleInterface(f.findChild<QLabel*>("StatusBar1Text"));
  EXPECT_EQ(status->text(QAccessible::Value).isEmpty() ? status->text(QAccessible::Name)
                                                       : status->text(QAccessible::Value),
            status->text(QAccessible::Name));
}

// A screen reader hears the words on screen: the status and transfer texts are their labels'
// accessible names. (That a change is announced is seen through the desktop's accessibility bus
// in tests/gui/atspi_status.py; here no bridge is active.)
TEST_F(MainWindow, StatusAndTransferAreReadAsShown) {
  TestForm& f = Make();
  f.show();
  auto* statusLabel = f.findChild<QLabel*>("StatusBar1Text");
  auto* transferLabel = f.findChild<QLabel*>("StatusBar1Progress");
  auto named = [](QWidget* w) {
    // Asks for the interface anew on each call, so the name read is the one after the latest
    // change of text.
    return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
  };
  const QString sentence =
      "failed to connect: the server 127.0.0.1:48031 refused the connection: it may be down or "
      "the port may be wrong; try again later";
  f.SetStatusText(sentence);
  EXPECT_EQ(named(statusLabel), sentence);
  f.SetStatusText("No problems. 3 files updated today");
  EXPECT_EQ(named(statusLabel), "No problems. 3 files updated today");
  // Without a text the label keeps a name that says what it is.
  f.SetStatusText("");
  EXPECT_EQ(named(statusLabel), "Status text");
  EXPECT_EQ(named(transferLabel), "Transfer");

  qint64 now = 0;
  f.SetProgressClock([&] { return now; });
  QString url = "https://updates.test/downloads/version8/core.zip";
  f.WebUpdate4BeforeFileDownload(nullptr, 0, "core", url);
  f.WebUpdate4FileProgress(nullptr, "core.zip", 0, 3 * 1024 * 1024);
  // A second report, one second later on the test's clock, gives the line a rate and a time left,
  // so more than the bare file name is compared.
  now = 1000;
  f.WebUpdate4FileProgress(nullptr, "core.zip", 768 * 1024, 3 * 1024 * 1024);
  EXPECT_FALSE(f.ProgressText().isEmpty());
  EXPECT_EQ(named(transferLabel), f.ProgressText());
}

// Tab goes through every control that does something, the folder buttons after their boxes and
// the link last; Return on the focused link opens it.
TEST_F(MainWindow, TabReachesTheFolderButtonsAndTheLink) {
  TestForm& f = Make();
  f.show();
  // Tab moves the focus, and hasFocus answers true only in an active window.
  QApplication::setActiveWindow(&f);
  std::vector<QUrl> opened;
  f.HTMLabel2->OpenLink = [&](const QUrl& u) { opened.push_back(u); };
  QList<QWidget*> chain;
  // The focus chain is a ring through the window, so the walk ends when it is back at the form.
  // Controls that refuse Tab or are hidden are left out, which makes the list what a user meets.
  for (QWidget* w = f.nextInFocusChain(); w != &f; w = w->nextInFocusChain())
    if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(&f)) chain << w;
  const QList<QWidget*> expected{f.ButtonStart,        f.ButtonStop,       f.ListBox1,
                                 f.EditFolderQvane,    f.SpeedButtonProgs, f.EditFolderDocsQV,
                                 f.SpeedButtonNonProg, f.HTMLabel2};
  // Compared as one line of names, so that a failure prints both orders whole and not two
  // pointers.
  QStringList names, want;
  for (QWidget* w : chain) names << w->objectName();
  for (QWidget* w : expected) want << w->objectName();
  EXPECT_EQ(names.join(' ').toStdString(), want.join(' ').toStdString());

  auto press = [](QWidget* w, int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(w, &up);
  };
  f.EditFolderQvane->setFocus();
  press(f.EditFolderQvane, Qt::Key_Tab);
  EXPECT_TRUE(f.SpeedButtonProgs->hasFocus());
  f.SpeedButtonNonProg->setFocus();
  press(f.SpeedButtonNonProg, Qt::Key_Tab);
  ASSERT_TRUE(f.HTMLabel2->hasFocus());
  press(f.HTMLabel2, Qt::Key_Return);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].host(), "www.facebook.com");
}

// The whole sentence is shown, at the usual font and at a large one: the status text gets as
// many lines as its words need, the bar grows, and nothing at a fixed place is covered.
TEST_F(MainWindow, LongSentencesAreShownWholeAtEveryFontSize) {
  const QString sentence =
      "download problem: there is not enough free space in /home/user/.local/state/qvupdate/"
      "installation: 12 MB more are needed; make room and try again";
  // The desktop's large fonts reach the window as the application's font: the status bar's
  // texts follow it (the controls at fixed places keep the form's own font).
  const QFont desktopFont = QApplication::font();
  // Puts the font back however the test is left, since the application's font is shared with the
  // tests that follow.
  struct RestoreFont {
    QFont font;
    ~RestoreFont() { QApplication::setFont(font); }
  } restoreFont{desktopFont};
  for (int pixels : {11, 22}) {
    SCOPED_TRACE(pixels);
    QFont large = desktopFont;
    large.setPixelSize(pixels);
    // Set before the form is made, as on a desktop that already has large fonts when the program
    // starts.
    QApplication::setFont(large);
    TestForm& f = Make();
    f.show();
    EXPECT_EQ(f.findChild<QLabel*>("StatusBar1Text")->fontInfo().pixelSize(), pixels);
    qint64 now = 0;
    f.SetProgressClock([&] { return now; });
    QString url = "https://updates.test/downloads/version8/core.zip";
    f.WebUpdate4BeforeFileDownload(nullptr, 0, "core", url);
    f.WebUpdate4FileProgress(nullptr, "core.zip", 0, 3 * 1024 * 1024);
    now = 1000;
    // Fills the progress text too, so that both labels of the status bar have to share the room.
    f.WebUpdate4FileProgress(nullptr, "core.zip", 768 * 1024, 3 * 1024 * 1024);
    f.SetStatusText(sentence);
    // The new text only asks for a new layout; the request is handled with the events, so
    // measuring before this call could read the old sizes.
    QCoreApplication::processEvents();
    for (auto* label :
         {f.findChild<QLabel*>("StatusBar1Text"), f.findChild<QLabel*>("StatusBar1Progress")}) {
      SCOPED_TRACE(label->objectName().toStdString());
      // heightForWidth gives the height that the wrapped text needs at the label's present width.
      // A label lower than that would cut off lines.
      EXPECT_LE(label->heightForWidth(label->width()), label->height());
      // Positions count from the parent, so the rectangle is brought into the window's coordinates
      // before the two are compared.
      const QRect inWindow(label->mapTo(&f, QPoint(0, 0)), label->size());
      EXPECT_TRUE(f.rect().contains(inWindow));
    }
    for (QWidget* fixed :
         {static_cast<QWidget*>(f.ButtonStart), static_cast<QWidget*>(f.Image1),
          static_cast<QWidget*>(f.HTMLabel2), static_cast<QWidget*>(f.GroupBoxMain)})
      EXPECT_FALSE(fixed->geometry().intersects(f.ProgressBar1->geometry()))
          << fixed->objectName().toStdString();
    // Saves a picture for a person to look at when the variable names a folder; the result of the
    // test does not depend on it.
    if (!qEnvironmentVariableIsEmpty("QV_WINDOW_PICTURES"))
      f.grab().save(qEnvironmentVariable("QV_WINDOW_PICTURES") +
                    QString("/long-sentence-%1px.png").arg(pixels));
  }
}

// The window cannot be made so small that the list box covers the buttons or the bars cover
// the picture.
TEST_F(MainWindow, WindowIsNeverSmallerThanItsLayout) {
  TestForm& f = Make();
  f.show();
  // Asks for less than the layout needs. The window stops at its minimum size, and the overlap
  // checks below are made there.
  f.resize(400, 300);
  EXPECT_GE(f.width(), f.minimumWidth());
  EXPECT_GE(f.height(), f.minimumHeight());
  // The minimum must not exceed the designed size of 564 by 404, or the window could not open at
  // that size.
  EXPECT_LE(f.minimumWidth(), 564);
  EXPECT_LE(f.minimumHeight(), 404);
  for (QWidget* fixed : {static_cast<QWidget*>(f.ButtonStart), static_cast<QWidget*>(f.ButtonStop),
                         static_cast<QWidget*>(f.HTMLabel2), static_cast<QWidget*>(f.GroupBoxMain),
                         static_cast<QWidget*>(f.Image1)}) {
    SCOPED_TRACE(fixed->objectName().toStdString());
    for (QWidget* aligned :
         {static_cast<QWidget*>(f.ListBox1), static_cast<QWidget*>(f.ProgressBar1),
          static_cast<QWidget*>(f.StatusBar1)})
      EXPECT_FALSE(fixed->geometry().intersects(aligned->geometry()))
          << aligned->objectName().toStdString();
  }
}

// --- closing and the browse buttons ---

TEST_F(MainWindow, CloseStartsTheSuiteOnlyAfterASuccessfulRun) {
  struct Case {
    bool downloads, unzip, launches;
  } cases[] = {
      {true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.downloads) + std::to_string(c.unzip));
    TestForm& f = Make();
    // Set by hand instead of through a run, so that all four combinations of the two flags can be
    // tried, also those that a run would not leave.
    f.downloads_succeeded = c.downloads;
    f.unzip_succeeded = c.unzip;
    const QString appFolder = f.app_folder;
    dialogs.boxes.clear();
    launches.clear();
    Close();
    if (c.launches) {
      ASSERT_EQ(launches.size(), 1u);
      EXPECT_EQ(launches[0].file, appFolder + "Quorvane8.exe");
      EXPECT_TRUE(dialogs.boxes.empty());
    } else {
      EXPECT_TRUE(launches.empty());
      EXPECT_EQ(dialogs.Texts(), QStringList{"You may need to install from updates.test/quorvane"});
    }
  }
}

TEST_F(MainWindow, BrowseButtonsReplaceTheFolders) {
  // The answer of the next dialog: an empty optional stands for a cancel. The function below reads
  // it by reference, so each step sets it just before its click.
  std::optional<QString> answer;
  QStringList starts;
  SetFolderDialog([&](QWidget* owner, const QString& start, const QString& title) {
    EXPECT_EQ(owner, form.get());
    EXPECT_EQ(title, "");
    starts << start;
    return answer;
  });
  TestForm& f = Make();
  f.show();
  const QString originalApp = f.app_folder;
  const QString originalDocs = f.docs_folder;

  // Typed text changes no folder; it is only where the dialog opens. A cancel changes nothing.
  f.EditFolderDocsQV->setText("/typed/start");
  answer.reset();
  f.SpeedButtonNonProg->click();
  EXPECT_EQ(starts.last(), "/typed/start");
  EXPECT_EQ(f.EditFolderDocsQV->text(), "/typed/start");
  EXPECT_EQ(f.docs_folder, originalDocs);
  EXPECT_TRUE(dialogs.boxes.empty());

  // The box shows the choice as it was given, while the folder behind it ends in exactly one
  // slash: one is added where it lacks, and "/" stays as it is.
  struct Case {
    QToolButton* button;
    QString chosen;
    QString folder;
  } cases[] = {
      {f.SpeedButtonNonProg, "/chosen/docs", "/chosen/docs/"},
      {f.SpeedButtonNonProg, "/", "/"},
      {f.SpeedButtonNonProg, "/ends/in/slash/", "/ends/in/slash/"},
      {f.SpeedButtonProgs, tmp.path() + "/new app", tmp.path() + "/new app/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen.toStdString());
    dialogs.boxes.clear();
    answer = c.chosen;
    c.button->click();
    const bool docs = c.button == f.SpeedButtonNonProg;
    EXPECT_EQ((docs ? f.EditFolderDocsQV : f.EditFolderQvane)->text(), c.chosen);
    EXPECT_EQ(docs ? f.docs_folder : f.app_folder, c.folder);
    // One message box with the chosen folder follows each choice, which is why the boxes are
    // cleared before each click.
    EXPECT_EQ(dialogs.Texts(), QStringList{c.chosen});
  }
  EXPECT_EQ(f.docs_folder, "/ends/in/slash/");
  EXPECT_NE(f.app_folder, originalApp);

  // The suite is started from the folder chosen last.
  f.downloads_succeeded = f.unzip_succeeded = true;
  Close();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].file, tmp.path() + "/new app/Quorvane8.exe");
  EXPECT_EQ(launches[0].folder, tmp.path() + "/new app/");
}

// --- the Qt dialogs ---

// Answers the next message box that opens with button, recording what it showed.
struct BoxAnswerer {
  // The message box waits in an event loop of its own, so the answer has to come from a timer that
  // fires inside that loop. The object must exist before the box is opened.
  explicit BoxAnswerer(QMessageBox::StandardButton button) {
    QObject::connect(&timer, &QTimer::timeout, [this, button] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // No message box is open yet; the timer tries again 10 ms later.
      if (!box) return;
      // Stopped before the box is answered, so the same box is not answered twice.
      timer.stop();
      text = box->text();
      title = box->windowTitle();
      icon = box->icon();
      buttons = box->standardButtons();
      boxThread = box->thread();
      if (button == QMessageBox::Escape) {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(box, &esc);
      } else {
        box->button(button)->click();
      }
    });
    timer.start(10);
  }
  QTimer timer;
  QString text, title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QThread* boxThread = nullptr;
};

TEST(QtDialogs, MessageBoxesAndTheirAnswers) {
  TQtDialogs dialogs;
  using A = TQVDialogs::Answer;
  using I = TQVDialogs::Icon;
  using B = TQVDialogs::Buttons;
  struct Case {
    I icon;
    B buttons;
    QMessageBox::StandardButton press;  // Escape: the key
    A answer;
    QMessageBox::Icon shownIcon;
  } cases[] = {
      {I::Information, B::Ok, QMessageBox::Ok, A::Ok, QMessageBox::Information},
      {I::Error, B::Ok, QMessageBox::Escape, A::Ok, QMessageBox::Critical},
      {I::Confirmation, B::YesNo, QMessageBox::Yes, A::Yes, QMessageBox::Question},
      {I::Warning, B::YesNo, QMessageBox::No, A::No, QMessageBox::Warning},
      {I::Confirmation, B::YesNo, QMessageBox::Escape, A::No, QMessageBox::Question},
  };
  for (const Case& c : cases) {
    // Made afresh for each case, since its timer stops after one box.
    BoxAnswerer answerer(c.press);
    // The text looks like markup and the caption is empty: the box must hold the text unchanged
    // and take the window title from the program. Esc counts as Ok where that is the only button,
    // and as No for a question.
    EXPECT_EQ(dialogs.MessageBox("<b>not markup</b>", "", c.icon, c.buttons), c.answer);
    EXPECT_EQ(answerer.text, "<b>not markup</b>");
    EXPECT_EQ(answerer.title, "Quorvane Update");
    EXPECT_EQ(answerer.icon, c.shownIcon);
    EXPECT_EQ(answerer.buttons, c.buttons == B::Ok ? QMessageBox::StandardButtons(QMessageBox::Ok)
                                                   : QMessageBox::Yes | QMessageBox::No);
  }
}

TEST(QtDialogs, CallFromAWorkerIsCarriedToTheGuiThread) {
  TQtDialogs dialogs;
  BoxAnswerer answerer(QMessageBox::Yes);
  std::atomic<bool> done{false};
  // Starts with an answer that none of the offered buttons gives, so a result that was not written
  // cannot pass for Yes.
  TQVDialogs::Answer answer = TQVDialogs::Answer::Cancel;
  std::thread worker([&] {
    answer = dialogs.MessageBox("Replace the file?", "Caption", TQVDialogs::Icon::Confirmation,
                                TQVDialogs::Buttons::YesNo);
    done = true;
  });
  // The worker waits until this thread has shown the box, so this thread must go on handling
  // events. Joining at once would leave both waiting for each other. The limit of 20 seconds ends
  // the loop if no answer comes.
  QElapsedTimer t;
  t.start();
  while (!done && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  worker.join();
  EXPECT_EQ(answer, TQVDialogs::Answer::Yes);
  EXPECT_EQ(answerer.text, "Replace the file?");
  EXPECT_EQ(answerer.title, "Caption");
  EXPECT_EQ(answerer.boxThread, QCoreApplication::instance()->thread());
}

TEST(QtDialogs, TextWindowsFromAWorkerOpenOnTheGuiThread) {
  TQtDialogs dialogs;
  QThread* shownOn = nullptr;
  QString shownText;
  QTimer timer;
  // Plays the user as BoxAnswerer does, but this window is no QMessageBox, so its parts are found
  // by object name. Until both the window and its button exist, the timer just tries again.
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w) return;
    auto* ok = w->findChild<QPushButton*>("OkButton");
    if (!ok) return;
    timer.stop();
    shownOn = w->thread();
    // Tolerates a missing text control, so the window is still closed and the comparison at the
    // end fails instead of the worker hanging.
    if (auto* text = w->findChild<QPlainTextEdit*>("TextControl")) shownText = text->toPlainText();
    ok->click();
  });
  timer.start(10);
  TQVTextDialog d;
  d.kind = TQVTextDialog::Kind::WhatsNew;
  d.text = "What is new in 8.0.0.2";
  d.okCaption = "Ok";
  d.cancelCaption = "Cancel";
  std::atomic<bool> done{false};
  bool outcome = false;
  std::thread worker([&] {
    outcome = dialogs.ShowTextDialog(d);
    done = true;
  });
  QElapsedTimer t;
  t.start();
  while (!done && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  worker.join();
  // The outcome is true because the window was closed by its Ok button. It is read after join, so
  // the worker's writes are complete.
  EXPECT_TRUE(outcome);
  EXPECT_EQ(shownOn, QCoreApplication::instance()->thread());
  EXPECT_EQ(shownText, "What is new in 8.0.0.2");
}

}  // namespace
