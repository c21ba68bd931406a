/*
 * Builds a one-section PE image in memory and puts it on disk in one piece. MakePe first has
 * resourceSection lay out the resource tree and version block, because sizes in the headers are
 * derived from that result, then fills the headers and copies the section in behind them. Both
 * parts write through Buffer, which starts zeroed, so a field the code does not set reads as zero.
 * The damage option is consulted at the fields it spoils, while the layout around them stays as in
 * an intact file.
 */
#include "tools/mkpe/pe_writer.h"

#include <QSaveFile>

namespace {

constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kSectionAlignment = 0x1000;
constexpr uint32_t kHeadersSize = 0x200;  // DOS, PE, optional header and section table fit
constexpr uint32_t kPeOffset = 0x40;
constexpr uint32_t kRsrcRva = 0x1000;
constexpr uint32_t kSubdirectory = 0x80000000u;

// Rounds v up to a multiple of a, which must not be zero; a value already on a multiple stays as
// it is. For the section's 0x104 bytes and an alignment of 0x200, (0x104 + 0x1FF) / 0x200 is 1,
// which gives 0x200.
constexpr uint32_t alignUp(uint32_t v, uint32_t a) {
  return (v + a - 1) / a * a;
}

// Stores numbers in little-endian order byte by byte, so the host's own byte order plays no part.
// Offsets are not checked here: the size given at construction must cover the last field written.
class Buffer {
 public:
  explicit Buffer(qsizetype size) : b_(size, '\0') {}
  void u8(qsizetype at, uint8_t v) { b_[at] = char(v); }
  void u16(qsizetype at, uint16_t v) {
    u8(at, uint8_t(v));
    u8(at + 1, uint8_t(v >> 8));
  }
  void u32(qsizetype at, uint32_t v) {
    u16(at, uint16_t(v));
    u16(at + 2, uint16_t(v >> 16));
  }
  void u64(qsizetype at, uint64_t v) {
    u32(at, uint32_t(v));
    u32(at + 4, uint32_t(v >> 32));
  }
  // Copies the characters without the closing NUL; the zeros already in the buffer end and pad the
  // text.
  void text(qsizetype at, const char* s) {
    for (; *s; ++s) u8(at++, uint8_t(*s));
  }
  const QByteArray& bytes() const { return b_; }

 private:
  QByteArray b_;
};

// IMAGE_RESOURCE_DIRECTORY with ID entries only.
void directory(Buffer& s, uint32_t at, std::initializer_list<std::pair<uint32_t, uint32_t>> ids) {
  // The 16-byte header ends with this count, and 8 bytes per entry follow. A target with the
  // kSubdirectory bit is the section offset of another directory, one without it that of a data
  // entry.
  s.u16(at + 14, uint16_t(ids.size()));
  uint32_t e = at + 16;
  for (const auto& [id, target] : ids) {
    s.u32(e, id);
    s.u32(e + 4, target);
    e += 8;
  }
}

// The .rsrc section's contents, laid out at fixed offsets.
QByteArray resourceSection(const PeOptions& o) {
  // One directory with one entry takes 24 bytes, the root with two 32, a data entry 16.
  constexpr uint32_t root = 0x00, iconNames = 0x20, iconLangs = 0x38, versionNames = 0x50,
                     versionLangs = 0x68, iconData = 0x80, versionData = 0x90, iconBytes = 0xA0,
                     vsAt = 0xA8;
  constexpr uint32_t keyChars = 16;  // "VS_VERSION_INFO" and its NUL
  // Block header and key take 6 + 32 = 38 bytes, padded to 40 so that the value starts on a 4-byte
  // boundary. That puts fixedAt at 0xD0 and makes vsLength 92 and the section 0x104 bytes.
  constexpr uint32_t fixedAt = vsAt + alignUp(6 + 2 * keyChars, 4);
  constexpr uint32_t vsLength = fixedAt + 52 - vsAt;  // no children: StringFileInfo is optional
  Buffer s(vsAt + vsLength);

  const uint32_t versionType = o.damage == PeDamage::NoVersionType ? 6 : 16;
  uint32_t versionDir = versionNames | kSubdirectory;
  if (o.damage == PeDamage::LoopToRoot) versionDir = root | kSubdirectory;
  if (o.damage == PeDamage::DirectoryPastEnd) versionDir = 0x7FFF0000 | kSubdirectory;
  directory(s, root, {{14, iconNames | kSubdirectory}, {versionType, versionDir}});
  // Has to come after directory(), which has just stored the true count of 2.
  if (o.damage == PeDamage::HugeEntryCount) s.u16(root + 14, 0xFFFF);

  directory(s, iconNames, {{1, iconLangs | kSubdirectory}});
  directory(s, iconLangs, {{0x409, iconData}});
  directory(
      s, versionNames,
      {{1, (o.damage == PeDamage::LoopToSelf ? versionNames : versionLangs) | kSubdirectory}});
  directory(s, versionLangs,
            {{0x409, o.damage == PeDamage::LanguageIsDirectory ? versionLangs | kSubdirectory
                                                               : versionData}});

  // A data entry holds an RVA, unlike the section offsets inside the tree, so kRsrcRva is added.
  s.u32(iconData, kRsrcRva + iconBytes);
  s.u32(iconData + 4, 8);
  s.u32(versionData, o.damage == PeDamage::DataPastEnd ? 0x7FFF0000 : kRsrcRva + vsAt);
  s.u32(versionData + 4, vsLength);

  // VS_VERSIONINFO: wLength, wValueLength, wType (0 = binary), key, padding, value.
  s.u16(vsAt, o.damage == PeDamage::ShortBlock ? uint16_t(fixedAt - vsAt + 8) : uint16_t(vsLength));
  s.u16(vsAt + 2, 52);
  const char* key = "VS_VERSION_INFO";
  for (uint32_t i = 0; key[i]; ++i) s.u16(vsAt + 6 + 2 * i, uint16_t(key[i]));

  const uint32_t ms = (uint32_t(o.major) << 16) | o.minor;
  const uint32_t ls = (uint32_t(o.release) << 16) | o.build;
  s.u32(fixedAt, o.damage == PeDamage::BadSignature ? 0xFEEF04BC : 0xFEEF04BD);
  s.u32(fixedAt + 4, 0x00010000);  // structure version 1.0
  s.u32(fixedAt + 8, ms);          // file version
  s.u32(fixedAt + 12, ls);
  s.u32(fixedAt + 16, ms);  // product version
  s.u32(fixedAt + 20, ls);
  s.u32(fixedAt + 24, 0x3F);        // flags mask
  s.u32(fixedAt + 32, 0x00040004);  // VOS_NT_WINDOWS32
  s.u32(fixedAt + 36, 1);           // VFT_APP
  return s.bytes();
}

}  // namespace

QByteArray MakePe(const PeOptions& o) {
  const QByteArray rsrc = resourceSection(o);
  const uint32_t rawSize = alignUp(uint32_t(rsrc.size()), kFileAlignment);
  // Counts from the image base, so the headers' page is included: 0x1000 + 0x104 rounds up to
  // 0x2000.
  const uint32_t imageSize = alignUp(kRsrcRva + uint32_t(rsrc.size()), kSectionAlignment);
  const uint16_t optSize = o.pe32plus ? 240 : 224;
  Buffer f(kHeadersSize + rawSize);

  f.text(0, "MZ");
  f.u32(0x3C, o.damage == PeDamage::HeaderPastEnd ? 0x7FFFFFF0 : kPeOffset);

  const uint32_t coff = kPeOffset + 4;
  // The signature is four bytes, the letters and two zeros, so the COFF header starts at kPeOffset
  // + 4.
  f.text(kPeOffset, "PE");
  f.u16(coff, o.pe32plus ? 0x8664 : 0x014C);  // AMD64 or I386
  f.u16(coff + 2, 1);                         // sections
  f.u16(coff + 16, optSize);
  f.u16(coff + 18, o.pe32plus ? 0x0022 : 0x0102);  // executable; large-address-aware or 32-bit

  const uint32_t opt = coff + 20;
  f.u16(opt, o.pe32plus ? 0x20B : 0x10B);
  f.u8(opt + 2, 14);        // linker version
  f.u32(opt + 8, rawSize);  // size of initialised data
  if (o.pe32plus) {
    f.u64(opt + 24, 0x140000000ull);
  } else {
    f.u32(opt + 24, kRsrcRva);  // base of data
    f.u32(opt + 28, 0x400000);
  }
  f.u32(opt + 32, kSectionAlignment);
  f.u32(opt + 36, kFileAlignment);
  f.u16(opt + 40, 6);  // operating system version
  f.u16(opt + 48, 6);  // subsystem version
  f.u32(opt + 56, imageSize);
  f.u32(opt + 60, kHeadersSize);
  f.u16(opt + 68, 2);  // Windows GUI
  // Stack and heap reserve and commit are 32-bit fields in PE32 and 64-bit ones in PE32+.
  const uint32_t sizes = opt + 72, width = o.pe32plus ? 8 : 4;
  const uint32_t values[4] = {0x100000, 0x1000, 0x100000, 0x1000};
  for (uint32_t i = 0; i < 4; ++i) {
    if (o.pe32plus)
      f.u64(sizes + i * width, values[i]);
    else
      f.u32(sizes + i * width, values[i]);
  }
  // The 16 directories of 8 bytes end the optional header: 96 + 128 = 224 for PE32 and 112 + 128 =
  // 240 for PE32+. These offsets and optSize must change together.
  const uint32_t dirs = opt + (o.pe32plus ? 112 : 96);
  f.u32(dirs - 4, 16);  // number of data directories
  if (o.damage != PeDamage::NoResourceDirectory) {
    f.u32(dirs + 2 * 8, kRsrcRva);
    f.u32(dirs + 2 * 8 + 4, uint32_t(rsrc.size()));
  }

  // The section table is found through optSize. Its one 40-byte entry starts at 0x138 or, for
  // PE32+, 0x148, and so ends below kHeadersSize.
  const uint32_t sec = opt + optSize;
  f.text(sec, ".rsrc");
  f.u32(sec + 8, uint32_t(rsrc.size()));  // virtual size
  f.u32(sec + 12, kRsrcRva);
  f.u32(sec + 16, rawSize);
  f.u32(sec + 20, o.damage == PeDamage::SectionPastEnd ? 0x40000000 : kHeadersSize);
  f.u32(sec + 36, 0x40000040);  // initialised data, readable

  QByteArray out = f.bytes();
  // Replaces as many bytes as it inserts, so the file keeps its length and the padding after the
  // section stays.
  out.replace(kHeadersSize, rsrc.size(), rsrc);
  return out;
}

bool WriteFileBytes(const QString& path, const QByteArray& bytes) {
  // The data goes to a temporary file that commit() puts in place, so a failure before that leaves
  // an existing file at path as it was.
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  if (f.write(bytes) != bytes.size()) {
    f.cancelWriting();
    return false;
  }
  return f.commit();
}

bool WritePe(const QString& path, const PeOptions& options) {
  return WriteFileBytes(path, MakePe(options));
}

bool WritePeWithVersion(const QString& path, uint16_t major, uint16_t minor, uint16_t release,
                        uint16_t build) {
  PeOptions o;
  o.major = major;
  o.minor = minor;
  o.release = release;
  o.build = build;
  return WritePe(path, o);
}
