// File services for the engine's transfers: exclusive temporary files, deletes that clear
// write protection, and moves that work across file systems. Every failing call sets the
// calling thread's last error (platform/system.h) from errno.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

class QFile;

namespace platform {

// A new, empty file with a unique name "<prefix>XXXXXX" in folder, created exclusively
// (O_EXCL | O_NOFOLLOW, mode 0600), so a name planted in the folder beforehand — a file or a
// link — is never opened. The QFile is open for writing from the start. None on failure.
struct TempFile {
  QString path;
  std::unique_ptr<QFile> file;
};
std::optional<TempFile> createTempFile(const QString& folder, const QString& prefix);

// True when path names anything (a file, a folder or a link, even a dangling one).
bool pathExists(const QString& path);
// Deletes a file or a link (never a folder).
bool deleteFile(const QString& path);
// Clears the write protection of a file (adds the owner's write permission) and of its
// folder's entry for it, as far as this user may. False when nothing could be changed.
bool clearWriteProtection(const QString& path);

// Moves a file; fails when the destination exists. Within a file system this is one rename;
// across file systems (EXDEV) the data is copied beside the destination, renamed onto it and
// the source removed, so the destination appears whole or not at all.
bool moveFile(const QString& source, const QString& destination);

// Size of a file in bytes; none when it cannot be told.
std::optional<std::int64_t> fileSize(const QString& path);

}  // namespace platform
