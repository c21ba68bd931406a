#include "app/desktop_module.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "platform/modules.h"
#include "platform/system.h"

namespace {

const TQVDesktopModule* Load(QString* why) {
  // Absolute names only: a library is never looked up in the current folder or a search path
  // that someone else could put a file of that name into.
  const QDir program(platform::executableDir());
  const QStringList candidates{
      program.filePath(QString::fromLatin1(kQVDesktopModuleFile)),
      QDir::cleanPath(program.filePath(QStringLiteral(QV_MODULE_FROM_BIN "/") +
                                       QString::fromLatin1(kQVDesktopModuleFile))),
      QDir(QStringLiteral(QV_MODULE_BUILD_DIR)).filePath(QString::fromLatin1(kQVDesktopModuleFile)),
  };
  for (const QString& path : candidates) {
    if (!QFileInfo(path).isFile()) continue;
    void* entry = platform::moduleSymbol(path, kQVDesktopModuleEntry, why);
    return entry ? reinterpret_cast<TQVDesktopModuleEntry>(entry)() : nullptr;
  }
  *why = QStringLiteral("%1 is found neither beside the program nor in %2")
             .arg(QString::fromLatin1(kQVDesktopModuleFile),
                  QDir::cleanPath(program.filePath(QStringLiteral(QV_MODULE_FROM_BIN))));
  return nullptr;
}

}  // namespace

const TQVDesktopModule* LoadDesktopModule(QString* why) {
  static QString failure;
  static const TQVDesktopModule* const module = Load(&failure);
  if (!module && why) *why = failure;
  return module;
}
