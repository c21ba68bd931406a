/*
 * Builds two modal windows and runs them. RunTextDialog() and RunHtmlPage() each put a window on
 * the stack, run it with exec() and drop it on return. The text window picks its control by
 * whether the text is rich and places everything by arithmetic from a few constants; its kind
 * decides which buttons it gets and how Outcome() reads the answer. The page window does not let
 * its browser follow links: a click goes to LinkClicked(), which scrolls within the page or asks
 * LinkTarget() for a web address to hand to the desktop.
 */
#include "front_end/TextDialogs.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStringDecoder>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "common/QVIni.h"
#include "engine/QVActions.h"
#include "front_end/QtDialogs.h"
#include "front_end/RtfReader.h"

namespace {

// Pixel sizes from which the text window is laid out. The two button sizes and the choice width
// suit short captions; the widths are minimums that grow with a longer caption, while the button
// height is fixed.
constexpr int kWindowSize = 400;
constexpr int kMargin = 10;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kChoiceWidth = 113;

// Centres on the available area, which leaves out panels and docks. It uses the current size, so
// call it after the window has been sized: 400 x 400 on a 1920 x 1080 area at 0,0 has its centre
// at 959,539 and goes to 759,339. Without a screen the window stays where it is.
void CentreOnScreen(QWidget& w) {
  QScreen* screen = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  w.move(area.center() - QPoint(w.width() / 2, w.height() / 2));
}

void SetUpTextControl(QAbstractScrollArea& text) {
  text.setObjectName(QStringLiteral("TextControl"));
  text.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// The platform's default width, widened only when the caption needs more: the style's own
// size hint has a larger minimum of its own.
int ButtonWidth(const QPushButton& b, int minimum) {
  // The metrics depend on the style and the widget's state, so the option is filled from the
  // button itself. TextShowMnemonic keeps the & of a shortcut out of the measured text. With 20
  // pixels of chrome, a caption 90 wide gives 110, while one 30 wide stays at the minimum of 75.
  QStyleOptionButton option;
  option.initFrom(&b);
  const QStyle* style = b.style();
  const int chrome = style->pixelMetric(QStyle::PM_ButtonMargin, &option, &b) +
                     2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &b) +
                     2 * style->pixelMetric(QStyle::PM_ButtonDefaultIndicator, &option, &b);
  return std::max(minimum, b.fontMetrics().size(Qt::TextShowMnemonic, b.text()).width() + chrome);
}

// The host test turns away an address that has the right scheme but names no server.
bool IsWebAddress(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
         !url.host().isEmpty();
}

// The page is shown as fetched: nothing it refers to is loaded, neither from the network nor
// from this computer's files, so a page cannot make the window read local files.
class TPageBrowser : public QTextBrowser {
 public:
  using QTextBrowser::QTextBrowser;
  QVariant loadResource(int, const QUrl&) override { return QVariant(); }
};

QString DecodeHtml(const QByteArray& html) {
  QStringDecoder decoder = QStringDecoder::decoderForHtml(html);
  // A charset that Qt cannot convert (Windows-1252 without ICU, for one) falls back to the
  // rule the engine reads its own texts with.
  if (!decoder.isValid()) return TQVIniFile::DecodeText(html);
  return decoder.decode(html);
}

}  // namespace

// CustomizeWindowHint switches off the default window decorations, so just the ones listed beside
// it are asked for.
TQVTextWindow::TQVTextWindow(const TQVTextDialog& dialog, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      FKind(dialog.kind) {
  setWindowTitle(dialog.caption);
  setFixedSize(kWindowSize, kWindowSize);

  QAbstractScrollArea* text = nullptr;
  if (dialog.rich) {
    auto* edit = new QTextEdit(this);
    // The reader clears and fills the edit's own document in place, so no second document has to
    // be handed over or owned.
    QVReadRtf(dialog.text, *edit->document());
    edit->setReadOnly(true);
    edit->setLineWrapMode(QTextEdit::WidgetWidth);
    edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text = edit;
  } else {
    auto* edit = new QPlainTextEdit(this);
    edit->setPlainText(QVTextLines(dialog.text).join(QLatin1Char('\n')));
    edit->setReadOnly(true);
    edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text = edit;
  }
  SetUpTextControl(*text);
  // With the 400 x 400 window this is 380 x 340 at 10,10. QRect's bottom() is the last row inside,
  // 349, hence the + 1 below: buttonsTop is 360 and right is 390. The 60 pixels taken from the
  // height hold the top margin and the button line.
  const QRect textRect(kMargin, kMargin, width() - 2 * kMargin, height() - 6 * kMargin);
  text->setGeometry(textRect);
  const int buttonsTop = textRect.bottom() + 1 + kMargin;
  const int right = textRect.x() + textRect.width();

  auto* ok = new QPushButton(dialog.okCaption, this);
  ok->setObjectName(QStringLiteral("OkButton"));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  if (FKind == TQVTextDialog::Kind::WhatsNew) {
    auto* cancel = new QPushButton(dialog.cancelCaption, this);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // One width for both keeps them side by side inside the right edge when a caption is long.
    const int w = std::max(ButtonWidth(*ok, kButtonWidth), ButtonWidth(*cancel, kButtonWidth));
    // With both at the minimum of 75, OK starts at 390 - 150 - 10 = 230 and Cancel at 315, which
    // leaves the 10 pixel gap from 305.
    ok->setGeometry(right - 2 * w - kMargin, buttonsTop, w, kButtonHeight);
    cancel->setGeometry(right - w, buttonsTop, w, kButtonHeight);
    setTabOrder(ok, cancel);
    setTabOrder(cancel, text);
  } else {
    const int w = ButtonWidth(*ok, kButtonWidth);
    ok->setGeometry(right - w, buttonsTop, w, kButtonHeight);
    FAccept = new QRadioButton(dialog.acceptCaption, this);
    FAccept->setObjectName(QStringLiteral("AcceptChoice"));
    auto* notAccept = new QRadioButton(dialog.notAcceptCaption, this);
    notAccept->setObjectName(QStringLiteral("NotAcceptChoice"));
    // The second choice is placed from the first one's real width, so a long accept caption pushes
    // it right instead of running under it. At the minimum of 113 the first covers 10 to 123 and
    // the second starts at 133.
    const int acceptWidth = std::max(kChoiceWidth, FAccept->sizeHint().width());
    FAccept->setGeometry(kMargin, buttonsTop, acceptWidth, FAccept->sizeHint().height());
    notAccept->setGeometry(acceptWidth + 2 * kMargin, buttonsTop,
                           std::max(kChoiceWidth, notAccept->sizeHint().width()),
                           notAccept->sizeHint().height());
    // Radio buttons with the same parent exclude each other, so selecting one clears the other and
    // Outcome() needs to look at FAccept alone.
    notAccept->setChecked(true);
    setTabOrder(ok, FAccept);
    setTabOrder(FAccept, notAccept);
    setTabOrder(notAccept, text);
  }
  ok->setFocus();
  CentreOnScreen(*this);
}

bool TQVTextWindow::Outcome() const {
  // FAccept exists only when the constructor took the branch with the choices, so the kind must be
  // tested before it is used. For the other kind, result() is Accepted only after accept() has
  // run.
  if (FKind == TQVTextDialog::Kind::Licence) return FAccept->isChecked();
  return result() == QDialog::Accepted;
}

bool RunTextDialog(const TQVTextDialog& dialog, QWidget* parent,
                   const std::function<void(TQVTextWindow&)>& whenShown) {
  TQVTextWindow window(dialog, parent);
  // The zero timer cannot fire before exec() starts handling events, so the callback finds the
  // window running. Capturing by reference holds because exec() keeps this frame alive, and the
  // window as context drops the call if it is destroyed first.
  if (whenShown) QTimer::singleShot(0, &window, [&] { whenShown(window); });
  window.exec();
  return window.Outcome();
}

TQVHtmlWindow::TQVHtmlWindow(const QByteArray& html, const QString& address, QWidget* parent)
    : QDialog(parent) {
  const QUrl base(address);
  // FBase stays empty for any other address; relative links then have nothing to resolve against
  // and open nothing.
  if (IsWebAddress(base)) FBase = base;

  FPage = new TPageBrowser(this);
  FPage->setObjectName(QStringLiteral("Page"));
  // With its own navigation off, the browser still emits anchorClicked but does not replace the
  // page, so LinkClicked() decides about each click.
  FPage->setOpenLinks(false);
  FPage->setOpenExternalLinks(false);
  FPage->setHtml(DecodeHtml(html));
  connect(FPage, &QTextBrowser::anchorClicked, this,
          QVHandler([this](const QUrl& link) { LinkClicked(link); }));

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  buttons->button(QDialogButtonBox::Close)->setObjectName(QStringLiteral("CloseButton"));
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(FPage);
  layout->addWidget(buttons);

  // The title is known only once setHtml() has parsed the page, so this must come after it.
  const QString title = FPage->document()->metaInformation(QTextDocument::DocumentTitle);
  setWindowTitle(title.isEmpty() ? address : title);
  resize(640, 480);
  CentreOnScreen(*this);
}

// The test is made on the resolved address, so a relative link passes only through a web base. For
// a page at /docs/a.html, the link b.html becomes /docs/b.html on the same host; a mailto link is
// absolute, fails the test and gives an empty QUrl.
QUrl TQVHtmlWindow::LinkTarget(const QUrl& link) const {
  const QUrl target = link.isRelative() && FBase.isValid() ? FBase.resolved(link) : link;
  return IsWebAddress(target) ? target : QUrl();
}

void TQVHtmlWindow::LinkClicked(const QUrl& link) {
  // This must come before LinkTarget(): resolved against the page's address, a bare #name would
  // become a full web address and open outside instead of scrolling.
  if (link.isRelative() && link.path().isEmpty() && link.hasFragment()) {
    FPage->scrollToAnchor(link.fragment());
    return;
  }
  const QUrl target = LinkTarget(link);
  if (!target.isEmpty()) QDesktopServices::openUrl(target);
}

void RunHtmlPage(const QByteArray& html, const QString& address, QWidget* parent,
                 const std::function<void(TQVHtmlWindow&)>& whenShown) {
  TQVHtmlWindow window(html, address, parent);
  // As in RunTextDialog(), the callback waits for the event loop that exec() starts.
  if (whenShown) QTimer::singleShot(0, &window, [&] { whenShown(window); });
  window.exec();
}
