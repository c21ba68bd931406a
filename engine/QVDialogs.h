// The one way the engine reaches message boxes and windows. The Qt front end installs its
// implementation with QVSetDialogs; tests install scripted answers. In a threaded run the
// implementation is responsible for carrying each call to the GUI thread and waiting for it.
#pragma once

#include <QString>

class TQVDialogs {
 public:
  enum class Icon { Information, Warning, Error, Confirmation };
  enum class Buttons { Ok, YesNo };
  enum class Answer { Ok, Yes, No, Cancel };

  virtual ~TQVDialogs() = default;

  // A modal message box; returns the button pressed.
  virtual Answer MessageBox(const QString& text, const QString& caption, Icon icon,
                            Buttons buttons) = 0;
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
