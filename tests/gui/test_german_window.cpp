// The window in German, chosen by the system's locale: the texts a user sees, the numbers of the
// progress line, the closing message; and the German translation covers every text of the
// sources.
#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <memory>

#include "engine/QVWeb_update.h"
#include "fixtures/engine_doubles.h"
#include "fixtures/fixture_util.h"
#include "front_end/My_VersionUpdating.h"
#include "front_end/translations.h"

namespace {

// The locale is read from the environment once, before the application object exists.
class GermanApplication : public ::testing::Environment {
 public:
  // The order matters: environment first, then the private home, then the application, and the
  // translations last, because they are installed into the application object. The language they
  // report is kept for the test to compare with "de".
  void SetUp() override {
    qputenv("LANGUAGE", "de");
    qputenv("LC_ALL", "de_DE.UTF-8");
    qputenv("LANG", "de_DE.UTF-8");
    ASSERT_TRUE(home.isValid());
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("TMPDIR", home.path().toUtf8());
    // QApplication keeps references to argc and argv for its whole life, so they are static and
    // outlive SetUp().
    static int argc = 1;
    static char arg0[] = "test_german_window";
    static char* argv[] = {arg0, nullptr};
    app = std::make_unique<QApplication>(argc, argv);
    language = QVInstallTranslations();
  }
  void TearDown() override { app.reset(); }
  QTemporaryDir home;
  std::unique_ptr<QApplication> app;
  QString language;
};
// GoogleTest takes ownership of the environment; the pointer is kept with its real type so that
// the tests can read language.
GermanApplication* const gGerman =
    static_cast<GermanApplication*>(::testing::AddGlobalTestEnvironment(new GermanApplication));

// An engine whose check finds no update, without a server.
class UpToDateEngine : public TQV_WebUpdater {
 public:
  using TQV_WebUpdater::TQV_WebUpdater;
  int StartConnection() override {
    FHintConnect = this;
    return 0;
  }
  int StopConnection() override {
    FHintConnect = nullptr;
    return 0;
  }
  int GetControlFile() override { return 0; }
  // 7 is the outcome for "no update", which the window turns into "Keine Aktualisierung nötig".
  int DoVersionCheck() override { return 7; }
};

TEST(GermanWindow, TextsTheUserSees) {
  ASSERT_EQ(gGerman->language, "de");
  qputenv("QVUPDATE_HOST", "updates.test");
  qputenv("QVUPDATE_FIRST_ACCOUNT", "Q12345678");
  qputenv("QVUPDATE_ACCOUNT", "Q12345678-x");
  qputenv("QVUPDATE_SCRAMBLED_PASSWORD", "0041");
  qputenv("QVUPDATE_SCRAMBLE_KEY", "0042");
  qvtest::TScriptedDialogs dialogs;
  qvtest::TDialogsInstalled installed(&dialogs);
  {
    // The inner block ends the window's life before the closing message is checked, since that
    // message is shown on destruction.
    TForm1 form([](QObject* owner) { return new UpToDateEngine(owner); },
                [](const QString&, const QString&, const QString&, bool) { return true; });
    form.show();
    EXPECT_EQ(form.ButtonStart->text(), "Prüfen");
    EXPECT_EQ(form.ButtonStop->text(), "Abbrechen");
    EXPECT_EQ(form.GroupBoxMain->title(), "Download-Ordner && Einstellungen");
    EXPECT_EQ(form.Label3->text(), "Programm");
    EXPECT_EQ(form.Label4->text(), "Einstellungen und Daten");
    EXPECT_EQ(form.EditFolderQvane->accessibleName(), "Programmordner");
    EXPECT_EQ(form.ButtonStart->accessibleDescription(),
              "Fragt den Server nach einem neueren Build und installiert ihn");

    form.ButtonStart->click();
    EXPECT_EQ(form.StatusText(), "Verbunden. Keine Aktualisierung nötig");

    // The progress line with German numbers.
    qint64 now = 0;
    form.SetProgressClock([&] { return now; });
    QString url = "https://updates.test/downloads/version8/core.zip";
    form.WebUpdate4BeforeFileDownload(nullptr, 0, "core", url);
    form.WebUpdate4FileProgress(nullptr, "core.zip", 0, 3 * 1024 * 1024);
    // In one second 768 KB of 3072 KB arrive: 0.75 MB is shown as 0,8, the rate is 768 kB/s, and
    // the remaining 2304 KB take 3 s at that rate.
    now = 1000;
    form.WebUpdate4FileProgress(nullptr, "core.zip", 768 * 1024, 3 * 1024 * 1024);
    EXPECT_EQ(form.ProgressText(), "core.zip — 0,8 von 3,0 MB, 768 kB/s, noch 3 s");
  }
  ASSERT_FALSE(dialogs.boxes.empty());
  EXPECT_EQ(dialogs.boxes.back().text,
            "Installieren Sie gegebenenfalls neu von updates.test/quorvane");
}

// Every text that the sources hand to the translation system has a German translation: the
// texts lupdate finds now are compared with the finished ones of the shipped file.
TEST(GermanWindow, TranslationCoversEveryText) {
  const QString lupdate = QStandardPaths::findExecutable(
      "lupdate", {"/usr/lib/qt6/bin", "/usr/lib/qt5/bin", "/usr/bin"});
  if (lupdate.isEmpty()) GTEST_SKIP() << "lupdate (package qt6-l10n-tools) is not installed";
  const QString source = QV_SOURCE_DIR_PATH;
  QTemporaryDir dir;
  const QString fresh = dir.filePath("fresh_de.ts");
  QFile::copy(source + "/translations/qvupdate_de.ts", fresh);
  // QFile::copy() takes over the source's permissions, so a read-only source tree would give a
  // copy that lupdate cannot write.
  QFile::setPermissions(fresh, QFile::ReadOwner | QFile::WriteOwner);
  // lupdate merges the current source texts into the copy: known texts keep their translation, new
  // ones are added as unfinished, and -no-obsolete drops those no longer in the sources.
  ASSERT_EQ(fixture::runOk(lupdate,
                           {"-silent", "-locations", "none", "-no-obsolete", "app", "front_end",
                            "engine", "platform", "-ts", fresh},
                           source)
                .exitCode,
            0);

  QFile f(fresh);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QXmlStreamReader xml(&f);
  QStringList untranslated;
  int messages = 0;
  QString context, text;
  // In a .ts file a context's name comes before its messages, and a source before its translation,
  // so context and text hold the matching values when a translation element is reached.
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    if (xml.name() == u"name") context = xml.readElementText();
    if (xml.name() == u"source") text = xml.readElementText();
    if (xml.name() == u"translation") {
      ++messages;
      // The attribute is read first, because readElementText() moves the reader on to the end of
      // the element.
      const bool unfinished = xml.attributes().value("type") == u"unfinished";
      if (unfinished || xml.readElementText().isEmpty()) untranslated << context + ": " + text;
    }
  }
  // Without this lower bound a file that yields no messages would pass the test with an empty
  // list.
  EXPECT_GT(messages, 50);
  EXPECT_TRUE(untranslated.isEmpty()) << untranslated.join('\n').toStdString();
}

}  // namespace
