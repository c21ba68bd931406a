// Version texts and the file measures that decide whether an installed file is current.
// Every function here is reentrant: it keeps no state between calls and may run on any thread.
#pragma once

#include <QString>
#include <cstdint>

#include "engine/QVTypes.h"

// Size of the blocks in which FileByteSum and FileCRC32 read a file. The result does not
// depend on it; it is public so that measurements can read in the same blocks.
inline constexpr qint64 kQVChecksumBlockSize = qint64{256} * 1024;

// A version text "a.b.c.d" (or "a,b,c,d"; the comma wins when the text holds both) as a tfvi.
// Missing trailing parts count as 0; each number keeps its low 16 bits. Numbers may carry
// leading blanks, a sign and a hexadecimal prefix ("$", "x", "0x"). Text that is no version
// gives (-1, -1); a last part that is not a number leaves versionls at -1 ("1.2.3a" is
// (1.2, -1)), and a bad first part reads as 0 ("a1.2" is 0.2.0.0).
tfvi StrToVersion(const QString& text);

// The four 16-bit parts as unsigned decimals, high to low, joined by ".";
// (-1, -1) gives "65535.65535.65535.65535".
QString VersionToStr(tfvi v);

// -1 plus every byte of the file (0..255 each), with 32-bit wrap-around. An empty file, or one
// that cannot be read, gives -1.
int32_t FileByteSum(const QString& path);

// The additive variant of the table-driven CRC-32 (reflected polynomial 0xEDB88320): v starts
// at 0xFFFFFFFF and takes, for each byte c, v + (table[(v ^ c) & 0xFF] ^ (v >> 8)); the result
// is ~v. This is not the standard CRC-32. An empty file, or one that cannot be opened or read,
// gives 0.
int32_t FileCRC32(const QString& path);

// The file's length in bytes, low 32 bits; -1 when the file cannot be opened for reading.
int32_t GetLocalFileSize(const QString& path);

// The three measures of a file that a control-file entry can give, from one pass over the
// file: each value is what GetLocalFileSize, FileByteSum and FileCRC32 return for it.
struct TQVFileMeasures {
  int32_t Size = -1;
  int32_t ByteSum = -1;
  int32_t CRC32 = 0;
};
TQVFileMeasures MeasureFile(const QString& path);
