#include "front_end/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

// The .qm files live in the front_end library's resources; without a reference to their
// initialiser the linker would drop them.
static void InitTranslationResources() {
  static const bool done = [] {
    Q_INIT_RESOURCE(qv_translations);
    return true;
  }();
  (void)done;
}

QString QVInstallTranslations(const QLocale& locale) {
  InitTranslationResources();
  auto* own = new QTranslator(QCoreApplication::instance());
  // Tries the locale's UI languages in order ("de_DE", then "de"), as a user expects.
  if (!own->load(locale, QStringLiteral("qvupdate"), QStringLiteral("_"),
                 QStringLiteral(":/i18n"))) {
    delete own;
    return QString();
  }
  QCoreApplication::installTranslator(own);
  auto* qt = new QTranslator(QCoreApplication::instance());
  if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
               QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(qt);
  } else {
    delete qt;
  }
  return own->language().section(QLatin1Char('_'), 0, 0);
}
