// libtessaly-serve timings on one project: the open, frames at random (each the
// next pick of a seeded generator, on one handle), every frame in order and then
// every frame backwards.
//
//   serve_bench PROJECT.tpj [RANDOM_FRAMES] [SEED]
//
// Prints key: value lines (milliseconds).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "serve/tessaly_serve.h"

namespace {

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: serve_bench PROJECT.tpj [RANDOM_FRAMES] [SEED]\n");
    return 2;
  }
  const int picks = argc > 2 ? std::atoi(argv[2]) : 200;
  const unsigned seed = argc > 3 ? unsigned(std::atoi(argv[3])) : 1;
  using Clock = std::chrono::steady_clock;
  tessaly_serve* s = nullptr;
  auto t0 = Clock::now();
  if (tessaly_serve_open(argv[1], TESSALY_SERVE_YUY2, &s) != TESSALY_SERVE_OK) {
    std::fprintf(stderr, "serve_bench: %s\n", tessaly_serve_message(s));
    return 1;
  }
  auto t1 = Clock::now();
  tessaly_serve_info info;
  tessaly_serve_get_info(s, &info);
  std::vector<uint8_t> frame(info.frame_bytes);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int64_t> pick(0, info.frame_count - 1);
  std::vector<double> times;
  for (int i = 0; i < picks; ++i) {
    const int64_t n = pick(rng);
    auto a = Clock::now();
    if (tessaly_serve_get_frame(s, n, frame.data(), frame.size()) != TESSALY_SERVE_OK) {
      std::fprintf(stderr, "serve_bench: frame %lld: %s\n", static_cast<long long>(n), tessaly_serve_message(s));
      return 1;
    }
    times.push_back(Ms(a, Clock::now()));
  }
  tessaly_serve_close(s);

  // In order, on a fresh handle.
  tessaly_serve_open(argv[1], TESSALY_SERVE_YUY2, &s);
  auto t2 = Clock::now();
  for (int64_t n = 0; n < info.frame_count; ++n)
    if (tessaly_serve_get_frame(s, n, frame.data(), frame.size()) != TESSALY_SERVE_OK) return 1;
  auto t3 = Clock::now();
  // Back from the last, on the same handle (its cache holds the last frames).
  for (int64_t n = info.frame_count - 1; n >= 0; --n)
    if (tessaly_serve_get_frame(s, n, frame.data(), frame.size()) != TESSALY_SERVE_OK) return 1;
  auto t4 = Clock::now();
  tessaly_serve_close(s);

  double sum = 0;
  for (double t : times) sum += t;
  std::sort(times.begin(), times.end());
  std::printf("frames: %lld\n", static_cast<long long>(info.frame_count));
  std::printf("open_ms: %.2f\n", Ms(t0, t1));
  std::printf("random_frames: %d\n", picks);
  std::printf("random_mean_ms: %.3f\n", picks ? sum / picks : 0.0);
  std::printf("random_median_ms: %.3f\n", picks ? times[times.size() / 2] : 0.0);
  std::printf("random_max_ms: %.3f\n", picks ? times.back() : 0.0);
  std::printf("in_order_ms_per_frame: %.3f\n", Ms(t2, t3) / double(info.frame_count));
  std::printf("backwards_ms_per_frame: %.3f\n", Ms(t3, t4) / double(info.frame_count));
  return 0;
}
