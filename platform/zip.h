// Reading zip archives (Zip64 included): the list of entries of the central directory, and one
// entry's data streamed into a file.
//
// Threads: a ZipArchive is used by one thread at a time; separate objects are independent.
//
// Errors: a call that fails returns null or a status other than ZipStatus::ok and sets the
// calling thread's lastFailure() (system.h) to a one-line text that names the archive, the entry or
// the file concerned, with the zip library's or the system's reason. The code is errno where
// the system refused something, else the zip library's error number. A success leaves
// lastFailure() as it was.
//
// Writing: an output file appears whole or not at all, through platform::StagedFile (files.h):
// the data goes to a hidden sibling of the target and replaces the target by a rename only when
// the entry was read to its end and its checksum matched. On failure the target is untouched
// and the sibling removed. A replaced file keeps its permission bits; a new one gets those of a
// new file of its kind (files.h). The target's folder must exist: none is created.
//
// Memory: data moves through one fixed buffer, whatever the entry's size.
#pragma once

#include <QString>

#include "platform/files.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

enum class ZipStatus {
  ok,
  damaged,      // the entry's data cannot be read: broken, cut short, wrong checksum, encrypted,
                // an unsupported method, or the archive can no longer be read
  writeFailed,  // the output file cannot be created, written or put in place
};

struct ZipEntry {
  // The name as stored, folders separated as stored ("/" by the format, "\" by some writers).
  // Decoded from UTF-8 when the entry is flagged UTF-8 or its bytes are valid UTF-8, else
  // from code page 437.
  QString name;
  // Uncompressed size in bytes, as the central directory gives it.
  std::uint64_t size = 0;
  // The stored name ends in "/": the entry stands for a folder and holds no data.
  bool isFolder = false;
  // The stored name holds a NUL byte. Such a name means one thing to a reader that stops at
  // the NUL and another to one that does not; name then shows the NUL as a blank.
  bool nameHasNul = false;
};

// An open archive. The file stays open until the object is destroyed.
class ZipArchive {
 public:
  // Opens the archive at path and reads its central directory. Null when the file cannot be
  // read or is not an intact zip archive.
  static std::unique_ptr<ZipArchive> open(const QString& path);

  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  const QString& path() const;
  // The entries in the order of the central directory.
  const std::vector<ZipEntry>& entries() const;

  // Writes the uncompressed data of entries()[index] to target (see "Writing" above). When
  // written is given it receives the number of bytes written. An index out of range gives
  // damaged.
  ZipStatus extract(std::size_t index, const QString& target, std::uint64_t* written = nullptr,
                    FileKind kind = FileKind::data);
  // Writes the uncompressed data of entries()[index] into out, which the caller commits (or
  // flushes in a batch first, files.h). ok only when the whole entry was read and its checksum
  // matched; on any other status out holds a partial file that must not be committed. written
  // as for extract().
  ZipStatus stage(std::size_t index, StagedFile& out, std::uint64_t* written = nullptr);

 private:
  struct Impl;
  explicit ZipArchive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> d_;
};

}  // namespace platform
