// Decoders for the two compressed formats that update files arrive in: single files compressed
// in the SZDD format, and cabinet archives (.CAB) holding any number of files in folders.
//
// Threads: every function may be called from any thread, and none keeps state between calls. A
// Cabinet object is used by one thread at a time; separate objects are independent.
//
// Errors: a function that fails returns a status other than UnpackStatus::ok (or a null
// Cabinet) and sets the calling thread's lastFailure() (system.h) to a one-line text that names
// the file concerned. A success leaves lastFailure() as it was.
//
// Writing: every output file appears whole or not at all, through platform::StagedFile
// (files.h): its data goes to a hidden sibling of the target, which replaces the target (an
// existing file, or a symbolic link, is replaced, not written through) only when all data has
// been written and flushed. On failure the target is untouched and the sibling is removed. A
// replaced file keeps its permission bits; a new file gets 0666 less the process's umask.
#pragma once

#include <QDateTime>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

class StagedFile;

enum class UnpackStatus {
  ok,
  openFailed,   // the source cannot be opened or read
  wrongFormat,  // the source does not begin with the format's signature (an empty file neither)
  damaged,      // the signature is there, but a header or the compressed data is broken or cut
  writeFailed,  // the output file cannot be created, written or put in place
};

// ---- SZDD ------------------------------------------------------------------------------------

struct SzddHeader {
  // The final character of the original file name, which the compressed file's name replaces by
  // "_"; 0 when none was stored. Only a printable ASCII character other than "/", "\" and "."
  // counts as stored: anything else reads as 0.
  char missingChar = 0;
  // Length of the expanded data in bytes.
  std::int64_t expandedSize = 0;
};

// Reads the header of the SZDD file at path into header. wrongFormat: the file is not
// SZDD-compressed. damaged: the signature is there but the rest of the header is cut short or
// names an unknown compression mode.
UnpackStatus readSzddHeader(const QString& path, SzddHeader& header);

// The name that an SZDD-compressed file records for its expanded data: when the file name part of
// path ends in "_", that "_" is replaced by missingChar, or dropped when missingChar is 0 (leaving
// a file name, not an empty one). Any other path is returned unchanged. Pure; touches no file.
QString szddExpandedName(const QString& path, char missingChar);

// Expands the SZDD file source into target (see "Writing" above). source and target must name
// different files. Besides the statuses of readSzddHeader: damaged when the compressed data is
// broken or cut short, writeFailed when target cannot be written.
UnpackStatus expandSzdd(const QString& source, const QString& target);

// ---- Cabinets --------------------------------------------------------------------------------

struct CabEntry {
  // The name as stored, folders separated by "\". Decoded from UTF-8 when the attributes carry
  // the UTF-8 flag (0x80), else from Windows-1252.
  QString name;
  std::uint32_t size = 0;
  // The MS-DOS date and time fields as stored (date: bits 15-9 year since 1980, 8-5 month, 4-0
  // day; time: bits 15-11 hour, 10-5 minute, 4-0 seconds / 2). Both 0 when no time was stored.
  std::uint16_t dosDate = 0;
  std::uint16_t dosTime = 0;
  // As stored: read-only 0x01, hidden 0x02, system 0x04, archive 0x20, executable 0x40, UTF-8
  // name 0x80.
  std::uint16_t attributes = 0;
};

// An open cabinet file. The file stays open until the object is destroyed.
class Cabinet {
 public:
  // Opens the cabinet at path and reads its headers. On failure the result is null and, when
  // status is given, *status says why (openFailed, wrongFormat or damaged).
  static std::unique_ptr<Cabinet> open(const QString& path, UnpackStatus* status = nullptr);

  ~Cabinet();
  Cabinet(const Cabinet&) = delete;
  Cabinet& operator=(const Cabinet&) = delete;

  // The entries in the order of the cabinet's file list.
  const std::vector<CabEntry>& entries() const;

  // Writes the data of entries()[index] to target (see "Writing" above); target's folder must
  // exist. When lastWrite is valid, it becomes the file's last-write time before the file is put
  // in place; otherwise the file keeps the time it was written. damaged: the entry's data is
  // broken, cut short or lies in another cabinet of a set; openFailed: the cabinet can no longer
  // be read; writeFailed: target cannot be written. An index out of range gives damaged.
  UnpackStatus extract(std::size_t index, const QString& target, const QDateTime& lastWrite = {});

  // As extract(), except that the file is put in place only by commitStaged(), together with
  // every other entry staged since the last one: their data is flushed in one batch
  // (platform::syncFiles) instead of one flush and one folder flush per file. Until then the
  // target is untouched; what is still staged when the Cabinet is destroyed is removed.
  UnpackStatus stage(std::size_t index, const QString& target, const QDateTime& lastWrite = {});
  // Puts the staged files in place, in the order they were staged (so a later one of the same
  // target wins): their data flushed together, each renamed over its target, then each distinct
  // folder flushed once. placed, when given, is told each target once it is in place. A file that
  // cannot be put in place is removed and the others still are: writeFailed then, with the last
  // error naming the first failure. ok when nothing was staged.
  UnpackStatus commitStaged(const std::function<void(const QString& target)>& placed = {});

 private:
  struct Impl;
  explicit Cabinet(std::unique_ptr<Impl> impl);
  // Decodes entries()[index] into out.
  UnpackStatus decode(std::size_t index, StagedFile& out);
  std::unique_ptr<Impl> d_;
};

// Whether path is a cabinet whose headers can be read.
bool isCabinet(const QString& path);

// ---- Files -----------------------------------------------------------------------------------

// Sets the last-write (modification) time of the file at path, to the millisecond; a symbolic
// link is followed. The access time is left alone. false when when is invalid or the call fails.
bool setLastWriteTime(const QString& path, const QDateTime& when);

}  // namespace platform
