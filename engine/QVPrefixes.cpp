// Folder markers such as {APP} in control-file texts, and the engine's working folder.
#include <QDir>

#include "common/QVText.h"
#include "engine/QVWeb_update.h"
#include "platform/system.h"

namespace {

// A folder whose name holds a marker would expand forever (each value is scanned again), so
// expansion stops after this many replacements and leaves the rest of the text as it stands.
constexpr int kMaxReplacements = 1000;

}  // namespace

QString TQV_WebUpdater::ExpandPrefixes(QString text) {
  if (FConvertPrefix) FConvertPrefix(this, text);
  int start = -1;  // position of the open "{", -1 when no marker is open
  int replacements = 0;
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (start < 0) {
      if (c == QLatin1Char('{')) start = i;
      continue;
    }
    if (c != QLatin1Char('}')) continue;
    const QString name = QVUpperAscii(text.mid(start + 1, i - start - 1));
    QString value;
    ConvertPrefix(name, value);
    if (!value.isEmpty() && replacements < kMaxReplacements) {
      ++replacements;
      text.replace(start, i - start + 1, value);
      i = start - 1;  // go on at the first character of the inserted value
    }
    start = -1;
  }
  return text;
}

QString TQV_WebUpdater::ExpandPrefixes(const QString& text, QHash<QString, QString>& memo) {
  if (FConvertPrefix) return ExpandPrefixes(text);
  if (!text.contains(QLatin1Char('{'))) return text;
  const auto known = memo.constFind(text);
  if (known != memo.constEnd()) return *known;
  QString expanded = ExpandPrefixes(text);
  memo.insert(text, expanded);
  return expanded;
}

void TQV_WebUpdater::ConvertPrefix(const QString& prefix, QString& s) {
  if (prefix == QLatin1String("WIN") || prefix == QLatin1String("SYS")) {
    s = QString();  // no Windows or system folder on this platform
  } else if (prefix == QLatin1String("APP")) {
    s = FAppFolder.isEmpty() ? platform::executableDir() : FAppFolder;
  } else if (prefix == QLatin1String("TMP")) {
    s = WinTempDir();
  } else if (prefix == QLatin1String("DOC")) {
    s = SpecialFolderPath(SpecialFolder::Documents);
  } else if (prefix == QLatin1String("PF")) {
    s = platform::environmentVariable("ProgramFiles");
  } else if (prefix == QLatin1String("LAD")) {
    s = SpecialFolderPath(SpecialFolder::LocalAppData);
  } else if (prefix == QLatin1String("APPDATA")) {
    s = SpecialFolderPath(SpecialFolder::CommonAppData);
  }
  s = NormalizeFolder(s);
}

QString TQV_WebUpdater::NormalizeFolder(const QString& path) {
  // Without drives every folder below the root is written without its final separator, and
  // the root and the empty text get a final dot, so "{X}/name" always joins to a valid path.
  if (path.isEmpty()) return QStringLiteral(".");
  QString s = path;
  if (!s.endsWith(QLatin1Char('/'))) s += QLatin1Char('/');
  if (s == QLatin1String("/")) return QStringLiteral("/.");
  s.chop(1);
  return s;
}

QString TQV_WebUpdater::SpecialFolderPath(SpecialFolder folder) {
  switch (folder) {
    case SpecialFolder::Documents:
      return platform::documentsFolder().value_or(QString());
    case SpecialFolder::LocalAppData:
      return platform::userDataFolder();
    case SpecialFolder::CommonAppData:
      return platform::commonDataFolder();
  }
  return QString();
}

QString TQV_WebUpdater::WinTempDir() {
  QString dir = FUseWinTempDir ? platform::systemTempFolder() : FTempDirectory;
  if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
  return dir;
}
