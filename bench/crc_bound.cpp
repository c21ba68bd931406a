// The bound of the additive CRC of the version check: its chain of dependent steps (index ->
// table load -> xor -> add) run over a buffer that stays in the processor's cache, for as many
// bytes as the file to compare with. No reading, no system calls: a whole-process time for the
// computation alone, which a checksum of a file can approach but not beat.
//   crc_bound BYTES
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[i] = c;
  }
  return t;
}
alignas(64) constexpr std::array<uint32_t, 256> kTable = MakeTable();

// The same step as the engine's, with the same one-instruction index on x86-64.
uint32_t Chain(uint32_t v, const unsigned char* p, size_t n) {
  const uint32_t* table = kTable.data();
  for (size_t i = 0; i < n; ++i) {
#if defined(__GNUC__) && defined(__x86_64__)
    uint64_t index = p[i];
    asm("xorb %b1, %b0" : "+r"(index) : "r"(v));
#else
    const uint8_t index = static_cast<uint8_t>(v) ^ p[i];
#endif
    v += table[index] ^ (v >> 8);
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: crc_bound BYTES\n");
    return 2;
  }
  const unsigned long long total = std::strtoull(argv[1], nullptr, 10);
  std::vector<unsigned char> block(std::size_t{256} * 1024);
  for (size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
  uint32_t v = 0xFFFFFFFFu;
  for (unsigned long long done = 0; done < total; done += block.size()) {
    const size_t n = static_cast<size_t>(std::min<unsigned long long>(block.size(), total - done));
    v = Chain(v, block.data(), n);
  }
  std::printf("%d\n", static_cast<int32_t>(~v));
  return 0;
}
