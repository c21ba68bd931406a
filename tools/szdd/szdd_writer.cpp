// A greedy LZSS encoder: at each position it takes the longest match that a bounded walk of a
// hash chain finds, else a literal. It need not be optimal, only correct and reasonably small;
// it runs once per build on the restarter.
#include "szdd_writer.h"

#include <algorithm>
#include <array>
#include <limits>

namespace szdd {

namespace {

constexpr int kWindow = 4096;
constexpr int kStart = kWindow - 16;
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 18;
// A match may reach back at most kWindow - 1 bytes: further back the decoder's window no longer
// holds the byte when the match reads it.
constexpr std::size_t kMaxDistance = kWindow - 1;
constexpr int kChainLimit = 256;
constexpr int kHashBits = 14;

std::uint32_t hash3(const std::uint8_t* p) {
  const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  return (v * 2654435761u) >> (32 - kHashBits);
}

class Emitter {
 public:
  explicit Emitter(std::vector<std::uint8_t>& out) : out_(out) {}
  void literal(std::uint8_t byte) {
    next(true);
    out_.push_back(byte);
  }
  void match(std::size_t windowPos, int length) {
    next(false);
    out_.push_back(static_cast<std::uint8_t>(windowPos & 0xFF));
    out_.push_back(static_cast<std::uint8_t>(((windowPos >> 4) & 0xF0) | (length - kMinMatch)));
  }

 private:
  void next(bool isLiteral) {
    if (bit_ == 0x100) {
      control_ = out_.size();
      out_.push_back(0);
      bit_ = 1;
    }
    if (isLiteral) out_[control_] |= static_cast<std::uint8_t>(bit_);
    bit_ <<= 1;
  }
  std::vector<std::uint8_t>& out_;
  std::size_t control_ = 0;
  unsigned bit_ = 0x100;  // no group open yet
};

}  // namespace

std::optional<std::vector<std::uint8_t>> compress(const std::vector<std::uint8_t>& data,
                                                  char missingChar) {
  if (data.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  const std::size_t n = data.size();
  std::vector<std::uint8_t> out = {'S',  'Z',  'D',  'D', 0x88,
                                   0xF0, 0x27, 0x33, 'A', static_cast<std::uint8_t>(missingChar)};
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
  out.reserve(out.size() + n + n / 8 + 1);

  std::vector<std::int64_t> head(std::size_t{1} << kHashBits, -1);
  std::vector<std::int64_t> prev(n, -1);
  auto insert = [&](std::size_t pos) {
    if (pos + kMinMatch > n) return;
    const std::uint32_t h = hash3(&data[pos]);
    prev[pos] = head[h];
    head[h] = static_cast<std::int64_t>(pos);
  };

  Emitter emit(out);
  std::size_t i = 0;
  while (i < n) {
    int bestLength = 0;
    std::size_t bestPos = 0;
    const int maxLength = static_cast<int>(std::min<std::size_t>(kMaxMatch, n - i));
    if (maxLength >= kMinMatch) {
      std::int64_t candidate = head[hash3(&data[i])];
      for (int walked = 0; candidate >= 0 && walked < kChainLimit; ++walked) {
        const std::size_t c = static_cast<std::size_t>(candidate);
        if (i - c > kMaxDistance) break;  // the chain runs from near to far
        int length = 0;
        // Overlapping matches (c + length >= i) are fine: the decoder copies byte by byte.
        while (length < maxLength && data[c + length] == data[i + length]) ++length;
        if (length > bestLength) {
          bestLength = length;
          bestPos = c;
          if (length == maxLength) break;
        }
        candidate = prev[c];
      }
    }
    if (bestLength >= kMinMatch) {
      emit.match((kStart + bestPos) % kWindow, bestLength);
      for (int k = 0; k < bestLength; ++k) insert(i + k);
      i += bestLength;
    } else {
      emit.literal(data[i]);
      insert(i);
      ++i;
    }
  }
  return out;
}

}  // namespace szdd
