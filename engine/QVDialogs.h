// The one way the engine reaches message boxes and windows. The Qt front end installs its
// implementation with QVSetDialogs; tests install scripted answers. In a threaded run the
// implementation is responsible for carrying each call to the GUI thread and waiting for it.
#pragma once

#include <QByteArray>
#include <QString>

// One of the engine's two text windows: the what's-new text (OK and Cancel) or the licence
// text (OK and the two choices "accept" and "notaccept", of which "notaccept" starts selected).
struct TQVTextDialog {
  enum class Kind { WhatsNew, Licence };
  Kind kind = Kind::WhatsNew;
  QString caption;
  QByteArray text;    // the downloaded bytes
  bool rich = false;  // the text is rich text (starts with "{\rtf")
  QString okCaption;
  QString cancelCaption;  // what's new
  QString acceptCaption;  // licence
  QString notAcceptCaption;
};

class TQVDialogs {
 public:
  enum class Icon { Information, Warning, Error, Confirmation };
  enum class Buttons { Ok, YesNo };
  enum class Answer { Ok, Yes, No, Cancel };

  virtual ~TQVDialogs() = default;

  // A modal message box; returns the button pressed.
  virtual Answer MessageBox(const QString& text, const QString& caption, Icon icon,
                            Buttons buttons) = 0;
  // A wait window while an outside program runs; the default shows none.
  virtual void BeginWait(const QString& caption, const QString& message) {
    Q_UNUSED(caption);
    Q_UNUSED(message);
  }
  virtual void EndWait() {}

  // Shows a text window modally. For the what's-new window: true when it closed with OK. For
  // the licence window: true when "accept" was selected when it closed, however it closed.
  // The default shows nothing and answers false.
  virtual bool ShowTextDialog(const TQVTextDialog& dialog) {
    Q_UNUSED(dialog);
    return false;
  }
  // Shows an HTML page (its bytes, and the address it came from for its links) modally.
  // The default shows nothing.
  virtual void ShowHTMLPage(const QByteArray& html, const QString& address) {
    Q_UNUSED(html);
    Q_UNUSED(address);
  }

  // The download progress window: not modal, no close box, a caption, one line of text and a
  // progress bar. ShowProgress opens it (or re-captions the open one); UpdateProgress sets the
  // text and the bar (range 0 to max, at pos) while it is open and does nothing otherwise;
  // HideProgress closes it. A call from another thread may return before the window shows its
  // effect, but the calls take effect in the order they were made. The defaults show nothing.
  virtual void ShowProgress(const QString& caption) { Q_UNUSED(caption); }
  virtual void UpdateProgress(const QString& label, int pos, int max) {
    Q_UNUSED(label);
    Q_UNUSED(pos);
    Q_UNUSED(max);
  }
  virtual void HideProgress() {}
};

// A headless stand-in used until a front end installs its own: it writes the text to standard
// error and answers Ok for an OK box and No for a question, so nothing goes ahead unasked.
class TQVConsoleDialogs : public TQVDialogs {
 public:
  Answer MessageBox(const QString& text, const QString& caption, Icon icon,
                    Buttons buttons) override;
};

// The process-wide dialogs; never null. Passing nullptr restores the console stand-in.
// The caller keeps ownership of what it installs and must uninstall it before destroying it.
TQVDialogs* QVDialogs();
void QVSetDialogs(TQVDialogs* dialogs);
