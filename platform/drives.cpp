#include "platform/drives.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace platform {

namespace {

// True when dir, or a folder above it up to the devices folder, is a device of the USB bus.
bool runsThroughUsb(const QString& dir, const QString& devicesRoot) {
  QString d = dir;
  while (d.size() > devicesRoot.size() && d.startsWith(devicesRoot)) {
    // The bus is known by the subsystem link, as udev knows it; a folder name such as "usb1"
    // alone could be any device.
    const QString subsystem = QFileInfo(d + QStringLiteral("/subsystem")).canonicalFilePath();
    if (subsystem.endsWith(QStringLiteral("/bus/usb"))) return true;
    d = QFileInfo(d).path();
  }
  return false;
}

uint8_t busTypeOfNode(const QString& classBlockEntry, const QString& sysfsRoot, int depth) {
  const QString node = QFileInfo(classBlockEntry).canonicalFilePath();
  if (node.isEmpty()) return 0;
  const QString devicesRoot = QFileInfo(sysfsRoot + QStringLiteral("/devices")).canonicalFilePath();
  if (devicesRoot.isEmpty()) return 0;
  if (runsThroughUsb(node, devicesRoot)) return kBusTypeUsb;
  // A mapped device (an encrypted partition, a logical volume) lies on its slaves; the depth
  // limit guards against a tree with loops.
  if (depth >= 8) return 0;
  const QDir slaves(node + QStringLiteral("/slaves"));
  for (const QString& slave : slaves.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
    if (busTypeOfNode(slaves.filePath(slave), sysfsRoot, depth + 1) == kBusTypeUsb)
      return kBusTypeUsb;
  }
  return 0;
}

}  // namespace

uint8_t blockDeviceBusType(const QString& device, const QString& sysfsRoot) {
  if (device.isEmpty()) return 0;
  const QFileInfo info(device);
  QString name = info.fileName();
  if (info.isSymLink()) name = QFileInfo(info.canonicalFilePath()).fileName();
  if (name.isEmpty()) return 0;
  return busTypeOfNode(sysfsRoot + QStringLiteral("/class/block/") + name, sysfsRoot, 0);
}

uint8_t driveBusType(const QString& path, const QString& sysfsRoot) {
  const QStorageInfo storage(path);
  if (!storage.isValid()) return 0;
  if (isNetworkFileSystem(storage.fileSystemType())) return 0;
  return blockDeviceBusType(QString::fromLocal8Bit(storage.device()), sysfsRoot);
}

bool isNetworkFileSystem(const QByteArray& fileSystemType) {
  static const QByteArray kNetwork[] = {"nfs",   "nfs4",  "cifs",      "smb3",
                                        "smbfs", "sshfs", "fuse.sshfs"};
  for (const QByteArray& t : kNetwork) {
    if (fileSystemType == t) return true;
  }
  return false;
}

bool onNetworkFileSystem(const QString& path) {
  return isNetworkFileSystem(QStorageInfo(path).fileSystemType());
}

}  // namespace platform
