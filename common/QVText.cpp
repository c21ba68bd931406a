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
  const QString f = QDir::cleanPath(QDir::current().absoluteFilePath(folder)) + QLatin1Char('/');
  return QDir::cleanPath(QDir::current().absoluteFilePath(path)).startsWith(f);
}
