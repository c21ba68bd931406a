// The engine's two text windows (what's new, licence) and its HTML page window, as Qt dialogs.
// Create and run them on the GUI thread only.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QUrl>
#include <functional>

#include "engine/QVDialogs.h"

class QAbstractScrollArea;
class QPushButton;
class QRadioButton;
class QTextBrowser;

// A text window, 400 by 400 (its inner area; the frame is the window manager's), fixed size,
// centred on the screen, with a title and a close box only.
//
// Controls, by object name:
// - "TextControl": the text at 10,10, sized (width - 20) x (height - 60), read-only, word wrap,
//   a vertical scroll bar only. A QTextEdit showing QVReadRtf's reading when the text is rich,
//   else a QPlainTextEdit with the text's lines (QVTextLines).
// - What's new: "OkButton" and "CancelButton" side by side at the text's right edge, 10 pixels
//   apart and 10 below the text, with one common width (at least 75) and height 25.
// - Licence: "OkButton" at the text's right edge; the choices "AcceptChoice" at left 10 and
//   "NotAcceptChoice" at the accept choice's width (at least 113) + 20, on the buttons' line;
//   "NotAcceptChoice" starts selected.
// Tab order: the OK button (which has the focus at the start), then Cancel or the two choices,
// then the text.
class TQVTextWindow : public QDialog {
  Q_OBJECT
 public:
  explicit TQVTextWindow(const TQVTextDialog& dialog, QWidget* parent = nullptr);

  // What's new: true when the window closed through OK (the close box and Escape count as
  // Cancel). Licence: true when "accept" is selected, however the window closes.
  bool Outcome() const;
  TQVTextDialog::Kind Kind() const { return FKind; }

 private:
  TQVTextDialog::Kind FKind;
  QRadioButton* FAccept = nullptr;
};

// Shows the text window modally and returns its Outcome(). whenShown, when given, is called
// with the window once it runs modally (tests use it to press its buttons).
bool RunTextDialog(const TQVTextDialog& dialog, QWidget* parent = nullptr,
                   const std::function<void(TQVTextWindow&)>& whenShown = {});

// A modal window showing an HTML page: a QTextBrowser ("Page") and a close button
// ("CloseButton"). The title is the page's <title>, else the address. The bytes are decoded by
// the page's own charset declaration or byte-order mark, else as UTF-8. Nothing else is loaded:
// no images, style sheets or frames from the network or from local files. A link within the page
// ("#name") scrolls to it; any other link is resolved against address and, when it is an
// http:// or https:// address, opened with QDesktopServices; others are ignored.
class TQVHtmlWindow : public QDialog {
  Q_OBJECT
 public:
  TQVHtmlWindow(const QByteArray& html, const QString& address, QWidget* parent = nullptr);

  // The address a click on link opens, or an empty QUrl when it opens nothing.
  QUrl LinkTarget(const QUrl& link) const;

 private:
  void LinkClicked(const QUrl& link);
  QUrl FBase;
  QTextBrowser* FPage = nullptr;
};

// Shows the HTML page window modally; whenShown as for RunTextDialog.
void RunHtmlPage(const QByteArray& html, const QString& address, QWidget* parent = nullptr,
                 const std::function<void(TQVHtmlWindow&)>& whenShown = {});
