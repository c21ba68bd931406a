// The outside programs the engine carries in its resources: the restarter (SZDD-packed, expanded
// into the temporary folder) and the patch utility, each written whole and made executable.
#include <QDir>
#include <QFile>

#include "engine/QVTransport.h"
#include "engine/QVUnpack.h"
#include "engine/QVWeb_update.h"
#include "platform/files.h"
#include "platform/system.h"

namespace {

// Whole or not at all: a half-written program in the working folder would be started later.
void WriteWholeFile(const QString& path, const QByteArray& bytes) {
  if (!platform::writeFileAtomically(path, bytes)) {
    throw EQVInOutError(
        QStringLiteral("Cannot write %1: %2").arg(path, platform::lastFailure().TechnicalText));
  }
}

void MakeExecutable(const QString& path) {
  QFile::Permissions p = QFile::permissions(path) | QFile::ExeOwner | QFile::ExeUser;
  if (p & QFile::ReadGroup) p |= QFile::ExeGroup;
  if (p & QFile::ReadOther) p |= QFile::ExeOther;
  if (!QFile::setPermissions(path, p)) {
    throw EQVInOutError(QStringLiteral("Cannot make %1 executable").arg(path));
  }
}

}  // namespace

void TQV_WebUpdater::ExtractRestarter() {
  QFile resource(QStringLiteral(":/resources/UPD"));
  if (!resource.open(QIODevice::ReadOnly)) {
    throw EQVInOutError(QStringLiteral("The restarter is missing from the program's resources"));
  }
  const QString packed = WinTempDir() + QStringLiteral("wusetup.ex_");
  WriteWholeFile(packed, resource.readAll());
  const QString expanded = ExpandLZFile(packed);
  if (expanded == packed) {
    const QString why = platform::lastFailure().TechnicalText;
    platform::deleteFile(packed);
    throw EQVInOutError(QStringLiteral("Cannot expand %1: %2").arg(packed, why));
  }
  // The shell's "open" starts a file directly only when it is executable.
  MakeExecutable(expanded);
}

void TQV_WebUpdater::ExtractPatcher() {
  QFile resource(QStringLiteral(":/resources/UTIL"));
  const QByteArray bytes = resource.open(QIODevice::ReadOnly) ? resource.readAll() : QByteArray();
  const QString target = FUseWinTempDir ? WinTempDir() + QStringLiteral("patcher.exe")
                                        : QDir::currentPath() + QStringLiteral("/patcher.exe");
  WriteWholeFile(target, bytes);
  if (!bytes.isEmpty()) MakeExecutable(target);
}
