// The actions around an update and the two text dialogs, on control files that the tests write
// and the engine copies in as a folder update; dialogs are scripted, programs are small shell
// scripts that record their arguments, and the document opener is replaced by a recorder.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <vector>

#include "engine/QVActions.h"
#include "engine/QVDialogs.h"
#include "engine/QVWeb_update.h"
#include "fixtures/engine_doubles.h"
#include "fixtures/fixture_util.h"
#include "platform/shell.h"

namespace {

// Engine preset for silent updates from a plain folder, so no test here fetches its control file
// over the network. It also opens up two inherited fields: one to read whether the application is
// to be closed, one to set the date of the new version.
class Engine : public qvtest::TRecordingEngine<> {
 public:
  Engine() {
    SetUpdateType(fileUpdate);
    SetUpdateUpdate(wuuSilent);
  }
  bool AppClose() const { return FAppClose; }
  void SetNewVersionDate(TDateTime d) { FNewVersionDate = d; }
};

// Also answers the text windows from a script and keeps the pages and the order of it all.
class ScriptedDialogs : public qvtest::TScriptedDialogs {
 public:
  std::vector<TQVTextDialog> windows;
  QList<bool> windowAnswers;  // false once the script runs out
  std::vector<std::pair<QByteArray, QString>> pages;
  // The log belongs to the test, which has to set the pointer back to null before its vector goes
  // out of scope, because this object lives as long as the fixture. Null means nothing is logged.
  std::vector<QString>* order = nullptr;  // shared log of what happened when

  Answer MessageBox(const QString& text, const QString& caption, Icon icon,
                    Buttons buttons) override {
    if (order) order->push_back("box");
    return TScriptedDialogs::MessageBox(text, caption, icon, buttons);
  }
  // The dialog is copied before the answer is given, so a test can still look at its captions and
  // text after the engine call has returned. Each window uses up one answer, and a window without
  // a scripted answer counts as declined.
  bool ShowTextDialog(const TQVTextDialog& dialog) override {
    windows.push_back(dialog);
    if (order) order->push_back("window");
    return windowAnswers.isEmpty() ? false : windowAnswers.takeFirst();
  }
  void ShowHTMLPage(const QByteArray& html, const QString& address) override {
    pages.emplace_back(html, address);
  }
};

// Gives each test a temporary folder of its own with a "server" side, where the test writes files,
// and a "work" side, where the engine puts what it fetches. Dialogs and opener are swapped
// process-wide, so no test shows a real window or starts a browser.
class ActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    QDir().mkpath(Work());
    QDir().mkpath(Server());
    // The engine's temporary folder becomes Work(). Leftovers() relies on this to find texts that
    // were not deleted, and so do control files that name a program below {TMP}.
    qputenv("TMPDIR", Work().toLocal8Bit());
    qputenv("HOME", dir.path().toLocal8Bit());
    // Stored state such as the last address lands below "config" in the test's own folder. It
    // starts empty for each test, leaves the user's settings alone, and can be wiped in the middle
    // of a test by deleting that folder.
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toLocal8Bit());
    QVSetDialogs(&dialogs);
    // The recorder stands in for the desktop's opener and reports success, so the engine goes on
    // as if the address had been shown. It captures this fixture, so it must not stay installed
    // after the test.
    previousOpener = platform::setOpener([this](const QString& target, const QString&) {
      opened << target;
      return true;
    });
  }
  void TearDown() override {
    // Both replacements point into the fixture, which is destroyed after this. Leaving either in
    // place would hand the next test a dangling pointer.
    QVSetDialogs(nullptr);
    platform::setOpener(previousOpener);
  }

  QString Work() const { return dir.filePath("work"); }
  QString Server() const { return dir.filePath("server"); }
  // Returns the full path, which tests use both as the engine's address and as a value inside
  // control files. The check is an EXPECT because ASSERT macros return nothing and so need a void
  // function. QFile closes at the end of the function, so the content is on disk before the engine
  // reads it.
  QString ServerFile(const QString& name, const QByteArray& content) {
    const QString p = Server() + "/" + name;
    QFile f(p);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return p;
  }
  // Serves the control file and loads it into the engine as a run does; the engine's reports
  // start empty afterwards.
  void Load(Engine& e, const QByteArray& control) {
    // The order matters: the address comes first, then the connection, then the control file, and
    // both steps must return 0 before the actions have anything to work on. Clearing the reports
    // last means that Codes() in a test lists just what the actions themselves said.
    e.SetURL(ServerFile("QVUpdate8.inf", control));
    ASSERT_EQ(e.StartConnection(), 0);
    ASSERT_EQ(e.GetControlFile(), 0);
    e.reports.clear();
  }
  // Files in the working folder besides the control file: downloaded texts must not stay.
  QStringList Leftovers() const {
    QStringList names = QDir(Work()).entryList(QDir::Files);
    // The control file is fetched into the working folder under the same name and is meant to be
    // there, so it does not count as left over.
    names.removeAll("QVUpdate8.inf");
    return names;
  }

  QTemporaryDir dir;
  ScriptedDialogs dialogs;
  platform::Opener previousOpener;
  QStringList opened;
};

TEST_F(ActionsTest, WithoutAnActionSectionOnlyTheHandlersFire) {
  Engine e;
  Load(e, "[update]\ndate=01/01/2024\n");
  std::vector<QString> fired;
  // Starts with a value the engine would not pass, so the later check for an empty string proves
  // that the handler was called with empty parameters and did not just leave the variable
  // untouched.
  QString params = "unset";
  e.SetOnSetAppParamBefore([&](TObject*, QString& p) {
    fired.push_back("params");
    params = p;
  });
  e.SetOnCustomProcess([&](TObject*, const QString& msg, const QString& param) {
    fired.push_back("custom:" + msg + "|" + param);
  });
  EXPECT_EQ(e.HandleActions(), 0);
  EXPECT_TRUE(e.reports.empty());
  EXPECT_TRUE(dialogs.boxes.empty());
  EXPECT_TRUE(dialogs.pages.empty());
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_EQ(fired, (std::vector<QString>{"params", "custom:|"}));
  EXPECT_EQ(params, "");
}

// The message comes first with a lone Ok button, then the question with Yes and No. Anything but
// Yes, Cancel included, gives -1 and also takes back the wish to close the application, which the
// control file had switched on. Both boxes are reported whatever the answer.
TEST_F(ActionsTest, MessageAndQuestion) {
  struct Case {
    TQVDialogs::Answer answer;
    int result;
    bool appClose;
  };
  const Case cases[] = {
      {TQVDialogs::Answer::Yes, 0, true},
      {TQVDialogs::Answer::No, -1, false},
      {TQVDialogs::Answer::Cancel, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.answer));
    Engine e;
    dialogs.boxes.clear();
    // The doubled backslash puts a literal backslash and "n" into the control file. The engine
    // turns that pair into a real line break, which is why "Go on?\nReally?" arrives in the box as
    // two lines.
    Load(e,
         "[application]\nappupdate=1\nappname=app\n"
         "[action]\nmsg=first line\\nsecond line\nquery=Go on?\\nReally?\n"
         "[custom]\nprocessmsg=m\nprocessparam=p\n");
    ASSERT_TRUE(e.AppClose());
    dialogs.answers = {c.answer};
    EXPECT_EQ(e.HandleActions(), c.result);
    EXPECT_EQ(e.AppClose(), c.appClose);
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[0].text.split('\n'), QStringList({"first line", "second line"}));
    EXPECT_EQ(dialogs.boxes[0].icon, TQVDialogs::Icon::Information);
    EXPECT_EQ(dialogs.boxes[0].buttons, TQVDialogs::Buttons::Ok);
    EXPECT_EQ(dialogs.boxes[1].text, "Go on?\nReally?");
    EXPECT_EQ(dialogs.boxes[1].icon, TQVDialogs::Icon::Information);
    EXPECT_EQ(dialogs.boxes[1].buttons, TQVDialogs::Buttons::YesNo);
    EXPECT_EQ(e.Codes(), (std::vector<int>{934, 936}));
    EXPECT_EQ(e.Find(934)->status, 3);
    EXPECT_EQ(e.Find(936)->status, 3);
  }
}

// A cancel from inside a handler does not cut the actions short: the address is still opened and
// the question still asked. The question is answered Yes, so the -1 comes from the cancel and not
// from the answer.
TEST_F(ActionsTest, CancelDuringTheActionsLetsTheRestRunAndStops) {
  Engine e;
  Load(e, "[action]\nshowURL=https://example.test/news\nquery=Sure?\n");
  e.SetOnCustomProcess([](TObject* sender, const QString&, const QString&) {
    // The cast holds because the engine passes itself as the sender.
    static_cast<TQV_WebUpdater*>(sender)->Cancel();
  });
  dialogs.answers = {TQVDialogs::Answer::Yes};
  EXPECT_EQ(e.HandleActions(), -1);
  EXPECT_EQ(opened, QStringList{"https://example.test/news"});
  EXPECT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(e.Codes(), (std::vector<int>{942, 936}));
}

TEST_F(ActionsTest, ProgramBeforeGetsTheParametersTheHandlerLeaves) {
  Engine e;
  const QString out = Work() + "/before.out";
  fixture::writeRecorder(Work() + "/before.sh", out);
  // The program is written in Windows form below a folder marker.
  Load(e, "[action]\nrunbefore={TMP}\\before.sh\nrunbeforeparam=original\n");
  QString seen;
  e.SetOnSetAppParamBefore([&](TObject*, QString& p) {
    seen = p;
    // The handler gets the parameters by reference, so what it leaves replaces "original". The
    // quotes group words: "changed words" reaches the program as one argument and second as
    // another, two in all.
    p = "\"changed words\" second";
  });
  EXPECT_EQ(e.HandleActions(), 0);
  EXPECT_EQ(seen, "original");
  const auto lines = fixture::waitForLines(out);
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, QStringList({"changed words", "second"}));
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_TRUE(e.reports.empty());
}

// Only http and https addresses get through to the opener; local files, scripts, marker paths and
// bare program paths are dropped. A dropped address neither fails the run nor changes the report:
// 942 appears in every case, so the opener's record is what tells them apart.
TEST_F(ActionsTest, OnlyWebAddressesAreOpened) {
  struct Case {
    QByteArray value;
    QString opened;  // empty: nothing is opened
  };
  const Case cases[] = {
      {"https://example.test/notes?v=8", "https://example.test/notes?v=8"},
      {"http://example.test/", "http://example.test/"},
      {"file:///etc/passwd", ""},
      {"javascript:alert(1)", ""},
      {"{TMP}/page.html", ""},
      {"/bin/sh", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.toStdString());
    Engine e;
    opened.clear();
    Load(e, "[action]\nshowURL=" + c.value + "\n");
    EXPECT_EQ(e.HandleActions(), 0);
    // An empty expectation has to become an empty list, since a list holding one empty string
    // would not equal it.
    EXPECT_EQ(opened, c.opened.isEmpty() ? QStringList() : QStringList{c.opened});
    EXPECT_EQ(e.Codes(), std::vector<int>{942});
  }
}

TEST_F(ActionsTest, HtmlDialogShowsTheFetchedPage) {
  Engine e;
  const QString page = ServerFile("intro.html", "<html><body>Welcome</body></html>");
  Load(e, "[action]\nhtmldlg=" + page.toUtf8() + "\n");
  EXPECT_EQ(e.HandleActions(), 0);
  ASSERT_EQ(dialogs.pages.size(), 1u);
  EXPECT_EQ(dialogs.pages[0].first, "<html><body>Welcome</body></html>");
  EXPECT_EQ(dialogs.pages[0].second, page);
  EXPECT_EQ(e.Find(935)->status, 7);
  // The page passes through the working folder on its way to the dialog and must be gone once it
  // has been shown.
  EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(",").toStdString();

  // A page that cannot be fetched shows nothing.
  Engine missing;
  dialogs.pages.clear();
  // The server folder exists but the page does not. The action still returns 0 and still reports
  // 935, so a missing page does not stop the update.
  Load(missing, "[action]\nhtmldlg=" + Server().toUtf8() + "/gone.html\n");
  EXPECT_EQ(missing.HandleActions(), 0);
  EXPECT_TRUE(dialogs.pages.empty());
  EXPECT_TRUE(missing.Find(935));
}

// With language DE the file named in [whatsnewDE] wins over the one in [whatsnew], yet the
// captions are read from the plain section, so "not used" must not show up. The licence has no
// plain section at all, and its language section is enough.
TEST_F(ActionsTest, TextsComeFromTheLanguageSectionCaptionsFromThePlainOne) {
  const QString en = ServerFile("whatsnew.txt", "English");
  const QString de = ServerFile("neu.txt", "Deutsch\r\nZweite Zeile\rDritte\n");
  const QString eulaDe = ServerFile("lizenz.txt", "Lizenz");
  Engine e;
  e.SetLanguageID("DE");
  Load(e, "[whatsnew]\nfile=" + en.toUtf8() +
              "\ncaption=Neuigkeiten\nokbtn=Weiter\ncancelbtn=Abbrechen\n"
              "[whatsnewDE]\nfile=" +
              de.toUtf8() +
              "\ncaption=not used\n"
              "[eulaDE]\nfile=" +
              eulaDe.toUtf8() + "\n");
  std::vector<std::pair<int, QString>> before;
  // The address arrives both as description and as changeable url. The two are equal at this point
  // because nothing has redirected the fetch yet.
  e.SetOnBeforeFileDownload([&](TObject*, int idx, const QString& descr, QString& url) {
    before.emplace_back(idx, descr);
    EXPECT_EQ(url, descr);
  });

  const auto stream = e.GetWhatsNewStream();
  ASSERT_TRUE(stream);
  EXPECT_EQ(*stream, "Deutsch\r\nZweite Zeile\rDritte\n");
  // CR LF, a lone CR and a lone LF each end a line, and the final LF adds no empty fourth line.
  // The stream above keeps the same bytes untouched.
  EXPECT_EQ(e.GetWhatsNew(), QStringList({"Deutsch", "Zweite Zeile", "Dritte"}));
  // Two entries because the stream and the line list each fetch the text anew, and the handler is
  // asked every time.
  EXPECT_EQ(before, (std::vector<std::pair<int, QString>>{{0, de}, {0, de}}));
  EXPECT_EQ(e.Find(937)->status, 12);

  EXPECT_EQ(e.GetEULAStream(), QByteArray("Lizenz"));
  EXPECT_EQ(e.GetEULA(), QStringList{"Lizenz"});
  EXPECT_EQ(before.size(), 2u);  // the licence is not offered to the handler
  EXPECT_EQ(e.Find(939)->status, 13);
  EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(",").toStdString();

  dialogs.windowAnswers = {true};
  EXPECT_EQ(e.ShowWhatsNew(*stream), 0);
  ASSERT_EQ(dialogs.windows.size(), 1u);
  const TQVTextDialog& w = dialogs.windows[0];
  EXPECT_EQ(w.kind, TQVTextDialog::Kind::WhatsNew);
  EXPECT_EQ(w.caption, "Neuigkeiten");
  EXPECT_EQ(w.okCaption, "Weiter");
  EXPECT_EQ(w.cancelCaption, "Abbrechen");
  EXPECT_EQ(w.text, *stream);
  EXPECT_FALSE(w.rich);
}

// listed.txt is never created, so the text can only have come from the address that the handler
// put in its place.
TEST_F(ActionsTest, HandlerMayRedirectTheWhatsNewFetch) {
  const QString other = ServerFile("other.txt", "from the handler");
  Engine e;
  Load(e, "[whatsnew]\nfile=" + Server().toUtf8() + "/listed.txt\n");
  e.SetOnBeforeFileDownload([&](TObject*, int, const QString&, QString& url) { url = other; });
  EXPECT_EQ(e.GetWhatsNewStream(), QByteArray("from the handler"));
}

// Two ways to have no text: a section without a file entry is passed over silently, while an
// address that leads nowhere is tried and leaves report 939. Callers get an empty result either
// way.
TEST_F(ActionsTest, TextsThatAreMissingGiveNone) {
  Engine e;
  Load(e, "[whatsnew]\ncaption=x\n[eula]\nfile=" + Server().toUtf8() + "/gone.txt\n");
  EXPECT_FALSE(e.GetWhatsNewStream());
  EXPECT_FALSE(e.GetWhatsNew());
  EXPECT_FALSE(e.Find(937));  // no address: nothing fetched, nothing said
  EXPECT_FALSE(e.GetEULAStream());
  EXPECT_FALSE(e.GetEULA());
  EXPECT_TRUE(e.Find(939));
}

TEST(ActionTexts, RichTextAndLines) {
  // The mark must be the very first bytes, in upper or lower case, and needs no version digit
  // after it. One leading space or a UTF-8 byte order mark is enough to make the text plain.
  const std::pair<QByteArray, bool> rich[] = {
      {"{\\rtf1\\ansi x}", true}, {"{\\RTF1", true},   {"{\\RtF", true},
      {"{\\rt", false},           {" {\\rtf1", false}, {"\xEF\xBB\xBF{\\rtf1", false},
      {"{/rtf1", false},          {"", false},         {"rtf", false},
  };
  for (const auto& [text, expected] : rich)
    EXPECT_EQ(QVIsRichText(text), expected) << text.toStdString();

  // A line break ends a line and does not begin one, so "a\n" is one line and "a\n\n" is "a" plus
  // an empty one. Bytes that are not valid UTF-8 are read as Windows-1252. The UTF-16 sample has
  // its length, 8, spelled out because it contains zero bytes, and its literal is split because
  // "a" would otherwise be read as part of the hex escape before it.
  const std::pair<QByteArray, QStringList> lines[] = {
      {"", {}},
      {"one", {"one"}},
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"a\n", {"a"}},
      {"a\n\n", {"a", ""}},
      {"\n", {""}},
      {"a\n\nb", {"a", "", "b"}},
      {"caf\xE9 \x80", {"caf\u00E9 \u20AC"}},  // Windows-1252
      {"caf\xC3\xA9", {"caf\u00E9"}},          // UTF-8
      {QByteArray("\xFF\xFE"
                  "a\0\n\0b\0",
                  8),
       {"a", "b"}},  // UTF-16 LE with its mark
  };
  for (const auto& [text, expected] : lines)
    EXPECT_EQ(QVTextLines(text), expected) << text.toStdString();
}

// Rich text goes to the window even if a handler is set; plain text goes to the handler if there
// is one, otherwise to the window. The side that should not be asked is often given the opposite
// answer: in the first row the handler would refuse with 0, yet the result is 0 because the window
// accepted.
TEST_F(ActionsTest, WhatsNewWindowOrHandler) {
  const QByteArray plain = "line one\nline two\n";
  const QByteArray rich = "{\\rtf1 rich}";
  struct Case {
    const char* name;
    QByteArray text;
    bool handler;
    int handlerRes;
    bool windowAnswer;
    bool windowShown;
    bool handlerCalled;
    int result;
  };
  const Case cases[] = {
      {"rich with handler: window", rich, true, 0, true, true, false, 0},
      {"rich declined in window", rich, true, 1, false, true, false, -1},
      {"plain with handler going on", plain, true, 1, true, false, true, 0},
      {"plain with handler declining", plain, true, 0, true, false, true, -1},
      {"plain with handler setting 2", plain, true, 2, true, false, true, -1},
      {"plain without handler: OK", plain, false, 1, true, true, false, 0},
      {"plain without handler: Cancel", plain, false, 1, false, true, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    Load(e, "[update]\n");
    dialogs.windows.clear();
    dialogs.windowAnswers = {c.windowAnswer};
    bool called = false;
    QStringList handed;
    if (c.handler) {
      e.SetOnDownloadedWhatsNew([&](TObject*, const QStringList& text, int& res) {
        called = true;
        handed = text;
        // The handler starts from 1, meaning go on, so one that leaves the value alone lets the
        // update continue. Any other value tried here, 0 or 2, stops it with -1.
        EXPECT_EQ(res, 1);
        res = c.handlerRes;
      });
    }
    EXPECT_EQ(e.ShowWhatsNew(c.text), c.result);
    EXPECT_EQ(called, c.handlerCalled);
    if (called) {
      EXPECT_EQ(handed, QStringList({"line one", "line two"}));
    }
    ASSERT_EQ(dialogs.windows.size(), c.windowShown ? 1u : 0u);
    if (c.windowShown) {
      EXPECT_EQ(dialogs.windows[0].rich, c.text == rich);
      // Defaults when the control file has no whatsnew section.
      EXPECT_EQ(dialogs.windows[0].caption, "What's new");
      EXPECT_EQ(dialogs.windows[0].okCaption, "Ok");
      EXPECT_EQ(dialogs.windows[0].cancelCaption, "Cancel");
    }
    // Only a Cancel in the window is reported.
    const bool cancelledInWindow = c.windowShown && !c.windowAnswer;
    EXPECT_EQ(bool(e.Find(938)), cancelledInWindow);
    if (cancelledInWindow) {
      EXPECT_EQ(e.Find(938)->status, 14);
    }
  }
}

// The rule differs from the what's new text. A handler is asked first for plain and rich text
// alike, and plain text then goes to the window as well, even after a refusal. Both have to agree:
// handler 0 with an accepting window still gives -1. Rich text with a handler skips the window.
TEST_F(ActionsTest, LicenceHandlerAndWindow) {
  const QByteArray plain = "Terms\n";
  const QByteArray rich = "{\\rtf1 Terms}";
  struct Case {
    const char* name;
    QByteArray text;
    bool handler;
    int handlerRes;
    bool accepted;  // the window's answer
    std::vector<QString> order;
    int result;
  };
  const Case cases[] = {
      {"plain: handler first, then window", plain, true, 1, true, {"handler", "window"}, 0},
      {"plain: window declines", plain, true, 1, false, {"handler", "window"}, -1},
      {"plain: handler's refusal stands", plain, true, 0, true, {"handler", "window"}, -1},
      {"rich: handler alone", rich, true, 1, true, {"handler"}, 0},
      {"rich: handler refuses", rich, true, 5, true, {"handler"}, -1},
      {"no handler, accepted", rich, false, 1, true, {"window"}, 0},
      {"no handler, declined", plain, false, 1, false, {"window"}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    Load(e, "[update]\n");
    std::vector<QString> order;
    dialogs.order = &order;
    dialogs.windows.clear();
    dialogs.windowAnswers = {c.accepted};
    if (c.handler) {
      e.SetOnDownloadedEULA([&](TObject*, const QStringList& text, int& res) {
        order.push_back("handler");
        // The handler gets rich text with its markup, not a cleaned version. value(0) yields an
        // empty string for an empty list, so a missing text fails the comparison and does not
        // crash.
        EXPECT_EQ(text.value(0), c.text == plain ? "Terms" : "{\\rtf1 Terms}");
        res = c.handlerRes;
      });
    }
    EXPECT_EQ(e.ShowEULA(c.text), c.result);
    EXPECT_EQ(order, c.order);
    if (!dialogs.windows.empty()) {
      const TQVTextDialog& w = dialogs.windows[0];
      EXPECT_EQ(w.kind, TQVTextDialog::Kind::Licence);
      EXPECT_EQ(w.rich, c.text == rich);
      EXPECT_EQ(w.caption, "");
      EXPECT_EQ(w.okCaption, "Ok");
      EXPECT_EQ(w.acceptCaption, "I accept");
      EXPECT_EQ(w.notAcceptCaption, "I do not accept");
    }
    // A declined licence shows up in the result alone, whereas a Cancel in the what's new window
    // is also reported.
    EXPECT_TRUE(e.reports.empty());
    dialogs.order = nullptr;
  }
}

TEST_F(ActionsTest, LicenceCaptionsComeFromTheControlFile) {
  Engine e;
  // The accept caption contains a comma on purpose: the value has to arrive whole and not be split
  // into a list.
  Load(e, "[eula]\ncaption=Licence\nokbtn=Continue\naccept=Yes, I agree\nnotaccept=No\n");
  dialogs.windowAnswers = {true};
  EXPECT_EQ(e.ShowEULA("text"), 0);
  ASSERT_EQ(dialogs.windows.size(), 1u);
  EXPECT_EQ(dialogs.windows[0].caption, "Licence");
  EXPECT_EQ(dialogs.windows[0].okCaption, "Continue");
  EXPECT_EQ(dialogs.windows[0].acceptCaption, "Yes, I agree");
  EXPECT_EQ(dialogs.windows[0].notAcceptCaption, "No");
}

// Adds what the steps after an update need: a small program that records its arguments, and a log
// of the handlers in the order they fire.
class AfterActionsTest : public ActionsTest {
 protected:
  void SetUp() override {
    // The base has to run first, since it creates the folder the script is written into.
    ActionsTest::SetUp();
    fixture::writeRecorder(Work() + "/after.sh", Out());
  }
  QString Out() const { return Work() + "/after.out"; }
  // A control file that asks for a new address and a program after the update, with a stored
  // state place and the post switched on.
  void Prepare(Engine& e) {
    // With saving on and a place named, the engine can store the new address, and tests read it
    // back through URLGet().
    e.LastURLEntry()->SetSave(true);
    e.LastURLEntry()->SetKey("\\Software\\Quorvane\\Update");
    e.LastURLEntry()->SetSection("State");
    Load(e, "[action]\nupdateURL=https://example.test/next.inf\nrunafter=" + Work().toUtf8() +
                "/after.sh\nrunafterparam=a \"b c\"\n");
    e.PostUpdateInfo()->SetEnabled(true);
    // Records the parameters without changing them, so the program receives a and "b c" as the
    // control file lists them. An entry starting with "params:" also shows that the run got as far
    // as preparing the program.
    e.SetOnSetAppParamAfter([this](TObject*, QString& p) { events.push_back("params:" + p); });
  }
  std::vector<QString> events;
};

TEST_F(AfterActionsTest, StoreTheAddressRunTheProgramAndReport) {
  Engine e;
  Prepare(e);
  e.SetOnBeforePost([this](TObject*, bool& allow) {
    events.push_back("before post");
    EXPECT_TRUE(allow);
  });
  e.SetOnProcessPostResult([this](TObject*, bool& ok) {
    events.push_back("post result");
    EXPECT_TRUE(ok);
  });
  EXPECT_EQ(e.UpdateActions(), 0);
  // The post and its result come before the program is prepared, which is what allows a refused
  // result to keep the program from starting.
  EXPECT_EQ(events, (std::vector<QString>{"before post", "post result", "params:a \"b c\""}));
  EXPECT_EQ(e.URLGet(), "https://example.test/next.inf");
  EXPECT_EQ(e.Codes(), (std::vector<int>{941, 948}));
  EXPECT_EQ(e.Find(941)->status, 3);
  EXPECT_EQ(e.Find(948)->status, 3);
  const auto lines = fixture::waitForLines(Out());
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, QStringList({"a", "b c"}));
}

// Refusing in the before handler merely skips the post and its result handler; the address is
// stored and the program runs. Refusing the result ends the run with -1 before the address is
// stored, the program started or anything reported.
TEST_F(AfterActionsTest, RefusedPostGoesOnRefusedResultStops) {
  {
    Engine e;
    Prepare(e);
    e.SetOnBeforePost([](TObject*, bool& allow) { allow = false; });
    e.SetOnProcessPostResult([this](TObject*, bool&) { events.push_back("post result"); });
    EXPECT_EQ(e.UpdateActions(), 0);
    EXPECT_EQ(events, std::vector<QString>{"params:a \"b c\""});
    EXPECT_EQ(e.URLGet(), "https://example.test/next.inf");
    EXPECT_EQ(e.Codes().back(), 948);
    // Waiting here also keeps the halves apart: a program still about to write could bring the
    // output file back after it is removed below and spoil the final check.
    ASSERT_TRUE(fixture::waitForLines(Out()));
  }
  QFile::remove(Out());
  events.clear();
  // Drops the address stored by the first half; otherwise the second half would read it back and
  // could not show that nothing was stored.
  QDir(dir.filePath("config")).removeRecursively();
  {
    // Set up before the engine so that it covers the whole run. A missing output file alone would
    // prove little, because a program just started may not have written anything yet.
    fixture::StartedProgramsWatch watch;
    Engine e;
    Prepare(e);
    e.SetOnProcessPostResult([](TObject*, bool& ok) { ok = false; });
    EXPECT_EQ(e.UpdateActions(), -1);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(e.URLGet(), "");
    EXPECT_TRUE(e.reports.empty());
    // The program after the update was not started.
    EXPECT_FALSE(watch.anyStarted());
  }
  EXPECT_FALSE(QFileInfo::exists(Out()));
}

TEST_F(AfterActionsTest, CancelledRunDoesNothing) {
  fixture::StartedProgramsWatch watch;
  Engine e;
  Prepare(e);
  e.SetOnBeforePost([this](TObject*, bool&) { events.push_back("before post"); });
  // Cancelled before the actions begin, so not even the first handler fires, nothing is stored and
  // nothing is reported.
  e.Cancel();
  EXPECT_EQ(e.UpdateActions(), -1);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(e.reports.empty());
  EXPECT_EQ(e.URLGet(), "");
  EXPECT_FALSE(watch.anyStarted()) << "the program after the update was started";
  EXPECT_FALSE(QFileInfo::exists(Out()));
}

TEST_F(AfterActionsTest, StoredDateIsWrittenWhenInUse) {
  Engine e;
  Prepare(e);
  // Without the post the run comes down to the storing steps and the program, so the outcome
  // depends on the date alone.
  e.PostUpdateInfo()->SetEnabled(false);
  e.UpdateDateGet();  // finds the state place, so the date is in use
  e.SetNewVersionDate(TDateTime::FromDate(2024, 3, 5));
  EXPECT_EQ(e.UpdateActions(), 0);
  // Read back through the engine's own getter, which must now give 5 March 2024, the date set as
  // new version date before the run.
  EXPECT_EQ(e.UpdateDateGet().Date(), QDate(2024, 3, 5));
}

}  // namespace
