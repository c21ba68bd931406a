#include "platform/modules.h"

#include <dlfcn.h>

#include <QFile>

namespace platform {

void* moduleSymbol(const QString& path, const char* symbol, QString* why) {
  // RTLD_LOCAL: the library's own copies of the program's code stay its own.
  void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (why) *why = QString::fromLocal8Bit(::dlerror());
    return nullptr;
  }
  void* address = ::dlsym(handle, symbol);
  if (!address && why) *why = QStringLiteral("%1 has no %2").arg(path, QString::fromLatin1(symbol));
  return address;
}

}  // namespace platform
