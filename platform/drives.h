// What kind of drive a file lies on, from the sysfs tree and the mount table.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace platform {

// Storage bus type of a USB drive; 0 stands for unknown or not obtained.
inline constexpr uint8_t kBusTypeUsb = 7;

// Bus type of a block device given as a device node ("/dev/sdb1", symbolic links such as
// /dev/mapper/... or /dev/disk/by-uuid/... are followed) or as a kernel name ("sdb1"), looked up
// in the sysfs tree at sysfsRoot: kBusTypeUsb when the device's path below sysfsRoot/devices
// runs through a device of the USB bus (one whose "subsystem" link names bus/usb), or when the
// device is a mapped or RAID device (dm-*, md*) with a USB device among its slaves; otherwise 0.
// This build tells only USB apart. Never throws.
uint8_t blockDeviceBusType(const QString& device,
                           const QString& sysfsRoot = QStringLiteral("/sys"));
// Bus type of the drive that holds path: the block device of its file system, as above; 0 for
// file systems without one (tmpfs, overlay, network file systems).
uint8_t driveBusType(const QString& path, const QString& sysfsRoot = QStringLiteral("/sys"));

// True for the type names of network file systems (nfs, nfs4, cifs, smb3, smbfs, sshfs,
// fuse.sshfs), as a mount table spells them.
bool isNetworkFileSystem(const QByteArray& fileSystemType);
// True when path lies on a network file system.
bool onNetworkFileSystem(const QString& path);

}  // namespace platform
