#ifndef KAVREL_MODEL_IMAGE_JPEG_TABLES_H_
#define KAVREL_MODEL_IMAGE_JPEG_TABLES_H_

#include <array>
#include <cstdint>

namespace kavrel {

// The zigzag sequence of an 8x8 block: coefficient k lies at column
// jpeg_zigzag_col[k] and row jpeg_zigzag_row[k] (k = 1 is column 1, row 0;
// k = 2 is column 0, row 1).
inline constexpr std::array<uint8_t, 64> jpeg_zigzag_col = {0, 1, 0, 0, 1, 2, 3, 2, 1, 0, 0, 1, 2, 3, 4, 5,
                                                            4, 3, 2, 1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 6, 5, 4,
                                                            3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3,
                                                            2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 5, 6, 7, 7, 6, 7};
inline constexpr std::array<uint8_t, 64> jpeg_zigzag_row = {0, 0, 1, 2, 1, 0, 0, 1, 2, 3, 4, 3, 2, 1, 0, 0,
                                                            1, 2, 3, 4, 5, 6, 5, 4, 3, 2, 1, 0, 0, 1, 2, 3,
                                                            4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 2, 3, 4, 5, 6,
                                                            7, 7, 6, 5, 4, 3, 4, 5, 6, 7, 7, 6, 5, 6, 7, 7};

namespace internal {

constexpr std::array<uint8_t, 64> build_raster_to_zigzag() {
  std::array<uint8_t, 64> table{};
  for (int k = 0; k < 64; ++k) table[jpeg_zigzag_col[k] + 8 * jpeg_zigzag_row[k]] = uint8_t(k);
  return table;
}

}  // namespace internal

// The zigzag position of raster index column + 8 * row.
inline constexpr std::array<uint8_t, 64> jpeg_raster_to_zigzag = internal::build_raster_to_zigzag();

}  // namespace kavrel

#endif  // KAVREL_MODEL_IMAGE_JPEG_TABLES_H_
