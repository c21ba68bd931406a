#include "platform/peversion.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>
#include <vector>

namespace platform {
namespace {

constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kVsVersionInfoId = 1;
constexpr uint32_t kFixedSignature = 0xFEEF04BD;
constexpr uint32_t kFixedInfoSize = 52;  // sizeof(VS_FIXEDFILEINFO)
// The root block's length is a 16-bit field, so more is never needed.
constexpr uint32_t kMaxVersionBlock = 0xFFFF;
constexpr uint32_t kSubdirectoryBit = 0x80000000u;

uint16_t le16(const uint8_t* p) {
  return uint16_t(p[0] | (p[1] << 8));
}
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// A regular file read with positioned reads that never leave it.
class InputFile {
 public:
  explicit InputFile(const QString& path) {
    // O_NONBLOCK keeps open() from waiting on a FIFO; anything but a regular file is refused.
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
      ::close(fd_);
      fd_ = -1;
    }
    if (fd_ >= 0) size_ = uint64_t(st.st_size);
  }
  ~InputFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool isOpen() const { return fd_ >= 0; }

  // Exactly len bytes at off, or false when any of them lies past the end.
  bool read(uint64_t off, void* dst, uint64_t len) const {
    if (off > size_ || len > size_ - off) return false;
    auto* d = static_cast<uint8_t*>(dst);
    while (len > 0) {
      const ssize_t n = ::pread(fd_, d, size_t(len), off_t(off));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // the file shrank under us, or an I/O error
      d += n;
      off += uint64_t(n);
      len -= uint64_t(n);
    }
    return true;
  }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

struct Section {
  uint32_t virtualAddress;
  uint32_t rawSize;
  uint32_t rawOffset;
};

class Image {
 public:
  explicit Image(const InputFile& file) : file_(file) {}

  // Reads the headers; false when the file is not a PE image this reader understands.
  bool open() {
    uint8_t dos[64];
    if (!file_.read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
    const uint64_t peOffset = le32(dos + 0x3C);

    uint8_t coff[24];  // "PE\0\0" and IMAGE_FILE_HEADER
    if (!file_.read(peOffset, coff, sizeof coff) || coff[0] != 'P' || coff[1] != 'E' ||
        coff[2] != 0 || coff[3] != 0)
      return false;
    const uint16_t sectionCount = le16(coff + 6);
    const uint16_t optionalSize = le16(coff + 20);

    // Where the data directory count and the resource entry (directory 2) sit in the optional
    // header differs between PE32 and PE32+.
    uint8_t opt[136];
    if (optionalSize < 2 ||
        !file_.read(peOffset + 24, opt, std::min<uint64_t>(optionalSize, sizeof opt)))
      return false;
    uint32_t countAt, resourceAt;
    switch (le16(opt)) {
      case 0x10B:
        countAt = 92, resourceAt = 96 + 2 * 8;
        break;
      case 0x20B:
        countAt = 108, resourceAt = 112 + 2 * 8;
        break;
      default:
        return false;
    }
    if (optionalSize < resourceAt + 8 || le32(opt + countAt) <= 2) return false;
    resourceRva_ = le32(opt + resourceAt);
    if (resourceRva_ == 0) return false;

    std::vector<uint8_t> table(size_t(sectionCount) * 40);
    if (table.empty() || !file_.read(peOffset + 24 + optionalSize, table.data(), table.size()))
      return false;
    sections_.reserve(sectionCount);
    for (size_t i = 0; i < sectionCount; ++i) {
      const uint8_t* s = table.data() + i * 40;
      sections_.push_back({le32(s + 12), le32(s + 16), le32(s + 20)});
    }
    return true;
  }

  // Reads len bytes at the relative virtual address rva. The range must lie in the raw data of
  // one section: the zero fill beyond it holds no resources worth reading.
  bool readRva(uint64_t rva, void* dst, uint64_t len) const {
    for (const Section& s : sections_) {
      if (rva < s.virtualAddress) continue;
      const uint64_t delta = rva - s.virtualAddress;
      if (delta > s.rawSize || len > s.rawSize - delta) continue;
      return file_.read(uint64_t(s.rawOffset) + delta, dst, len);
    }
    return false;
  }

  uint32_t resourceRva() const { return resourceRva_; }

 private:
  const InputFile& file_;
  std::vector<Section> sections_;
  uint32_t resourceRva_ = 0;
};

enum class Pick { TypeVersion, NameVersionInfo, First };

// The OffsetToData of the chosen entry of the resource directory at dirOffset (relative to the
// resource section), or none.
std::optional<uint32_t> pickEntry(const Image& img, uint32_t dirOffset, Pick pick) {
  uint8_t head[16];
  if (!img.readRva(uint64_t(img.resourceRva()) + dirOffset, head, sizeof head)) return std::nullopt;
  const size_t count = size_t(le16(head + 12)) + le16(head + 14);
  if (count == 0) return std::nullopt;
  // At most 131070 entries of 8 bytes, and they must all lie inside the section.
  std::vector<uint8_t> entries(count * 8);
  if (!img.readRva(uint64_t(img.resourceRva()) + dirOffset + 16, entries.data(), entries.size()))
    return std::nullopt;
  auto idAt = [&](size_t i) { return le32(entries.data() + i * 8); };
  auto dataAt = [&](size_t i) { return le32(entries.data() + i * 8 + 4); };
  switch (pick) {
    case Pick::TypeVersion:
      for (size_t i = 0; i < count; ++i)
        if (idAt(i) == kRtVersion) return dataAt(i);
      return std::nullopt;
    case Pick::NameVersionInfo:
      for (size_t i = 0; i < count; ++i)
        if (idAt(i) == kVsVersionInfoId) return dataAt(i);
      return dataAt(0);
    case Pick::First:
      return dataAt(0);
  }
  return std::nullopt;
}

std::optional<FileVersion> versionFromBlock(const std::vector<uint8_t>& block) {
  if (block.size() < 6) return std::nullopt;
  const size_t length = std::min<size_t>(le16(block.data()), block.size());
  const uint16_t valueLength = le16(block.data() + 2);
  // The key ("VS_VERSION_INFO") is a NUL-terminated UTF-16 text; the value starts at the next
  // 32-bit boundary.
  size_t pos = 6;
  while (pos + 2 <= length && le16(block.data() + pos) != 0) pos += 2;
  pos += 2;
  pos = (pos + 3) & ~size_t(3);
  if (valueLength < kFixedInfoSize || pos + kFixedInfoSize > length) return std::nullopt;
  const uint8_t* fixed = block.data() + pos;
  if (le32(fixed) != kFixedSignature) return std::nullopt;
  const uint32_t ms = le32(fixed + 8), ls = le32(fixed + 12);
  return FileVersion{uint16_t(ms >> 16), uint16_t(ms), uint16_t(ls >> 16), uint16_t(ls)};
}

}  // namespace

std::optional<FileVersion> readFileVersion(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  InputFile file(path);
  if (!file.isOpen()) return std::nullopt;
  Image img(file);
  if (!img.open()) return std::nullopt;

  // The tree has exactly three levels (type, name, language), so the walk is bounded by
  // construction; refusing a directory seen before also rejects trees that point back to
  // themselves at the first step rather than at the third.
  uint32_t offset = 0;
  uint32_t visited[3];
  const Pick picks[3] = {Pick::TypeVersion, Pick::NameVersionInfo, Pick::First};
  for (int level = 0; level < 3; ++level) {
    for (int i = 0; i < level; ++i)
      if (visited[i] == offset) return std::nullopt;
    visited[level] = offset;
    const auto next = pickEntry(img, offset, picks[level]);
    if (!next) return std::nullopt;
    const bool subdirectory = (*next & kSubdirectoryBit) != 0;
    if (subdirectory != (level < 2)) return std::nullopt;
    offset = *next & ~kSubdirectoryBit;
  }

  uint8_t dataEntry[16];  // IMAGE_RESOURCE_DATA_ENTRY: the data's RVA and size
  if (!img.readRva(uint64_t(img.resourceRva()) + offset, dataEntry, sizeof dataEntry))
    return std::nullopt;
  const uint32_t dataRva = le32(dataEntry), dataSize = le32(dataEntry + 4);
  std::vector<uint8_t> block(std::min(dataSize, kMaxVersionBlock));
  if (!img.readRva(dataRva, block.data(), block.size())) return std::nullopt;
  return versionFromBlock(block);
}

}  // namespace platform
