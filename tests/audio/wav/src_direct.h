// The converter fed directly (SrcFeed of everything, SrcFlush): the first `bytes`
// bytes it writes, and its peak. What a run or Process WAV must have written.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "audio/src/sample_rate.h"

namespace tessaly::test {

inline std::vector<uint8_t> ConvertDirect(int precision, const std::vector<uint8_t>& pcm, size_t bytes,
                                          int32_t* peak) {
  SrcState s;
  SrcInit(s, precision);
  std::FILE* f = std::tmpfile();
  *peak = 1;
  EXPECT_TRUE(SrcFeed(s, f, pcm.data(), int64_t(pcm.size()), *peak));
  EXPECT_TRUE(SrcFlush(s, f, *peak));
  std::vector<uint8_t> out(bytes);
  std::rewind(f);
  EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
  std::fclose(f);
  return out;
}

}  // namespace tessaly::test
