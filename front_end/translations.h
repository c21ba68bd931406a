// The program's translations: the texts of the window, the message boxes, the plain-language
// errors and the unattended mode go through Qt's translation system with English as the
// source; the translation for the user's language (QLocale::system(), so LANGUAGE, LC_ALL,
// LC_MESSAGES and LANG as the system sets them) is built into the program's resources
// (":/i18n/qvupdate_<language>.qm"). Qt's own texts (the standard buttons of message boxes) come
// from Qt's installed translations where they exist.
#pragma once

#include <QLocale>
#include <QString>

// Installs the translations for locale into the running application; none is installed for
// English or a language without a translation. Returns the language whose translation was
// installed ("de"), or an empty text. Call once, after the application object is made and
// before the first window or text is made.
QString QVInstallTranslations(const QLocale& locale = QLocale::system());
