// The INI module: an in-memory reader of INI text and a writer that changes one entry of an INI
// file and keeps every other line of it.
//
// Text: a byte-order mark selects UTF-8 (EF BB BF), UTF-16 LE (FF FE) or UTF-16 BE (FE FF);
// without one the bytes are UTF-8 when they are valid UTF-8, else Windows-1252.
//
// Syntax, line by line (lines end at CR, LF or CR LF):
// - every line is trimmed of leading and trailing characters U+0000 to U+0020;
// - empty lines and lines whose first character is ";" are ignored;
// - a line that begins with "[" and ends with "]" opens a section named by the trimmed text
//   between the brackets;
// - inside a section, a line with "=" holds a key (the trimmed text before the first "=") and a
//   value (the trimmed rest); a line without "=" never matches a key;
// - lines before the first section are ignored;
// - section and key names compare without regard to letter case; when a section occurs twice the
//   whole second occurrence is ignored, and when a key occurs twice in a section the first wins.
//
// Objects are plain values: no file stays open, nothing is shared, any thread may use its own.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

class TQVIniFile {
 public:
  // Files larger than this are refused by Load and by QVIniWriteString.
  static constexpr qint64 MaxFileSize = qint64{64} * 1024 * 1024;

  TQVIniFile() = default;
  // Parses INI text. Never fails: bytes that form no section or key just yield fewer entries.
  // Time and memory are linear in the size of bytes.
  static TQVIniFile FromBytes(const QByteArray& bytes);
  // Reads and parses a file; none when it cannot be read or is larger than MaxFileSize.
  static std::optional<TQVIniFile> Load(const QString& path);
  // The bytes of a file as Load reads them; none when Load would give none.
  static std::optional<QByteArray> ReadFile(const QString& path);
  // The text of bytes by the byte-order mark / UTF-8 / Windows-1252 rule above, without the mark.
  // UTF-16 with an odd number of bytes loses the last byte.
  static QString DecodeText(const QByteArray& bytes);

  bool SectionExists(const QString& section) const;
  // True when the section holds the key, also when its value is empty.
  bool ValueExists(const QString& section, const QString& key) const;
  // Section names as spelled in the file, in file order, first occurrences only.
  QStringList Sections() const;
  // Key names of a section as spelled in the file, in file order, first occurrences only.
  QStringList Keys(const QString& section) const;

  // The value, which may be empty; def only when the key is absent.
  QString ReadString(const QString& section, const QString& key, const QString& def) const;
  // A signed 32-bit integer in decimal, or hexadecimal after "$", "0x" or "0X", with an
  // optional sign before the prefix. Hexadecimal takes up to 32 bits, so $FFFFFFFF is -1;
  // decimal outside the 32-bit range, blanks inside and any other character give def, as does
  // an absent key.
  int ReadInteger(const QString& section, const QString& key, int def) const;
  // A flag: true exactly when the integer read with the default (def ? 1 : 0) is 1. So "2" and
  // "yes" are false for def false, and "yes" is true for def true (unparsable reads as def).
  bool ReadBool(const QString& section, const QString& key, bool def) const;

  // A fixed list of key names for ReadKeys, each folded and hashed once (at most 64 names).
  class TKeys {
   public:
    TKeys(std::initializer_list<QStringView> names);
    std::size_t size() const { return FNames.size(); }

   private:
    friend class TQVIniFile;
    std::vector<QString> FNames;  // trimmed, as the lookups trim them
    std::vector<uint32_t> FHashes;
  };
  // Reads several keys of one section in one pass over its entries, for a reader that takes
  // many keys of many sections: visit(i, value) for each keys[i] that the section holds, with
  // the value ReadString would give (its first occurrence), in the section's order. Nothing for
  // an absent section. The view is valid while this object lives.
  void ReadKeys(const QString& section, const TKeys& keys,
                const std::function<void(std::size_t index, QStringView value)>& visit) const;
  // A value read as ReadInteger reads it; def for none or a value that is no such number.
  static int IntegerValue(std::optional<QStringView> value, int def);

 private:
  // The decoded text is held once; names and values are ranges of it. A section is a run of
  // consecutive entries. Nothing else is allocated per line, so a large file costs little more
  // than its text.
  struct TEntry {
    uint32_t Name, NameLength, Value, ValueLength;
    uint32_t Hash;  // of the case-folded name
  };
  struct TSection {
    uint32_t Name, NameLength;
    uint32_t Hash;          // of the case-folded name
    uint32_t First, Count;  // its entries in FEntries, duplicates of a key included
  };
  QStringView View(uint32_t begin, uint32_t length) const;
  const TSection* Find(const QString& section) const;
  const TEntry* Find(const QString& section, const QString& key) const;
  const TSection* FindSection(QStringView name, uint32_t hash) const;
  void IndexSection(uint32_t index);

  QString FText;
  std::vector<TEntry> FEntries;
  std::vector<TSection> FSections;
  // Open addressing over FSections by name hash: -1 marks a free slot; the size is a power of
  // two, at least twice the number of sections.
  std::vector<int32_t> FSectionTable;
};

// Sets key to value in section of the INI file at path, as the reader above would find it: the
// first line of the first occurrence of the section whose key matches is replaced by
// "key=value"; a missing key is added after the last entry of that section; a missing section is
// appended at the end; a missing file is created. Every other line stays as it was, byte for
// byte, and the file keeps its encoding and byte-order mark (a Windows-1252 file that cannot
// hold the new text becomes UTF-8). The new file is written beside the old one and renamed over
// it, so readers see the old or the new file, never a part. A path that is a symbolic link is
// followed: the file it leads to is the one replaced, and the link stays as it was.
// Section, key and value are trimmed first, as the reader trims them.
// Returns false, and leaves the file untouched, when the file exists but cannot be read or is
// larger than TQVIniFile::MaxFileSize, when it cannot be written, or when the entry cannot be
// stored in INI form: a line break inside section, key or value, an empty key, a key with "=" or
// one that begins with ";" or "[".
bool QVIniWriteString(const QString& path, const QString& section, const QString& key,
                      const QString& value);
// The rewrite itself, in memory: the bytes of an INI file with the entry set as QVIniWriteString
// sets it (an empty text stands for a missing file). None when the entry cannot be stored in INI
// form or the bytes are larger than TQVIniFile::MaxFileSize.
std::optional<QByteArray> QVIniWithEntry(const QByteArray& bytes, const QString& section,
                                         const QString& key, const QString& value);
