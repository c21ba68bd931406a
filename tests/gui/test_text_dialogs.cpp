// The text windows (layout, text controls, how each way of closing counts), the RTF reader, and
// the HTML page window with its link rules. Runs under QT_QPA_PLATFORM=offscreen.
#include <gtest/gtest.h>
#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFragment>

#include "fixtures/fixture_util.h"
#include "fixtures/gui_application.h"

#include <vector>

#include "front_end/RtfReader.h"
#include "front_end/TextDialogs.h"

namespace {

// rich follows from the opening characters of the text, so a test picks the plain or the RTF
// control just by the text it passes.
TQVTextDialog WhatsNew(const QByteArray& text = "plain text\n") {
  TQVTextDialog d;
  d.kind = TQVTextDialog::Kind::WhatsNew;
  d.caption = "What's new";
  d.text = text;
  d.rich = text.startsWith("{\\rtf");
  d.okCaption = "Ok";
  d.cancelCaption = "Cancel";
  return d;
}

// Leaves caption and cancelCaption unset, which is why the licence layout test expects an empty
// window title.
TQVTextDialog Licence(const QByteArray& text = "terms\n") {
  TQVTextDialog d;
  d.kind = TQVTextDialog::Kind::Licence;
  d.text = text;
  d.rich = text.startsWith("{\\rtf");
  d.okCaption = "Ok";
  d.acceptCaption = "I accept";
  d.notAcceptCaption = "I do not accept";
  return d;
}

// The widgets that Tab visits, in order, starting at first.
std::vector<QWidget*> TabCycle(QWidget* first) {
  std::vector<QWidget*> cycle{first};
  // The focus chain is a ring, so the walk ends when it comes back to first. Widgets whose policy
  // lacks the Tab bit, such as those that take focus by click only, are left out; first itself
  // goes in unchecked.
  for (QWidget* w = first->nextInFocusChain(); w && w != first; w = w->nextInFocusChain())
    if (w->focusPolicy() & Qt::TabFocus) cycle.push_back(w);
  return cycle;
}

template <class T>
T* Child(QWidget& w, const char* name) {
  T* c = w.findChild<T*>(QString::fromLatin1(name));
  // An ASSERT cannot be used in a function that returns a value, so a missing child is reported
  // here and null is returned. Callers must test the pointer before using it.
  EXPECT_NE(c, nullptr) << name;
  return c;
}

TEST(TextWindow, WhatsNewLayout) {
  TQVTextWindow w(WhatsNew());
  EXPECT_EQ(w.size(), QSize(400, 400));
  // Equal minimum and maximum sizes mean that the user cannot resize the window.
  EXPECT_EQ(w.minimumSize(), w.maximumSize());
  EXPECT_EQ(w.windowTitle(), "What's new");
  EXPECT_TRUE(w.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(w.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                                  Qt::WindowContextHelpButtonHint));

  auto* text = Child<QPlainTextEdit>(w, "TextControl");
  auto* ok = Child<QPushButton>(w, "OkButton");
  auto* cancel = Child<QPushButton>(w, "CancelButton");
  ASSERT_TRUE(text && ok && cancel);
  // The margins are 10 pixels: 10 + 380 ends at 390 in a window 400 wide. Cancel ends there too
  // (315 + 75), and OK ends at 305, 10 pixels before Cancel starts.
  EXPECT_EQ(text->geometry(), QRect(10, 10, 380, 340));
  EXPECT_EQ(ok->geometry(), QRect(230, 360, 75, 25));
  EXPECT_EQ(cancel->geometry(), QRect(315, 360, 75, 25));
  EXPECT_EQ(ok->text(), "Ok");
  EXPECT_EQ(cancel->text(), "Cancel");
  EXPECT_EQ(TabCycle(ok), (std::vector<QWidget*>{ok, cancel, text}));
  EXPECT_EQ(w.findChild<QRadioButton*>(), nullptr);

  // The window stands in the middle of the screen.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // One pixel of slack covers the rounding of a centre when a width or height is even.
  EXPECT_LE(std::abs(w.geometry().center().x() - screen.center().x()), 1);
  EXPECT_LE(std::abs(w.geometry().center().y() - screen.center().y()), 1);
}

TEST(TextWindow, LongCaptionsKeepTheButtonsSideBySideAtTheRightEdge) {
  TQVTextDialog d = WhatsNew();
  d.okCaption = "Continue with the installation";
  d.cancelCaption = "No";
  TQVTextWindow w(d);
  auto* ok = Child<QPushButton>(w, "OkButton");
  auto* cancel = Child<QPushButton>(w, "CancelButton");
  ASSERT_TRUE(ok && cancel);
  EXPECT_GT(ok->width(), 75);
  EXPECT_GT(ok->width(), ok->fontMetrics().horizontalAdvance(ok->text()));
  // The longer caption sets the width of both buttons, so "No" gets as much room as the long OK
  // caption.
  EXPECT_EQ(ok->width(), cancel->width());
  // QRect::right() is x + width - 1, so 1 is added to get the true edge before the gap of 10 is
  // counted.
  EXPECT_EQ(ok->geometry().right() + 1 + 10, cancel->x());
  EXPECT_EQ(cancel->geometry().right() + 1, 390);
}

TEST(TextWindow, LicenceLayout) {
  TQVTextWindow w(Licence());
  auto* text = Child<QPlainTextEdit>(w, "TextControl");
  auto* ok = Child<QPushButton>(w, "OkButton");
  auto* accept = Child<QRadioButton>(w, "AcceptChoice");
  auto* notAccept = Child<QRadioButton>(w, "NotAcceptChoice");
  ASSERT_TRUE(text && ok && accept && notAccept);
  EXPECT_EQ(w.windowTitle(), "");
  EXPECT_EQ(text->geometry(), QRect(10, 10, 380, 340));
  EXPECT_EQ(ok->geometry(), QRect(315, 360, 75, 25));
  EXPECT_TRUE(ok->isEnabled());
  EXPECT_EQ(accept->pos(), QPoint(10, 360));
  EXPECT_EQ(accept->width(), 113);
  // The first choice ends at 10 + 113 = 123, and a gap of 10 puts the second at 133.
  EXPECT_EQ(notAccept->pos(), QPoint(133, 360));
  EXPECT_EQ(accept->text(), "I accept");
  EXPECT_EQ(notAccept->text(), "I do not accept");
  EXPECT_FALSE(accept->isChecked());
  // Refusal is the starting choice, so a licence window closed untouched counts as not accepted.
  EXPECT_TRUE(notAccept->isChecked());
  EXPECT_EQ(w.findChild<QPushButton*>("CancelButton"), nullptr);
  EXPECT_EQ(TabCycle(ok), (std::vector<QWidget*>{ok, accept, notAccept, text}));
}

TEST(TextWindow, TextControls) {
  // Plain text: lines at CR LF, LF or CR; Windows-1252 when not UTF-8.
  {
    // The byte E9 would open a longer UTF-8 sequence, but the text ends there. The whole text is
    // therefore not valid UTF-8 and is read as Windows-1252, where E9 is é.
    TQVTextWindow w(WhatsNew("one\r\ntwo\rthree\nfour caf\xE9"));
    auto* text = Child<QPlainTextEdit>(w, "TextControl");
    ASSERT_TRUE(text);
    // QPlainTextEdit does not derive from QTextEdit, so finding none proves that plain text did
    // not get the rich control.
    EXPECT_EQ(w.findChild<QTextEdit*>(), nullptr);
    EXPECT_EQ(text->toPlainText(), "one\ntwo\nthree\nfour caf\u00E9");
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(text->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(text->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(text->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  }
  // Rich text: read by the RTF reader, shown with its formats.
  {
    TQVTextWindow w(Licence("{\\rtf1{\\fonttbl{\\f0 Arial;}}\\b Title\\b0\\par body}"));
    auto* text = Child<QTextEdit>(w, "TextControl");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->toPlainText(), "Title\nbody");
    // The first fragment of the first block is "Title". Comparing with >= also accepts weights
    // heavier than bold.
    EXPECT_TRUE(text->document()->firstBlock().begin().fragment().charFormat().fontWeight() >=
                QFont::Bold);
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(text->lineWrapMode(), QTextEdit::WidgetWidth);
    EXPECT_EQ(text->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(text->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  }
}

// Each way of closing the window, as the user would do it, and what it counts as.
TEST(TextWindow, HowClosingCounts) {
  using Act = std::function<void(TQVTextWindow&)>;
  // Looks the button up as QAbstractButton, so the same helper works for push buttons and radio
  // buttons.
  auto click = [](const char* name) {
    return [name](TQVTextWindow& w) { w.findChild<QAbstractButton*>(name)->click(); };
  };
  auto closeBox = [](TQVTextWindow& w) { w.close(); };
  auto escape = [](TQVTextWindow& w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers the key at once and to the window itself, whichever child has the focus.
    QApplication::sendEvent(&w, &press);
  };
  // Captures both steps by value, so the result can be kept in the table and nested to chain three
  // steps.
  auto then = [](Act a, Act b) {
    return [a, b](TQVTextWindow& w) {
      a(w);
      b(w);
    };
  };
  struct Case {
    const char* name;
    TQVTextDialog dialog;
    Act act;
    bool outcome;
  };
  const Case cases[] = {
      {"what's new OK", WhatsNew(), click("OkButton"), true},
      {"what's new Cancel", WhatsNew(), click("CancelButton"), false},
      {"what's new close box", WhatsNew(), closeBox, false},
      {"what's new Escape", WhatsNew(), escape, false},
      {"licence OK, not accepted", Licence(), click("OkButton"), false},
      {"licence accepted, OK", Licence(), then(click("AcceptChoice"), click("OkButton")), true},
      {"licence accepted, close box", Licence(), then(click("AcceptChoice"), closeBox), true},
      {"licence accepted, Escape", Licence(), then(click("AcceptChoice"), escape), true},
      {"licence accepted then not, close box", Licence(),
       then(then(click("AcceptChoice"), click("NotAcceptChoice")), closeBox), false},
      {"licence close box", Licence(), closeBox, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool shown = false;
    // The callback runs while the modal window is open, and the act closes it. The outcome is
    // returned after that.
    const bool outcome = RunTextDialog(c.dialog, nullptr, [&](TQVTextWindow& w) {
      shown = true;
      EXPECT_TRUE(w.isVisible());
      EXPECT_TRUE(w.isModal());
      // OK holds the focus at the start.
      EXPECT_EQ(w.focusWidget(), w.findChild<QPushButton*>("OkButton"));
      c.act(w);
    });
    // Without this check, a callback that was never called would skip all the checks inside it
    // unnoticed.
    EXPECT_TRUE(shown);
    EXPECT_EQ(outcome, c.outcome);
  }
}

// The defaults let the expected lists name only the leading fields: {"italic", false, true} is
// italic, not bold, not underlined and without a size.
struct TRun {
  QString text;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  double points = 0;  // 0: no size of its own
  friend bool operator==(const TRun&, const TRun&) = default;
};

// GoogleTest finds this function by its name and argument type and uses it to show runs in failure
// messages.
void PrintTo(const TRun& r, std::ostream* os) {
  *os << '"' << r.text.toStdString() << '"' << (r.bold ? " bold" : "")
      << (r.italic ? " italic" : "") << (r.underline ? " underline" : "")
      << (r.points > 0 ? " " + std::to_string(r.points) : "");
}

// The document as runs of one format each; "\n" stands between paragraphs.
std::vector<TRun> Runs(const QTextDocument& doc) {
  std::vector<TRun> runs;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    // The break goes before each block except the first, so an empty paragraph shows up as its
    // break alone.
    if (b != doc.begin()) runs.push_back({"\n"});
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      const QTextCharFormat cf = f.charFormat();
      // The size is taken only when the fragment sets one, so the document's default font cannot
      // affect the comparison.
      runs.push_back({f.text(), cf.fontWeight() >= QFont::Bold, cf.fontItalic(), cf.fontUnderline(),
                      cf.hasProperty(QTextFormat::FontPointSize) ? cf.fontPointSize() : 0});
    }
  }
  return runs;
}

TEST(RtfReader, TextOfSnippets) {
  const std::pair<QByteArray, QString> cases[] = {
      {"{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1 Times;}}"
       "{\\colortbl;\\red255\\green0\\blue0;}\\f0\\cf1 Hello\\par World}",
       "Hello\nWorld"},
      {"{\\rtf1 Price: \\u8364? 5}", "Price: \u20AC 5"},
      {"{\\rtf1 caf\\'e9 \\'80 \\'93q\\'94}", "caf\u00E9 \u20AC \u201Cq\u201D"},
      {"{\\rtf1\\uc2 \\u8364\\'80\\'80 x}", "\u20AC x"},
      {"{\\rtf1\\uc0 \\u233 x}", "\u00E9x"},
      {"{\\rtf1 {\\uc2 \\u8364 ab}c}", "\u20ACc"},
      {"{\\rtf1 \\u-10179?\\u-8704?}", "\U0001F600"},
      {"{\\rtf1 a\\{b\\}c\\\\d}", "a{b}c\\d"},
      {"{\\rtf1 {\\*\\generator Riched20 10.0;}{\\info{\\title T}{\\author A}}visible}", "visible"},
      {"{\\rtf1 {\\stylesheet{\\s0 Normal;}}{\\*\\unknowndest hidden}shown}", "shown"},
      {"{\\rtf1 {\\pict\\pngblip\\picw10 89504e470d0a}after}", "after"},
      {"{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt link}}}", "link"},
      {"{\\rtf1 x\\bin2 }{y}", "xy"},
      {"{\\rtf1 a\\par\\par b\\par}", "a\n\nb"},
      {"{\\rtf1 \\par lead}", "\nlead"},
      {"{\\rtf1 one\\line two\\tab three}", "one\u2028two\tthree"},
      {"{\\rtf1 line\r\nbreaks\nin the source}", "linebreaksin the source"},
      {"{\\rtf1 a\\\nb}", "a\nb"},
      {"{\\rtf1 \\ldblquote q\\rdblquote  \\emdash  \\bullet}", "\u201Cq\u201D \u2014 \u2022"},
      {"{\\rtf1 non\\~breaking}", "non\u00A0breaking"},
      // Malformed input gives what can be read, never more.
      {"{\\rtf1 unclosed {\\b bold", "unclosed bold"},
      {"{\\rtf1 bad\\'zz escape}", "badzz escape"},
      {"{\\rtf1 trailing\\", "trailing"},
      {"{\\rtf1 x}}} after the end", "x"},
      {"", ""},
  };
  for (const auto& [rtf, expected] : cases) {
    QTextDocument doc;
    // Cut-off input keeps the text read so far, an invalid hex escape loses only its \' and keeps
    // the letters, and nothing after the brace that closes the outer group is read.
    QVReadRtf(rtf, doc);
    // The raw text keeps line separators and no-break spaces; paragraphs show as "\n".
    EXPECT_EQ(doc.toRawText().replace(QChar::ParagraphSeparator, '\n'), expected)
        << rtf.toStdString();
  }
}

TEST(RtfReader, Formats) {
  struct Case {
    QByteArray rtf;
    std::vector<TRun> runs;
  };
  // \fs counts half points, so 40 gives 20 and 28 gives 14. One space after a control word only
  // ends it; a second one is text, hence " and ". Formats end with their group but carry over
  // \par, and \plain clears the size as well as the styles.
  const Case cases[] = {
      {"{\\rtf1 plain \\b bold\\b0  and \\i italic\\i0 .}",
       {{"plain "}, {"bold", true}, {" and "}, {"italic", false, true}, {"."}}},
      {"{\\rtf1 {\\b scoped} out}", {{"scoped", true}, {" out"}}},
      {"{\\rtf1 \\ul under\\ulnone  not \\uldb double\\ul0  off}",
       {{"under", false, false, true}, {" not "}, {"double", false, false, true}, {" off"}}},
      {"{\\rtf1 \\fs40 big\\fs20 small}",
       {{"big", false, false, false, 20}, {"small", false, false, false, 10}}},
      {"{\\rtf1 \\b\\i\\fs28 all\\plain  none}", {{"all", true, true, false, 14}, {" none"}}},
      {"{\\rtf1 \\b one\\par two}", {{"one", true}, {"\n"}, {"two", true}}},
  };
  for (const Case& c : cases) {
    QTextDocument doc;
    QVReadRtf(c.rtf, doc);
    // The comparison also fixes where runs are split: neighbouring text of the same format must
    // come out as one run.
    EXPECT_EQ(Runs(doc), c.runs) << c.rtf.toStdString();
  }
}

TEST(RtfReader, ReplacesTheDocumentsContent) {
  QTextDocument doc;
  doc.setPlainText("old text");
  // Reading must replace what the document held, not append to it.
  QVReadRtf("{\\rtf1 new}", doc);
  EXPECT_EQ(doc.toPlainText(), "new");
}

// Records what QDesktopServices was asked to open.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> urls;
 public slots:
  // QDesktopServices calls this slot by the name given at registration, so the name and the QUrl
  // parameter must match. That lookup needs the meta-object, which is why the .moc file is
  // included at the end of this source.
  void open(const QUrl& url) { urls << url; }
};

TEST(HtmlWindow, ShowsThePageAndOpensOnlyWebLinks) {
  const QByteArray page =
      "<html><head><title>Release notes</title></head><body><p>Version 8.1</p>"
      "<a href=\"more.html\">more</a></body></html>";
  // The second argument is the page's address, against which relative links are resolved:
  // "more.html" stays under /news/, while "/top.html" starts from the root of the host.
  TQVHtmlWindow w(page, "https://example.test/news/index.html");
  auto* browser = Child<QTextBrowser>(w, "Page");
  ASSERT_TRUE(browser);
  EXPECT_TRUE(browser->toPlainText().contains("Version 8.1"));
  EXPECT_EQ(w.windowTitle(), "Release notes");

  struct Case {
    QString link;
    QString target;  // empty: nothing is opened
  };
  const Case cases[] = {
      {"more.html", "https://example.test/news/more.html"},
      {"/top.html", "https://example.test/top.html"},
      {"http://other.test/x", "http://other.test/x"},
      {"HTTPS://Other.test/", "https://other.test/"},
      {"file:///etc/passwd", ""},
      {"javascript:alert(1)", ""},
      {"mailto:someone@example.test", ""},
      {"ftp://example.test/file", ""},
  };
  UrlRecorder recorder;
  // Schemes that must never open are registered too. A wrong attempt is then recorded here and
  // fails the test instead of starting a program on the machine.
  for (const char* scheme : {"http", "https", "file", "javascript", "mailto", "ftp"})
    QDesktopServices::setUrlHandler(scheme, &recorder, "open");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link.toStdString());
    EXPECT_EQ(w.LinkTarget(QUrl(c.link)), c.target.isEmpty() ? QUrl() : QUrl(c.target));
    recorder.urls.clear();
    // Emitting the signal stands in for a click and runs the window's handler before the next
    // line, so the recorder can be read straight away.
    emit browser->anchorClicked(QUrl(c.link));
    EXPECT_EQ(recorder.urls, c.target.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(c.target)});
  }
  // A link inside the page only moves in it.
  recorder.urls.clear();
  // Resolved against the page's address this would be an https link, so a check of the scheme
  // alone would open it.
  emit browser->anchorClicked(QUrl("#section"));
  EXPECT_TRUE(recorder.urls.isEmpty());
  // The recorder is a local object, so the handlers that point to it must be removed before the
  // test ends.
  for (const char* scheme : {"http", "https", "file", "javascript", "mailto", "ftp"})
    QDesktopServices::unsetUrlHandler(scheme);

  // A page from a local file resolves no relative link to anything that opens.
  TQVHtmlWindow local(page, "/tmp/qv/index.html");
  // The same link resolved to an https address above. Here the base has no web scheme, so the
  // result has none either and is refused.
  EXPECT_EQ(local.LinkTarget(QUrl("more.html")), QUrl());
  EXPECT_EQ(local.windowTitle(), "Release notes");
}

TEST(HtmlWindow, LoadsNothingTheReferencesName) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The file really exists and can be read, so an invalid result below means that loading was
  // refused, not that nothing was there.
  const QString secret = dir.filePath("secret.html");
  QFile f(secret);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("<p>secret</p>");
  // Closing flushes the text to disk before the window is given the file's address.
  f.close();
  TQVHtmlWindow w("<p>page</p><img src=\"" + QUrl::fromLocalFile(secret).toEncoded() + "\">",
                  "https://example.test/");
  auto* browser = Child<QTextBrowser>(w, "Page");
  ASSERT_TRUE(browser);
  // Asks for the resource directly, the way the document does for its references. An invalid
  // QVariant means that nothing was loaded.
  EXPECT_FALSE(
      browser->loadResource(QTextDocument::HtmlResource, QUrl::fromLocalFile(secret)).isValid());
  // Even an image from the page's own host is refused, so showing a page causes no network request
  // for it.
  EXPECT_FALSE(
      browser->loadResource(QTextDocument::ImageResource, QUrl("https://example.test/a.png"))
          .isValid());
  EXPECT_FALSE(browser->toPlainText().contains("secret"));
}

TEST(HtmlWindow, DecodesByTheDeclaredCharset) {
  // In Windows-1252 the byte 80 is the euro sign, while in Latin-1 it is a control character, so
  // the second case tells the two apart. The last case declares nothing and is read as UTF-8,
  // where C3 A9 is a single é.
  const std::pair<QByteArray, QString> cases[] = {
      {"<html><head><meta charset=\"utf-8\"></head><body>caf\xC3\xA9</body></html>", "caf\u00E9"},
      {"<html><head><meta charset=\"windows-1252\"></head><body>caf\xE9 \x80</body></html>",
       "caf\u00E9 \u20AC"},
      {"<html><body>caf\xC3\xA9</body></html>", "caf\u00E9"},
  };
  for (const auto& [html, expected] : cases) {
    TQVHtmlWindow w(html, "https://example.test/");
    EXPECT_TRUE(w.findChild<QTextBrowser*>("Page")->toPlainText().contains(expected))
        << html.toStdString();
  }
}

TEST(HtmlWindow, RunsModallyUntilClosed) {
  bool shown = false;
  // This page has no title element, so the window title falls back to the page's address.
  RunHtmlPage("<p>hello</p>", "https://example.test/", nullptr, [&](TQVHtmlWindow& w) {
    shown = true;
    EXPECT_TRUE(w.isModal());
    EXPECT_EQ(w.windowTitle(), "https://example.test/");
    // The click ends the modal run; RunHtmlPage returns only once the window is closed.
    w.findChild<QPushButton*>("CloseButton")->click();
  });
  EXPECT_TRUE(shown);
}

}  // namespace

#include "test_text_dialogs.moc"
