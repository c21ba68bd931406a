#include "common/QVIni.h"

#include "common/QVText.h"
#include "platform/files.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>

namespace {

enum class TEncoding { Utf8, Utf8Bom, Utf16LE, Utf16BE, Cp1252 };

// Strict: overlong forms, surrogates and code points above U+10FFFF are invalid, so a
// Windows-1252 text that happens to contain such sequences is not mistaken for UTF-8.
bool IsValidUtf8(const uchar* p, qsizetype n) {
  qsizetype i = 0;
  while (i < n) {
    const uchar c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    uchar lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i < len) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (int k = 2; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

TEncoding DetectEncoding(const QByteArray& b) {
  const auto* p = reinterpret_cast<const uchar*>(b.constData());
  const qsizetype n = b.size();
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return TEncoding::Utf8Bom;
  if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) return TEncoding::Utf16LE;
  if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) return TEncoding::Utf16BE;
  return IsValidUtf8(p, n) ? TEncoding::Utf8 : TEncoding::Cp1252;
}

QString Decode(const QByteArray& b, TEncoding enc) {
  const auto* p = reinterpret_cast<const uchar*>(b.constData());
  const qsizetype n = b.size();
  switch (enc) {
    case TEncoding::Utf8:
      return QString::fromUtf8(b);
    case TEncoding::Utf8Bom:
      return QString::fromUtf8(b.constData() + 3, n - 3);
    case TEncoding::Utf16LE:
    case TEncoding::Utf16BE: {
      // Decoded unit by unit so that the text, lone surrogates included, encodes back exactly.
      const bool le = enc == TEncoding::Utf16LE;
      const qsizetype units = (n - 2) / 2;
      QString s(units, Qt::Uninitialized);
      char16_t* d = reinterpret_cast<char16_t*>(s.data());
      for (qsizetype i = 0; i < units; ++i) {
        const uchar a = p[2 + 2 * i], c = p[3 + 2 * i];
        d[i] = le ? char16_t(a | (c << 8)) : char16_t((a << 8) | c);
      }
      return s;
    }
    case TEncoding::Cp1252: {
      QString s(n, Qt::Uninitialized);
      char16_t* d = reinterpret_cast<char16_t*>(s.data());
      for (qsizetype i = 0; i < n; ++i) d[i] = QVCp1252Char(p[i]);
      return s;
    }
  }
  return {};
}

std::optional<QByteArray> Encode(const QString& s, TEncoding enc) {
  switch (enc) {
    case TEncoding::Utf8:
      return s.toUtf8();
    case TEncoding::Utf8Bom:
      return QByteArray("\xEF\xBB\xBF") + s.toUtf8();
    case TEncoding::Utf16LE:
    case TEncoding::Utf16BE: {
      const bool le = enc == TEncoding::Utf16LE;
      QByteArray b(2 + 2 * s.size(), Qt::Uninitialized);
      b[0] = char(le ? 0xFF : 0xFE);
      b[1] = char(le ? 0xFE : 0xFF);
      for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t u = s[i].unicode();
        b[2 + 2 * i] = char(le ? (u & 0xFF) : (u >> 8));
        b[3 + 2 * i] = char(le ? (u >> 8) : (u & 0xFF));
      }
      return b;
    }
    case TEncoding::Cp1252: {
      QByteArray b(s.size(), Qt::Uninitialized);
      for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t u = s[i].unicode();
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
          b[i] = char(u);
          continue;
        }
        qsizetype k = 0;
        while (k < qsizetype(kQVCp1252High.size()) && kQVCp1252High[k] != u) ++k;
        if (k == qsizetype(kQVCp1252High.size())) return std::nullopt;
        b[i] = char(0x80 + k);
      }
      return b;
    }
  }
  return std::nullopt;
}

QStringView Trim(QStringView s) {
  qsizetype b = 0, e = s.size();
  while (b < e && s[b].unicode() <= 0x20) ++b;
  while (e > b && s[e - 1].unicode() <= 0x20) --e;
  return s.sliced(b, e - b);
}

// One line of a text: [begin, end) is its content, [end, next) its line break (possibly none).
struct TLine {
  qsizetype begin, end, next;
};

// Calls f for every line; stops early when f returns false.
template <class F>
void ForEachLine(QStringView text, F f) {
  const qsizetype n = text.size();
  qsizetype pos = 0;
  while (pos < n) {
    qsizetype e = pos;
    while (e < n && text[e] != u'\r' && text[e] != u'\n') ++e;
    qsizetype next = e;
    if (next < n) next += (text[next] == u'\r' && next + 1 < n && text[next + 1] == u'\n') ? 2 : 1;
    if (!f(TLine{pos, e, next})) return;
    pos = next;
  }
}

enum class TLineKind { Ignored, Section, Entry };

// The reader and the writer classify lines with this one function so that the writer changes
// exactly the entry the reader would return.
TLineKind Classify(QStringView line, QStringView& name, QStringView& value) {
  const QStringView t = Trim(line);
  if (t.isEmpty() || t[0] == u';') return TLineKind::Ignored;
  if (t.size() >= 2 && t.front() == u'[' && t.back() == u']') {
    name = Trim(t.sliced(1, t.size() - 2));
    return TLineKind::Section;
  }
  const qsizetype eq = t.indexOf(u'=');
  if (eq < 0) return TLineKind::Ignored;
  name = Trim(t.first(eq));
  value = Trim(t.sliced(eq + 1));
  return TLineKind::Entry;
}

QString Fold(QStringView s) {
  return s.toString().toCaseFolded();
}

bool IsAscii(QStringView s) {
  for (const QChar c : s)
    if (c.unicode() >= 0x80) return false;
  return true;
}

char16_t AsciiFold(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

// FNV-1a over the code units of the case-folded name; without copying the name when it is
// ASCII, as names nearly always are.
uint32_t FoldHash(QStringView s) {
  uint32_t h = 2166136261u;
  const auto add = [&h](char16_t c) {
    h = (h ^ (c & 0xFF)) * 16777619u;
    h = (h ^ (c >> 8)) * 16777619u;
  };
  if (IsAscii(s)) {
    for (const QChar c : s) add(AsciiFold(c.unicode()));
  } else {
    for (const QChar c : Fold(s)) add(c.unicode());
  }
  return h;
}

// Equal as Fold(a) == Fold(b), the rule that FoldHash follows.
bool FoldEqual(QStringView a, QStringView b) {
  const bool ascii = IsAscii(a) && IsAscii(b);
  if (ascii) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
      if (AsciiFold(a[i].unicode()) != AsciiFold(b[i].unicode())) return false;
    return true;
  }
  return Fold(a) == Fold(b);
}

bool ParseInteger(QStringView s, int& out) {
  const qsizetype n = s.size();
  qsizetype i = 0;
  bool neg = false;
  if (i < n && (s[i] == u'+' || s[i] == u'-')) neg = s[i++] == u'-';
  bool hex = false;
  if (i < n && s[i] == u'$') {
    hex = true;
    ++i;
  } else if (i + 1 < n && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
    hex = true;
    i += 2;
  }
  if (i == n) return false;
  const uint64_t limit = hex ? 0xFFFFFFFFull : (neg ? 2147483648ull : 2147483647ull);
  uint64_t v = 0;
  for (; i < n; ++i) {
    const char16_t c = s[i].unicode();
    int d;
    if (c >= u'0' && c <= u'9')
      d = c - u'0';
    else if (hex && c >= u'a' && c <= u'f')
      d = c - u'a' + 10;
    else if (hex && c >= u'A' && c <= u'F')
      d = c - u'A' + 10;
    else
      return false;
    v = v * (hex ? 16 : 10) + d;
    if (v > limit) return false;
  }
  // Hexadecimal is a 32-bit pattern, so $FFFFFFFF is -1 and -$1 is -1 as well.
  const uint32_t bits = neg ? uint32_t(0u - uint32_t(v)) : uint32_t(v);
  out = int32_t(bits);
  return true;
}

// Reads at most MaxFileSize bytes; none when the file cannot be read or is larger.
std::optional<QByteArray> ReadBounded(const QString& path) {
  QFile f(path);
  if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly)) return std::nullopt;
  if (f.size() > TQVIniFile::MaxFileSize) return std::nullopt;
  // Read in blocks up to the end: the size can change between the check and the read, and a
  // single read of the largest size would make a buffer of that size for every file.
  QByteArray b;
  b.reserve(f.size());
  char block[65536];
  for (;;) {
    const qint64 n = f.read(block, sizeof block);
    if (n < 0 || f.error() != QFileDevice::NoError) return std::nullopt;
    if (n == 0) return b;
    if (b.size() + n > TQVIniFile::MaxFileSize) return std::nullopt;
    b.append(block, n);
  }
}

}  // namespace

QString TQVIniFile::DecodeText(const QByteArray& bytes) {
  return Decode(bytes, DetectEncoding(bytes));
}

TQVIniFile TQVIniFile::FromBytes(const QByteArray& bytes) {
  TQVIniFile ini;
  ini.FText = DecodeText(bytes);
  const QStringView text(ini.FText);
  const auto offset = [&text](QStringView part) {
    return static_cast<uint32_t>(part.data() - text.data());
  };
  bool receiving = false;  // false before the first section and inside a repeated one
  ForEachLine(text, [&](const TLine& l) {
    QStringView name, value;
    switch (Classify(text.sliced(l.begin, l.end - l.begin), name, value)) {
      case TLineKind::Ignored:
        break;
      case TLineKind::Section: {
        const uint32_t hash = FoldHash(name);
        receiving = !ini.FindSection(name, hash);
        if (receiving) {
          ini.FSections.push_back({offset(name), static_cast<uint32_t>(name.size()), hash,
                                   static_cast<uint32_t>(ini.FEntries.size()), 0});
          ini.IndexSection(static_cast<uint32_t>(ini.FSections.size() - 1));
        }
        break;
      }
      case TLineKind::Entry: {
        if (!receiving) break;
        // A key that occurs again is kept but never found: lookups take the first.
        ini.FEntries.push_back({offset(name), static_cast<uint32_t>(name.size()), offset(value),
                                static_cast<uint32_t>(value.size()), FoldHash(name)});
        ++ini.FSections.back().Count;
        break;
      }
    }
    return true;
  });
  ini.FEntries.shrink_to_fit();
  ini.FSections.shrink_to_fit();
  return ini;
}

std::optional<QByteArray> TQVIniFile::ReadFile(const QString& path) {
  return ReadBounded(path);
}

std::optional<TQVIniFile> TQVIniFile::Load(const QString& path) {
  const auto bytes = ReadBounded(path);
  if (!bytes) return std::nullopt;
  return FromBytes(*bytes);
}

QStringView TQVIniFile::View(uint32_t begin, uint32_t length) const {
  return QStringView(FText).sliced(begin, length);
}

void TQVIniFile::IndexSection(uint32_t index) {
  const auto place = [this](uint32_t i) {
    const std::size_t mask = FSectionTable.size() - 1;
    std::size_t slot = FSections[i].Hash & mask;
    while (FSectionTable[slot] >= 0) slot = (slot + 1) & mask;
    FSectionTable[slot] = static_cast<int32_t>(i);
  };
  if (FSectionTable.size() < 2 * FSections.size()) {
    // Grown by doubling, so building the table stays linear in the number of sections.
    FSectionTable.assign(std::max<std::size_t>(16, FSectionTable.size() * 2), -1);
    for (uint32_t i = 0; i < index; ++i) place(i);
  }
  place(index);
}

const TQVIniFile::TSection* TQVIniFile::FindSection(QStringView name, uint32_t hash) const {
  if (FSectionTable.empty()) return nullptr;
  const std::size_t mask = FSectionTable.size() - 1;
  for (std::size_t slot = hash & mask; FSectionTable[slot] >= 0; slot = (slot + 1) & mask) {
    const TSection& s = FSections[static_cast<std::size_t>(FSectionTable[slot])];
    if (s.Hash == hash && FoldEqual(View(s.Name, s.NameLength), name)) return &s;
  }
  return nullptr;
}

const TQVIniFile::TSection* TQVIniFile::Find(const QString& section) const {
  const QStringView name = Trim(section);
  return FindSection(name, FoldHash(name));
}

const TQVIniFile::TEntry* TQVIniFile::Find(const QString& section, const QString& key) const {
  const TSection* s = Find(section);
  if (!s) return nullptr;
  const QStringView name = Trim(key);
  const uint32_t hash = FoldHash(name);
  for (uint32_t i = s->First; i < s->First + s->Count; ++i) {
    const TEntry& e = FEntries[i];
    if (e.Hash == hash && FoldEqual(View(e.Name, e.NameLength), name)) return &e;
  }
  return nullptr;
}

bool TQVIniFile::SectionExists(const QString& section) const {
  return Find(section) != nullptr;
}

bool TQVIniFile::ValueExists(const QString& section, const QString& key) const {
  return Find(section, key) != nullptr;
}

QStringList TQVIniFile::Sections() const {
  QStringList r;
  r.reserve(static_cast<qsizetype>(FSections.size()));
  for (const TSection& s : FSections) r.append(View(s.Name, s.NameLength).toString());
  return r;
}

QStringList TQVIniFile::Keys(const QString& section) const {
  QStringList r;
  const TSection* s = Find(section);
  if (!s) return r;
  // First occurrences only: an entry counts when no earlier entry of the section has its name.
  std::unordered_multimap<uint32_t, const TEntry*> seen;
  for (uint32_t i = s->First; i < s->First + s->Count; ++i) {
    const TEntry& e = FEntries[i];
    const QStringView name = View(e.Name, e.NameLength);
    const auto [from, to] = seen.equal_range(e.Hash);
    const bool repeated = std::any_of(from, to, [&](const auto& o) {
      return FoldEqual(View(o.second->Name, o.second->NameLength), name);
    });
    if (repeated) continue;
    seen.emplace(e.Hash, &e);
    r.append(name.toString());
  }
  return r;
}

QString TQVIniFile::ReadString(const QString& section, const QString& key,
                               const QString& def) const {
  const TEntry* e = Find(section, key);
  return e ? View(e->Value, e->ValueLength).toString() : def;
}

int TQVIniFile::ReadInteger(const QString& section, const QString& key, int def) const {
  const TEntry* e = Find(section, key);
  int r;
  return e && ParseInteger(View(e->Value, e->ValueLength), r) ? r : def;
}

TQVIniFile::TKeys::TKeys(std::initializer_list<QStringView> names) {
  Q_ASSERT(names.size() <= 64);
  for (const QStringView name : names) {
    const QStringView trimmed = Trim(name);
    FNames.push_back(trimmed.toString());
    FHashes.push_back(FoldHash(trimmed));
  }
}

void TQVIniFile::ReadKeys(
    const QString& section, const TKeys& keys,
    const std::function<void(std::size_t index, QStringView value)>& visit) const {
  const TSection* s = Find(section);
  if (!s) return;
  // Bit i: keys[i] was found, so a repeated key of the section is passed over as lookups pass
  // over it.
  uint64_t found = 0;
  const std::size_t n = std::min<std::size_t>(keys.size(), 64);
  for (uint32_t i = s->First; i < s->First + s->Count; ++i) {
    const TEntry& e = FEntries[i];
    for (std::size_t k = 0; k < n; ++k) {
      if (keys.FHashes[k] != e.Hash || (found >> k & 1u) ||
          !FoldEqual(View(e.Name, e.NameLength), keys.FNames[k]))
        continue;
      found |= uint64_t{1} << k;
      visit(k, View(e.Value, e.ValueLength));
      break;
    }
  }
}

int TQVIniFile::IntegerValue(std::optional<QStringView> value, int def) {
  int r;
  return value && ParseInteger(*value, r) ? r : def;
}

bool TQVIniFile::ReadBool(const QString& section, const QString& key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) == 1;
}

namespace {

// The steps of QVIniWriteString.

// What can be written as one entry line and reads back the same: no line breaks, and a key
// that the reader takes for a key (not empty, no "=", not a comment or a section header).
bool IsWritableEntry(QStringView section, QStringView key, QStringView value) {
  const auto hasBreak = [](QStringView s) { return s.contains(u'\r') || s.contains(u'\n'); };
  return !hasBreak(section) && !hasBreak(key) && !hasBreak(value) && !key.isEmpty() &&
         !key.contains(u'=') && key.front() != u';' && key.front() != u'[';
}

// The text of the file and its encoding; an absent file (or a broken symbolic link) is empty
// UTF-8. None when the file exists but cannot be read: it must not be replaced by a file
// holding only the new entry.
std::optional<QByteArray> ReadForRewrite(const QString& path) {
  if (!QFileInfo(path).exists()) return QByteArray();
  return ReadBounded(path);
}

// The file that path names once symbolic links are followed, so that a settings file kept
// elsewhere and linked in is written where it lies, and the link stays a link. A link whose
// target does not exist yet names that target. Empty for a loop of links.
QString ThroughLinks(const QString& path) {
  QString file = path;
  for (int hops = 0; hops < 40; ++hops) {
    const QFileInfo info(file);
    if (!info.isSymLink()) return file;
    file = info.symLinkTarget();
    if (file.isEmpty()) return QString();
  }
  return QString();
}

// The file's line break, from its first line; "\n" for a file of one line or none.
QString LineBreakOf(const QString& text) {
  QString eol = QStringLiteral("\n");
  ForEachLine(text, [&](const TLine& l) {
    if (l.next > l.end) eol = text.sliced(l.end, l.next - l.end);
    return l.next == l.end;
  });
  return eol;
}

// text with key=value set in the first occurrence of section: the key's first line replaced,
// else a line added after the section's last entry, else the section added at the end.
QString WithEntry(const QString& text, QStringView section, QStringView key, QStringView value) {
  const QString eol = LineBreakOf(text);
  const QString secFolded = Fold(section), keyFolded = Fold(key);
  const QString entry = key.toString() + u'=' + value.toString();
  bool inSection = false, sectionFound = false;
  qsizetype replaceBegin = -1, replaceEnd = -1;  // the entry line's content, to be replaced
  TLine insertAfter{};                           // last entry of the section, or its header
  ForEachLine(text, [&](const TLine& l) {
    QStringView name, lineValue;
    const TLineKind kind =
        Classify(QStringView(text).sliced(l.begin, l.end - l.begin), name, lineValue);
    if (kind == TLineKind::Section) {
      if (inSection) return false;  // end of the first occurrence
      if (Fold(name) == secFolded) {
        inSection = sectionFound = true;
        insertAfter = l;
      }
    } else if (kind == TLineKind::Entry && inSection) {
      if (Fold(name) == keyFolded) {
        replaceBegin = l.begin;
        replaceEnd = l.end;
        return false;
      }
      insertAfter = l;
    }
    return true;
  });

  if (replaceBegin >= 0) return text.first(replaceBegin) + entry + text.sliced(replaceEnd);
  if (sectionFound) {
    // The last line of the file may lack its line break; the new line must not join it.
    const bool terminated = insertAfter.next > insertAfter.end;
    const QString add = terminated ? entry + eol : eol + entry;
    return text.first(insertAfter.next) + add + text.sliced(insertAfter.next);
  }
  QString out = text;
  if (!out.isEmpty() && !out.endsWith(u'\r') && !out.endsWith(u'\n')) out += eol;
  return out + u'[' + section.toString() + u']' + eol + entry + eol;
}

// A Windows-1252 file keeps its code page only while the new text fits it and still reads back
// as Windows-1252 (the changed line may have held the only byte that was not UTF-8).
std::optional<QByteArray> EncodeLike(const QString& text, TEncoding enc) {
  auto bytes = Encode(text, enc);
  if (enc == TEncoding::Cp1252 && (!bytes || TQVIniFile::DecodeText(*bytes) != text))
    bytes = Encode(text, TEncoding::Utf8);
  return bytes;
}

}  // namespace

std::optional<QByteArray> QVIniWithEntry(const QByteArray& old, const QString& section,
                                         const QString& key, const QString& value) {
  // Trimmed as the reader trims them, so what is written is what reads back.
  const QStringView sec = Trim(section), k = Trim(key), val = Trim(value);
  if (!IsWritableEntry(sec, k, val) || old.size() > TQVIniFile::MaxFileSize) return std::nullopt;
  const TEncoding enc = old.isEmpty() ? TEncoding::Utf8 : DetectEncoding(old);
  return EncodeLike(WithEntry(Decode(old, enc), sec, k, val), enc);
}

bool QVIniWriteString(const QString& linkOrPath, const QString& section, const QString& key,
                      const QString& value) {
  if (!IsWritableEntry(Trim(section), Trim(key), Trim(value))) return false;
  const QString path = ThroughLinks(linkOrPath);
  if (path.isEmpty()) return false;
  const auto old = ReadForRewrite(path);
  if (!old) return false;
  const auto bytes = QVIniWithEntry(*old, section, key, value);
  // Whole or not at all, keeping the file's permissions: the one primitive of the platform.
  return bytes && platform::writeFileAtomically(path, *bytes);
}
