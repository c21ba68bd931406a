/*
 * Converts letter case, path separators and code units on copies of the text, tests folder
 * containment by comparing cleaned absolute paths, and scrambles a text in place.
 */
#include "common/QVText.h"

#include <QDir>

QString QVUpperAscii(QString s) {
  for (QChar& c : s) {
    if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 'a' + 'A');
  }
  return s;
}

QString QVLocalPath(QString p) {
  return p.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

bool QVIsInsideFolder(const QString& path, const QString& folder) {
  if (folder.isEmpty()) return false;
  // The closing slash keeps "/a/bc" from counting as inside "/a/b", and the folder itself is not
  // inside either.
  const QString f = QDir::cleanPath(QDir::current().absoluteFilePath(folder)) + QLatin1Char('/');
  return QDir::cleanPath(QDir::current().absoluteFilePath(path)).startsWith(f);
}

namespace {
qsizetype LengthUpToNul(const QString& s) {
  const qsizetype nul = s.indexOf(QChar(u'\0'));
  return nul < 0 ? s.size() : nul;
}
}  // namespace

void Descramble(QString& text, const QString& key) {
  if (text.isEmpty()) return;
  const qsizetype n = LengthUpToNul(text);
  const qsizetype m = LengthUpToNul(key);
  // Also guards the modulo below against zero.
  if (m == 0) return;
  qsizetype j = 0;
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t x = text[i].unicode() ^ key[j].unicode();
    // 0 would end the text early and 26 is the DOS end-of-file mark; skipping both keeps the
    // routine its own inverse.
    if (x != 0 && x != 26) text[i] = QChar(x);
    // Advances even past an unchanged character, so a second pass pairs each character with the
    // same key character.
    j = (j + 1) % m;
  }
}

QString QVHexUtf16(const QString& text) {
  QString hex;
  hex.reserve(text.size() * 4);
  // Zero padding keeps the width fixed: U+00E9 gives "00e9".
  for (const QChar c : text) hex += QStringLiteral("%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
  return hex;
}
