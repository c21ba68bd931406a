// Writes the SZDD form of a file: the 14-byte header ("SZDD", the bytes 88 F0 27 33, the
// compression mode 'A', the stored last character of the file name, the expanded length as a
// 32-bit little-endian number) followed by the data compressed with the format's LZSS code.
//
// The code, as the format's decoders read it: a 4096-byte window filled with spaces, writing
// from position 4096 - 16; groups of up to eight items, each group led by a control byte whose
// bits, lowest first, mark an item as a literal byte (1) or a match (0); a match is two bytes
// holding a 12-bit absolute window position (the low 8 bits, then the high 4 bits in the upper
// half of the second byte) and the length less 3 (lower half), for lengths 3 to 18. The stream
// simply ends after the last item.
//
// Plain C++; no state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace szdd {

// The SZDD form of data with missingChar as the stored character (0 for none). None when data
// is too long for the header's 32-bit length.
std::optional<std::vector<std::uint8_t>> compress(const std::vector<std::uint8_t>& data,
                                                  char missingChar);

}  // namespace szdd
