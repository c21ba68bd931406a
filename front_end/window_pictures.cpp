#include "front_end/window_pictures.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>

#include <exception>

#include "engine/QVDialogs.h"
#include "front_end/My_VersionUpdating.h"
#include "front_end/QtDialogs.h"

namespace {

bool Save(TForm1& form, const QString& file) {
  const bool saved = form.grab().save(file, "PNG");
  if (!saved) qWarning("cannot save the screenshot to %s", qPrintable(file));
  return saved;
}

}  // namespace

void ArrangeWindowPictures(TForm1& form) {
  const QString final = qEnvironmentVariable("QVUPDATE_SCREENSHOT");
  if (final.isEmpty()) return;
  const bool check = qEnvironmentVariable("QVUPDATE_SCREENSHOT_CHECK") == QLatin1String("1");
  const QString during = qEnvironmentVariable("QVUPDATE_SCREENSHOT_DOWNLOAD");
  // Give the window time to be laid out and painted once.
  QTimer::singleShot(500, &form, [&form, final, check, during] {
    QVSetDialogs(nullptr);
    bool ok = true;
    if (check) {
      form.Sleep = [](int) {};
      form.Terminate = [] {};
      // The download's picture is taken while the transfer handles events.
      auto* poll = new QTimer(&form);
      bool taken = during.isEmpty();
      QObject::connect(poll, &QTimer::timeout, &form, [&form, &taken, &ok, during, poll] {
        if (taken || !form.ProgressText().contains(QLatin1String(" left"))) return;
        taken = true;
        poll->stop();
        ok = Save(form, during) && ok;
      });
      poll->start(50);
      try {
        form.ButtonStart->click();
      } catch (const std::exception& e) {
        // The window has shown the failure; the message goes where the error box would.
        QVShowErrorBox(QVExceptionMessage(e));
      }
      poll->stop();
      if (!taken) {
        qWarning("no download with a time left to picture");
        ok = false;
      }
    }
    ok = Save(form, final) && ok;
    QCoreApplication::exit(ok ? 0 : 1);
  });
}
