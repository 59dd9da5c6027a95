// The command's PNG writer: at every level, at odd widths and for a picture
// bigger than one IDAT chunk, libpng decodes it to the bitmap's pixels; the
// layout is the one png_encoder.h states (chunk sizes, each row's filter).
#include <png.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "png_encoder.h"
#include "support/test_support.h"

namespace rawbmp::tool {
namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

// The picture libpng reads from a PNG, as R, G, B rows top first.
Bytes Decoded(const Bytes& png, uint32_t& width, uint32_t& height) {
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  image.format = PNG_FORMAT_RGB;
  Bytes rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
  width = image.width;
  height = image.height;
  return rgb;
}

// The bitmap (bottom-up B, G, R) as R, G, B rows top first.
Bytes TopDownRgb(const Bytes& bitmap, uint32_t w, uint32_t h) {
  Bytes rgb(bitmap.size());
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) rgb[3 * (std::size_t{w} * y + x) + c] = bitmap[3 * (std::size_t{w} * (h - 1 - y) + x) + 2 - c];
  return rgb;
}

TEST(PngEncoder, EveryLevelDecodesToTheBitmapsPixels) {
  const struct {
    uint32_t w, h;
  } sizes[] = {{1, 1}, {2, 2}, {3, 5}, {7, 2}, {101, 33}, {640, 160}};
  for (const auto& size : sizes) {
    // Random pixels, and a smooth ramp whose rows repeat.
    Bytes random = test::RandomBytes(3 * std::size_t{size.w} * size.h, size.w * 7 + size.h);
    Bytes ramp(random.size());
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>((i % (3 * size.w)) / 3);
    for (const Bytes* bitmap : {&random, &ramp}) {
      for (int level = 0; level <= 9; ++level) {
        Bytes png;
        ASSERT_TRUE(EncodePng(bitmap->data(), size.w, size.h, level, png));
        uint32_t w = 0, h = 0;
        const Bytes rgb = Decoded(png, w, h);
        ASSERT_EQ(w, size.w);
        ASSERT_EQ(h, size.h);
        EXPECT_EQ(rgb, TopDownRgb(*bitmap, size.w, size.h)) << size.w << "x" << size.h << " level " << level;
      }
    }
  }
}

// Chunks of the stated sizes; the zlib stream inflates to one filter byte
// per row, the level's, and the data.
TEST(PngEncoder, LayoutAsStated) {
  const uint32_t w = 300, h = 200;  // more than one IDAT chunk at level 0
  const Bytes bitmap = test::RandomBytes(3 * std::size_t{w} * h, 5);
  const struct {
    int level;
    uint8_t filter;
  } cases[] = {{0, 0}, {1, 2}, {2, 4}, {9, 4}};
  for (const auto& c : cases) {
    Bytes png;
    ASSERT_TRUE(EncodePng(bitmap.data(), w, h, c.level, png));
    ASSERT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    std::vector<std::string> types;
    Bytes stream;
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
      const uint32_t size = Be32(&png[at]);
      const std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
      ASSERT_LE(at + 12 + size, png.size());
      EXPECT_EQ(Be32(&png[at + 8 + size]), crc32(0, &png[at + 4], size + 4)) << type;
      if (type == "IDAT") {
        if (!types.empty() && types.back() == "IDAT") {
          EXPECT_EQ(stream.size() % kPngIdatBytes, 0u);
        }
        EXPECT_LE(size, kPngIdatBytes);
        stream.insert(stream.end(), &png[at + 8], &png[at + 8 + size]);
      }
      types.push_back(type);
      at += 12 + size;
    }
    EXPECT_EQ(at, png.size());
    EXPECT_EQ(types.front(), "IHDR");
    EXPECT_EQ(types.back(), "IEND");
    if (c.level == 0) {
      EXPECT_GT(stream.size(), kPngIdatBytes);
    }
    Bytes rows((1 + 3 * std::size_t{w}) * h + 1);
    uLongf size = rows.size();
    ASSERT_EQ(uncompress(rows.data(), &size, stream.data(), stream.size()), Z_OK);
    ASSERT_EQ(size, rows.size() - 1);
    for (uint32_t y = 0; y < h; ++y) EXPECT_EQ(rows[y * (1 + 3 * std::size_t{w})], c.filter) << "row " << y;
  }
}

}  // namespace
}  // namespace rawbmp::tool
