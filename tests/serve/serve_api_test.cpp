// The interface's later calls: the version, the properties record that carries
// its own size, and frames at a caller's stride.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "serve/tessaly_serve.h"
#include "tests/test_support.h"

namespace tessaly::test {
namespace {

// A project of the DVD sample's first file with its Picture_Size and YUVRGB_Scale
// lines replaced.
std::string DvdProject(const TempDir& dir, const std::string& picture_size, int yuvrgb_scale) {
  // A real run writes the project first, so its group lines match the sample, and only the two
  // settings lines are edited afterwards.
  TestEngine t({SamplePath("VTS_01_1.VOB")});
  std::string text = t.SaveProject(dir, "dvd");
  // Replaces from the key up to, but not including, the newline, so the number of lines stays the
  // same. The lambda returns void because ASSERT_NE needs that; a missing key fails the test and
  // leaves the text unchanged.
  auto replace = [&](const std::string& key, const std::string& value) {
    const size_t at = text.find(key + "=");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, text.find('\n', at) - at, key + "=" + value);
  };
  replace("Picture_Size", picture_size);
  replace("YUVRGB_Scale", std::to_string(yuvrgb_scale));
  // The name is fixed, so a second call with the same folder overwrites the earlier project.
  return dir.Write("edited.tpj", Bytes(text.begin(), text.end()));
}

// Ties the close to the scope, so the handle is also released when an ASSERT leaves the test
// early.
struct Handle {
  tessaly_serve* s = nullptr;
  Handle(const std::string& path, int colour) {
    // The message is read only if the open fails, which works because a failed open still sets the
    // handle.
    EXPECT_EQ(tessaly_serve_open(path.c_str(), colour, &s), TESSALY_SERVE_OK) << tessaly_serve_message(s);
  }
  ~Handle() { tessaly_serve_close(s); }
};

TEST(ServeInterface, VersionIsTheHeaders) {
  // Compares the library that is linked with the header this test was compiled against.
  EXPECT_EQ(tessaly_serve_version(), unsigned(TESSALY_SERVE_VERSION));
  EXPECT_EQ(TESSALY_SERVE_VERSION_MAJOR, 1);
  EXPECT_GE(TESSALY_SERVE_VERSION_MINOR, 1);
}

TEST(ServeInterface, PropertiesOfTheDeliveredFrames) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string picture_size;
    int yuvrgb_scale, colour;
    int width, sar_num, sar_den, matrix, range;
  };
  // 720x480 at 4:3: samples of 8:9; half the width makes them twice as wide.
  const Case cases[] = {
      {"as decoded, YUY2", "0,0,0,0,0,0", 1, TESSALY_SERVE_YUY2, 720, 8, 9, 6, TESSALY_SERVE_RANGE_LIMITED},
      {"half width, RGB at PC scale", "0,0,0,0,360,0", 1, TESSALY_SERVE_RGB24, 360, 16, 9, 0, TESSALY_SERVE_RANGE_FULL},
      {"clipped, RGB at TV scale", "0,0,8,8,0,0", 0, TESSALY_SERVE_RGB24, 704, 8, 9, 0, TESSALY_SERVE_RANGE_LIMITED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Handle h(DvdProject(dir, c.picture_size, c.yuvrgb_scale), c.colour);
    tessaly_serve_info info{};
    ASSERT_EQ(tessaly_serve_get_info(h.s, &info), TESSALY_SERVE_OK);
    tessaly_serve_properties p{};
    // The caller states its record's size before the call, and the library limits what it fills to
    // that.
    p.size = sizeof p;
    ASSERT_EQ(tessaly_serve_get_properties(h.s, &p), TESSALY_SERVE_OK) << tessaly_serve_message(h.s);
    EXPECT_EQ(p.size, sizeof p);
    EXPECT_EQ(p.frame_count, info.frame_count);
    // Clipping 8 and 8 leaves 720 - 16 = 704. Clipping removes samples without stretching them, so
    // the aspect ratio stays 8:9 there.
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.width, info.width);
    EXPECT_EQ(p.height, 480);
    // At half width in RGB a row is 360 * 3 = 1080 bytes and a frame 1080 * 480 = 518400.
    EXPECT_EQ(p.row_bytes, size_t(c.width) * (c.colour == TESSALY_SERVE_YUY2 ? 2 : 3));
    EXPECT_EQ(p.frame_bytes, p.row_bytes * 480);
    EXPECT_EQ(p.sar_num, c.sar_num);
    EXPECT_EQ(p.sar_den, c.sar_den);
    EXPECT_EQ(p.colour_matrix, c.matrix);
    // The range follows YUVRGB_Scale only for RGB: 1 gives full and 0 limited. The YUY2 case has
    // scale 1 and is still limited.
    EXPECT_EQ(p.colour_range, c.range);
    // The time base is the length of one frame, the inverse of the 30000/1001 frame rate.
    EXPECT_EQ(p.time_base_num, 1001);
    EXPECT_EQ(p.time_base_den, 30000);
  }
}

TEST(ServeInterface, ARecordOfAnotherSizeGetsWhatBothKnow) {
  TempDir dir;
  Handle h(DvdProject(dir, "0,0,0,0,0,0", 1), TESSALY_SERVE_YUY2);
  // A caller whose record ends before the sample aspect ratio.
  tessaly_serve_properties p;
  // The fill pattern makes a write beyond the stated size visible in the comparison below.
  std::memset(&p, 0xAB, sizeof p);
  p.size = offsetof(tessaly_serve_properties, sar_num);
  ASSERT_EQ(tessaly_serve_get_properties(h.s, &p), TESSALY_SERVE_OK);
  EXPECT_EQ(p.size, offsetof(tessaly_serve_properties, sar_num));
  EXPECT_EQ(p.width, 720);
  unsigned char rest[sizeof p - offsetof(tessaly_serve_properties, sar_num)];
  std::memset(rest, 0xAB, sizeof rest);
  EXPECT_EQ(std::memcmp(reinterpret_cast<unsigned char*>(&p) + offsetof(tessaly_serve_properties, sar_num), rest,
                        sizeof rest), 0);
  // A newer caller's longer record: the fields this library knows, and the size it filled.
  struct Longer {
    tessaly_serve_properties known;
    int64_t later_field;
  } l{};
  // The stated size is larger than the library's own record. It must leave later_field alone and
  // report the smaller size, which tells the caller which fields were filled.
  l.known.size = sizeof l;
  l.later_field = 77;
  ASSERT_EQ(tessaly_serve_get_properties(h.s, &l.known), TESSALY_SERVE_OK);
  EXPECT_EQ(l.known.size, sizeof(tessaly_serve_properties));
  EXPECT_EQ(l.later_field, 77);
  p.size = 0;
  EXPECT_EQ(tessaly_serve_get_properties(h.s, &p), TESSALY_SERVE_ERROR_ARGUMENT);
}

// The packed frame serves as the reference for the strided one, row by row.
TEST(ServeInterface, FramesAtAStride) {
  TempDir dir;
  Handle h(DvdProject(dir, "0,0,0,0,0,0", 1), TESSALY_SERVE_RGB24);
  tessaly_serve_info info{};
  ASSERT_EQ(tessaly_serve_get_info(h.s, &info), TESSALY_SERVE_OK);
  // For 720 pixels a row is 2160 bytes and the stride 2224.
  const size_t row = size_t(info.width) * 3, stride = row + 64, height = size_t(info.height);
  std::vector<uint8_t> packed(info.frame_bytes), strided(stride * height, 0xCD);
  // Going from frame 40 back to frame 3 also covers a request that does not continue the previous
  // one.
  for (int64_t n : {int64_t(40), int64_t(3)}) {
    ASSERT_EQ(tessaly_serve_get_frame(h.s, n, packed.data(), packed.size()), TESSALY_SERVE_OK);
    // The smallest size accepted: the last row needs no padding after it, so 2224 * 479 + 2160 =
    // 1067456 bytes are enough for 480 rows.
    ASSERT_EQ(tessaly_serve_get_frame_stride(h.s, n, strided.data(), stride, stride * (height - 1) + row),
              TESSALY_SERVE_OK)
        << tessaly_serve_message(h.s);
    for (size_t y = 0; y < height; ++y) {
      ASSERT_EQ(std::memcmp(strided.data() + y * stride, packed.data() + y * row, row), 0) << "row " << y;
      if (y + 1 < height) {
        // Looks at the first padding byte, the one a row written too long would hit first.
        ASSERT_EQ(strided[y * stride + row], 0xCD) << "between rows " << y;
      }
    }
  }
  // One byte less than that minimum is refused.
  EXPECT_EQ(tessaly_serve_get_frame_stride(h.s, 0, strided.data(), stride, stride * (height - 1) + row - 1),
            TESSALY_SERVE_ERROR_ARGUMENT);
  // A stride shorter than a row would make the rows overlap.
  EXPECT_EQ(tessaly_serve_get_frame_stride(h.s, 0, strided.data(), row - 1, strided.size()),
            TESSALY_SERVE_ERROR_ARGUMENT);
  // Read before the next call, since the message is valid only until then.
  EXPECT_NE(std::string(tessaly_serve_message(h.s)).find("stride"), std::string::npos);
  // A stride of 0 is an error, not a request for packed rows.
  EXPECT_EQ(tessaly_serve_get_frame_stride(h.s, 0, strided.data(), 0, strided.size()), TESSALY_SERVE_ERROR_ARGUMENT);
}

}  // namespace
}  // namespace tessaly::test
