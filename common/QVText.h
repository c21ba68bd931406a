// Small text rules shared across the engine and the front end.
#pragma once

#include <QString>
#include <array>

// Upper-cases the ASCII letters a to z only, as the system's name comparisons do.
QString QVUpperAscii(QString s);

// A path that arrived in Windows form: "\" separates folders here too.
QString QVLocalPath(QString p);

// Whether path lies below folder, both taken relative to the current folder when relative and
// with "." and ".." applied. An empty folder holds nothing.
bool QVIsInsideFolder(const QString& path, const QString& folder);

// Windows-1252 differs from Latin-1 only in 0x80..0x9F. The five bytes that code page leaves
// undefined map to the C1 control of the same value, as the system's own conversion does, so
// every byte sequence decodes and encodes back unchanged.
inline constexpr std::array<char16_t, 32> kQVCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The character of one Windows-1252 byte.
inline char16_t QVCp1252Char(unsigned char b) {
  return b >= 0x80 && b < 0xA0 ? kQVCp1252High[b - 0x80] : char16_t(b);
}

// Scrambles or descrambles text in place with key: each character up to the text's first NUL
// is XORed with the key's characters in turn (the key also ends at its first NUL); a result of
// 0 or 26 leaves the character unchanged. Applying it twice with the same key restores any
// text that holds neither NUL nor character 26. An empty text or an empty key changes nothing.
void Descramble(QString& text, const QString& key);

// Hex of text's UTF-16 code units: four lower-case hex digits per code unit, most significant
// digit first, no separators ("Ab" gives "00410062"), the form of the settings file.
QString QVHexUtf16(const QString& text);
