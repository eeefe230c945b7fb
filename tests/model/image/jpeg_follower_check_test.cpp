// An independent check of the bit follower: libjpeg-turbo decodes the same
// files to quantised coefficients, and every block the follower completes
// must match it coefficient by coefficient, at the MCU position and place in
// the MCU where libjpeg's interleaving puts it. Left out of a test build
// without libjpeg (its configuration says so).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "model/image/jpeg_drive.h"
#include "support/test_support.h"

#if KAVREL_HAVE_LIBJPEG
#include <jpeglib.h>
#endif

namespace kavrel {
namespace {

#if KAVREL_HAVE_LIBJPEG

// The zigzag walk over an 8x8 block, computed here by walking the
// anti-diagonals (independent of the model's tables): entry k is the raster
// index (row * 8 + column) of the k-th coefficient.
std::vector<int> zigzag_to_raster() {
  std::vector<int> order;
  for (int d = 0; d < 15; ++d) {
    for (int i = 0; i <= d; ++i) {
      const int row = d % 2 == 0 ? d - i : i;  // even diagonals run upwards
      const int col = d - row;
      if (row < 8 && col < 8) order.push_back(row * 8 + col);
    }
  }
  return order;
}

// One image as libjpeg reads it: sampling factors, MCUs and the quantised
// coefficients of every component (arrays padded to whole MCUs).
struct DecodedImage {
  int mcus_per_row = 0;
  int mcu_rows = 0;
  struct Component {
    int h, v;
    int width_blocks;                      // padded to a multiple of h
    std::vector<std::vector<int>> blocks;  // [row * width_blocks + col][raster]
  };
  std::vector<Component> components;
};

bool decode_with_libjpeg(const uint8_t* data, size_t size, DecodedImage* image) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, (unsigned long)size);
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return false;
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
  image->mcus_per_row = int(cinfo.MCUs_per_row);
  image->mcu_rows = int(cinfo.MCU_rows_in_scan);
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& info = cinfo.comp_info[c];
    DecodedImage::Component comp;
    comp.h = cinfo.num_components == 1 ? 1 : info.h_samp_factor;
    comp.v = cinfo.num_components == 1 ? 1 : info.v_samp_factor;
    comp.width_blocks = image->mcus_per_row * comp.h;
    const int rows = image->mcu_rows * comp.v;
    for (int by = 0; by < rows; ++by) {
      JBLOCKARRAY row = cinfo.mem->access_virt_barray((j_common_ptr)&cinfo, arrays[c], JDIMENSION(by), 1, FALSE);
      for (int bx = 0; bx < comp.width_blocks; ++bx) {
        comp.blocks.emplace_back(row[0][bx], row[0][bx] + 64);
      }
    }
    image->components.push_back(comp);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// The offsets at which each image of a file starts: SOI directly followed by
// another marker, outside any segment (APPn segments are skipped whole, so a
// thumbnail inside one does not count).
std::vector<size_t> image_starts(const JpegBytes& b) {
  std::vector<size_t> starts;
  size_t i = 0;
  while (i + 3 < b.size()) {
    if (b[i] == 0xFF && b[i + 1] == 0xD8) {
      starts.push_back(i);
      i += 2;
      // Walk the segments up to SOS, then scan for EOI.
      while (i + 3 < b.size() && b[i] == 0xFF && b[i + 1] != 0xDA) i += 2 + (size_t(b[i + 2]) << 8 | b[i + 3]);
      while (i + 1 < b.size() && !(b[i] == 0xFF && b[i + 1] == 0xD9)) ++i;
      i += 2;
    } else {
      ++i;
    }
  }
  return starts;
}

// libjpeg's block for place b (0..) of MCU (mx, my): the components' h * v
// blocks follow one another in the MCU, each set in raster order.
const std::vector<int>& libjpeg_block(const DecodedImage& image, int mx, int my, int b) {
  size_t comp = 0;
  while (b >= image.components[comp].h * image.components[comp].v) {
    b -= image.components[comp].h * image.components[comp].v;
    ++comp;
  }
  const auto& info = image.components[comp];
  const int bx = mx * info.h + b % info.h, by = my * info.v + b / info.h;
  return info.blocks[size_t(by) * info.width_blocks + bx];
}

// Every block of the images, in scan order, against the followed blocks.
void expect_same_blocks(const std::vector<DecodedImage>& images, const std::vector<FollowedBlock>& followed,
                        const std::string& name) {
  const std::vector<int> raster = zigzag_to_raster();
  size_t next = 0;
  for (const DecodedImage& image : images) {
    int blocks_per_mcu = 0;
    for (const auto& comp : image.components) blocks_per_mcu += comp.h * comp.v;
    const int mcus = image.mcus_per_row * image.mcu_rows;
    for (int m = 0; m < mcus; ++m) {
      const int mx = m % image.mcus_per_row, my = m / image.mcus_per_row;
      for (int b = 0; b < blocks_per_mcu; ++b, ++next) {
        ASSERT_LT(next, followed.size()) << name << ": the follower stopped at MCU " << m;
        const FollowedBlock& f = followed[next];
        ASSERT_EQ(f.mcu_x, mx) << name << " block " << next;
        ASSERT_EQ(f.mcu_y, my) << name << " block " << next;
        ASSERT_EQ(f.block, b) << name << " block " << next;
        const std::vector<int>& expected = libjpeg_block(image, mx, my, b);
        for (int k = 0; k < 64; ++k) {
          ASSERT_EQ(f.coef[k], expected[raster[k]])
              << name << ": MCU (" << mx << ", " << my << ") block " << b << " zigzag " << k;
        }
      }
    }
  }
  EXPECT_EQ(next, followed.size()) << name << ": the follower completed more blocks than the images hold";
}

struct FollowerCase {
  const char* file;
  int images;
};

void PrintTo(const FollowerCase& c, std::ostream* os) { *os << c.file; }

class JpegFollowerCheckTest : public testing::TestWithParam<FollowerCase> {};

TEST_P(JpegFollowerCheckTest, CoefficientsMatchLibjpeg) {
  const FollowerCase& c = GetParam();
  const JpegBytes bytes = jpeg_fixture(c.file);
  ASSERT_FALSE(bytes.empty()) << c.file;
  const std::vector<size_t> starts = image_starts(bytes);
  ASSERT_EQ(int(starts.size()), c.images);
  std::vector<DecodedImage> images(starts.size());
  for (size_t n = 0; n < starts.size(); ++n) {
    ASSERT_TRUE(decode_with_libjpeg(bytes.data() + starts[n], bytes.size() - starts[n], &images[n]));
  }
  expect_same_blocks(images, followed_blocks(bytes), c.file);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, JpegFollowerCheckTest,
                         testing::Values(FollowerCase{"c420_odd.jpg", 1}, FollowerCase{"c422_odd.jpg", 1},
                                         FollowerCase{"c444.jpg", 1}, FollowerCase{"grey_odd.jpg", 1},
                                         FollowerCase{"c420_optimized.jpg", 1}, FollowerCase{"c420_restart_mcu.jpg", 1},
                                         FollowerCase{"c422_restart_row.jpg", 1}, FollowerCase{"exif_thumbnail.jpg", 1},
                                         FollowerCase{"two_images.jpg", 2}, FollowerCase{"golden.jpg", 1}),
                         [](const testing::TestParamInfo<FollowerCase>& info) {
                           std::string name = info.param.file;
                           name = name.substr(0, name.find('.'));
                           for (char& ch : name) {
                             if (ch == '_') ch = 'X';
                           }
                           return name;
                         });

// The corpus photo: every block of a 1680x1050 4:2:0 image, far more than
// the rings hold, so the comparison also covers their wrap-around.
TEST(JpegFollowerCheckTest, CorpusPhotoMatchesLibjpeg) {
  KAVREL_CORPUS_FILE_OR_SKIP(path, "photo1.jpg");
  const std::string s = test::read_file(path);
  const JpegBytes bytes(s.begin(), s.end());
  std::vector<DecodedImage> images(1);
  ASSERT_TRUE(decode_with_libjpeg(bytes.data(), bytes.size(), &images[0]));
  expect_same_blocks(images, followed_blocks(bytes), "photo1.jpg");
}

#endif  // KAVREL_HAVE_LIBJPEG

}  // namespace
}  // namespace kavrel
