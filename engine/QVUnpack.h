// Unpacking of compressed update files: SZDD-compressed single files and cabinet archives.
// Plain functions without engine state; the decoding is done in platform/unpack.
//
// Threads: both functions may run on several threads at once. They keep no process-wide
// state; the only process-wide thing they read is the current folder, and only for relative
// names. Names use "/" or "\" as folder separators.
#pragma once

#include <QString>

#include <functional>

// Expands the SZDD-compressed file name beside itself, under the name its header records (a
// final "_" of the file name replaced by the stored character, or dropped when none is stored),
// overwriting a file of that name, then deletes name. Returns the expanded file's name.
//
// Returns name itself, and leaves the file untouched, when nothing was expanded: name is not
// SZDD-compressed, its header records no other name (the file name does not end in "_"), it is
// damaged, or the expanded file cannot be written. The expanded file appears whole or not at
// all. After such a result, platform::lastFailure() holds the reason when there was a failure.
QString ExpandLZFile(const QString& name);

// Told the path of each file that ExtractCabinet has written, in the order of the cabinet,
// on the calling thread, once the files are in place (together, at the end).
using TCabinetFileWritten = std::function<void(const QString& path)>;

// Extracts every file of the cabinet at cabinet into destination. Returns 0 when every entry was
// written, -1 otherwise.
//
// Paths: each file goes to destination joined with its entry name without a separator, so a
// non-empty destination ends in "/" (or "\"); "\" in entry names separates folders. Missing
// folders are created with their parents. An empty destination means the current folder at the
// time of the call; reported paths then start with that folder.
//
// Files: each gets the last-write time stored in its entry, an MS-DOS date and time read as local
// time; an entry whose stored date and time are both 0, or invalid, keeps the time of
// extraction. An existing file is overwritten (replaced, so a symbolic link is replaced rather
// than followed). Every file appears whole or not at all. Stored attributes are not applied.
//
// Refusals and failures (result -1): a file that is not a readable cabinet, whatever its name,
// writes nothing at all. An entry whose name would leave destination (a ".." component, an
// absolute name, a drive letter such as "C:", or no file name) is not written; an entry that
// cannot be written is skipped; the other entries are still extracted. Extraction stops at the
// first entry whose data is damaged or cut short, or when the cabinet cannot be read any more.
// Files written before a failure stay. platform::lastFailure() then describes the first failure.
//
// Durability: the files are staged beside their targets and put in place together at the end,
// their data flushed in one batch and each folder once, so a crash leaves each target with its
// old or its complete new contents.
int ExtractCabinet(const QString& cabinet, const QString& destination,
                   const TCabinetFileWritten& onFileWritten = {});
