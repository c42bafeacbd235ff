// What a baseline JPEG stream's headers say about how it was coded: its quantisation tables
// and, per component, the sampling factors and the table it uses; and the tables that an
// encoder on the IJG quality scale writes, for comparison.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

struct JpegComponent {
  int h = 0, v = 0, table = -1;
};

struct JpegHeaders {
  std::array<std::array<int, 64>, 4> tables{};  // natural (row-major) order; all 0 when absent
  std::array<bool, 4> hasTable{};
  std::vector<JpegComponent> components;
};

// Zig-zag position i of a table holds the coefficient at natural index kZigZag[i].
inline constexpr int kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Reads the marker segments from the start of image up to the first frame header; a stream
// it cannot follow gives no components.
inline JpegHeaders readJpegHeaders(const unsigned char* p, std::size_t size) {
  JpegHeaders out;
  std::size_t i = 2;  // after the start of image
  while (i + 4 <= size && p[i] == 0xFF) {
    const int marker = p[i + 1];
    const std::size_t length = static_cast<std::size_t>(p[i + 2] << 8 | p[i + 3]);
    if (length < 2 || i + 2 + length > size) break;
    const unsigned char* seg = p + i + 4;
    const unsigned char* end = p + i + 2 + length;
    if (marker == 0xDB) {
      // Eight-bit tables only: a baseline stream has no others.
      for (const unsigned char* t = seg; t + 65 <= end && (*t >> 4) == 0; t += 65) {
        const int id = *t & 3;
        out.hasTable[id] = true;
        for (int z = 0; z < 64; ++z) out.tables[id][kZigZag[z]] = t[1 + z];
      }
    } else if (marker == 0xC0) {
      for (int c = 0; c < seg[5] && seg + 6 + 3 * c + 3 <= end; ++c)
        out.components.push_back({seg[7 + 3 * c] >> 4, seg[7 + 3 * c] & 15, seg[8 + 3 * c]});
      break;
    }
    i += 2 + length;
  }
  return out;
}

// The example tables of the JPEG standard (ITU T.81 Annex K), in natural order.
inline constexpr std::array<int, 64> kLumaTable = {
    16, 11,  10,  16, 24, 40, 51, 61, 12,  12,  14,  19,  26, 58, 60, 55,  14,  13,  16,  24, 40, 57,
    69, 56,  14,  17, 22, 29, 51, 87, 80,  62,  18,  22,  37, 56, 68, 109, 103, 77,  24,  35, 55, 64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98,  112, 100, 103, 99};
inline constexpr std::array<int, 64> kChromaTable = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                                     24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                                     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                                     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// A standard table scaled to a quality on the IJG 1..100 scale (out-of-range qualities are
// clamped to it), each entry kept within the baseline's 1..255.
inline std::array<int, 64> scaledTable(const std::array<int, 64>& base, int quality) {
  const int q = std::clamp(quality, 1, 100);
  const long scale = q < 50 ? 5000 / q : 200 - 2 * q;
  std::array<int, 64> out{};
  for (int i = 0; i < 64; ++i) out[i] = static_cast<int>(std::clamp((base[i] * scale + 50) / 100, 1L, 255L));
  return out;
}
