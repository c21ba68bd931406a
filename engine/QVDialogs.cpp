/*
 * Holds one process-wide dialogs pointer in an atomic, so threads can fetch it while another
 * installs a replacement; the console object it starts with writes to standard error.
 */
#include "engine/QVDialogs.h"

#include <QTextStream>
#include <atomic>

namespace {
TQVConsoleDialogs gConsole;
std::atomic<TQVDialogs*> gDialogs{&gConsole};
}  // namespace

TQVDialogs::Answer TQVConsoleDialogs::MessageBox(const QString& text, const QString& caption, Icon,
                                                 Buttons buttons) {
  QTextStream err(stderr);
  err << (caption.isEmpty() ? QString() : caption + QStringLiteral(": ")) << text << Qt::endl;
  return buttons == Buttons::Ok ? Answer::Ok : Answer::No;
}

TQVDialogs* QVDialogs() {
  return gDialogs.load();
}

void QVSetDialogs(TQVDialogs* dialogs) {
  // Null maps to gConsole, which keeps QVDialogs() from returning null.
  gDialogs.store(dialogs ? dialogs : &gConsole);
}
