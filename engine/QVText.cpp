/*
 * Text helpers that edit and return their own copy.
 */
#include "engine/QVText.h"

QString QVUpperAscii(QString s) {
  for (QChar& c : s) {
    // Letters outside a-z, such as "é", stay unchanged.
    if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 'a' + 'A');
  }
  return s;
}

QString QVLocalPath(QString p) {
  return p.replace(QLatin1Char('\\'), QLatin1Char('/'));
}
