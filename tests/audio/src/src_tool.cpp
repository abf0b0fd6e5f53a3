// src_tool quality [SOX]: THD+N of a 1 kHz sine at -1 dBFS through each precision,
//   beside sox's "rate -v" and "rate -h", and the levels of a 20 kHz and a 23 kHz
//   tone; exits 1 when a limit fails (20 kHz within 0.1 dB at High and UltraHigh,
//   23 kHz at least 90 dB down at UltraHigh), 77 when sox is missing.
// src_tool order PRECISION IN.wav...: how many output samples the processor's
//   kernels round differently from the plain one (summation in another order).
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/src/sample_rate.h"
#include "audio/wav/wav_header.h"
#include "audio/wav/wav_reader.h"
#include "platform/cpu.h"

using namespace tessaly;

namespace {

using Frames = std::vector<int16_t>;

Frames Tone(double hz, double seconds, double dbfs, int rate = 48000) {
  const size_t n = static_cast<size_t>(seconds * rate);
  const double a = 32767.0 * std::pow(10.0, dbfs / 20.0);
  Frames f(2 * n);
  for (size_t i = 0; i < n; ++i) {
    const double v = std::nearbyint(a * std::sin(2 * M_PI * hz * double(i) / rate));
    f[2 * i] = f[2 * i + 1] = static_cast<int16_t>(v);
  }
  return f;
}

Frames Convert(const Frames& in, int precision, const SrcKernels& k) {
  SrcState s;
  SrcInit(s, precision, k);
  std::FILE* f = std::tmpfile();
  int32_t peak = 1;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(in.data());
  SrcFeed(s, f, p, int64_t(in.size() * 2), peak);
  SrcFlush(s, f, peak);
  Frames out(SrcDeclaredBytes(int64_t(in.size() * 2)) / 2);
  std::rewind(f);
  out.resize(std::fread(out.data(), 2, out.size(), f));
  std::fclose(f);
  return out;
}

bool WriteWav(const std::string& path, const Frames& f) {
  std::FILE* o = std::fopen(path.c_str(), "wb");
  if (!o) return false;
  const auto h = WavHeader();
  std::fwrite(h.data(), 1, h.size(), o);
  std::fwrite(f.data(), 2, f.size(), o);
  PatchWavSizes(o, uint32_t(f.size() * 2));
  return std::fclose(o) == 0;
}

bool ReadWav(const std::string& path, Frames& f) {
  WavLayout l;
  if (ReadWavLayout(path, l) != WavLayoutError::None || !WavFormatSupported(l.format)) return false;
  std::FILE* in = std::fopen(path.c_str(), "rb");
  fseeko(in, l.data_offset, SEEK_SET);
  f.resize(size_t(l.data_size / 2));
  f.resize(std::fread(f.data(), 2, f.size(), in));
  std::fclose(in);
  return true;
}

// Least-squares fit of a sin + b cos + c at hz over the left channel's steady part
// (a fifth of the length cut at each end): the tone's amplitude and the RMS of
// what is left.
void Fit(const Frames& f, double hz, int rate, double* amplitude, double* residual) {
  const size_t n = f.size() / 2, from = n / 5, to = n - n / 5;
  double m[3][4] = {};
  for (size_t i = from; i < to; ++i) {
    const double x[3] = {std::sin(2 * M_PI * hz * double(i) / rate), std::cos(2 * M_PI * hz * double(i) / rate), 1.0};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) m[r][c] += x[r] * x[c];
      m[r][3] += x[r] * f[2 * i];
    }
  }
  for (int p = 0; p < 3; ++p)
    for (int r = 0; r < 3; ++r) {
      if (r == p) continue;
      const double k = m[r][p] / m[p][p];
      for (int c = 0; c < 4; ++c) m[r][c] -= k * m[p][c];
    }
  const double a = m[0][3] / m[0][0], b = m[1][3] / m[1][1], c = m[2][3] / m[2][2];
  double e = 0;
  for (size_t i = from; i < to; ++i) {
    const double v = a * std::sin(2 * M_PI * hz * double(i) / rate) + b * std::cos(2 * M_PI * hz * double(i) / rate) + c;
    e += (f[2 * i] - v) * (f[2 * i] - v);
  }
  *amplitude = std::hypot(a, b);
  *residual = std::sqrt(e / double(to - from));
}

double ThdN(const Frames& f, double hz, int rate) {
  double a, r;
  Fit(f, hz, rate, &a, &r);
  return 20 * std::log10(r / (a / std::sqrt(2.0)));
}

double Db(double ratio) { return 20 * std::log10(ratio); }

int Quality(const char* sox) {
  const char* names[5] = {"", "Low", "Mid", "High", "UltraHigh"};
  const SrcKernels best = SrcKernelsFor(DetectProcessor());
  const Frames sine = Tone(1000, 3, -1), t20 = Tone(20000, 3, -1), t23 = Tone(23000, 3, -1);
  double in_amp, in_res;
  Fit(sine, 1000, 48000, &in_amp, &in_res);
  std::printf("1 kHz sine at -1 dBFS, 48 kHz 16-bit: THD+N of the input %.1f dB\n", ThdN(sine, 1000, 48000));
  int failures = 0;
  for (int q = 1; q <= 4; ++q) {
    const Frames o = Convert(sine, q, best);
    double a20, r20, a23, r23;
    Fit(Convert(t20, q, best), 20000, 44100, &a20, &r20);
    Fit(Convert(t23, q, best), 21100, 44100, &a23, &r23);  // the alias of 23 kHz at 44.1 kHz
    const double level20 = Db(a20 / in_amp), level23 = Db(a23 / in_amp);
    const double thdn = ThdN(o, 1000, 44100);
    std::printf("%-10s THD+N %7.1f dB   20 kHz %+7.3f dB   23 kHz %7.1f dB\n", names[q], thdn, level20, level23);
    // The 16-bit input and output set the floor (about -95 dB); a fault in the
    // filter or the rounding shows far above it.
    if (thdn > -90) {
      std::printf("FAIL: THD+N above -90 dB at %s\n", names[q]);
      ++failures;
    }
    if (q >= 3 && std::fabs(level20) > 0.1) {
      std::printf("FAIL: the 20 kHz tone moves by more than 0.1 dB at %s\n", names[q]);
      ++failures;
    }
    if (q == 4 && level23 > -90) {
      std::printf("FAIL: the 23 kHz tone is less than 90 dB down at %s\n", names[q]);
      ++failures;
    }
  }
  if (!sox || access(sox, X_OK) != 0) {
    std::printf("sox not found: its figures are skipped\n");
    return failures ? 1 : 77;
  }
  char dir_template[] = "/tmp/src_quality_XXXXXX";
  if (!mkdtemp(dir_template)) return 1;
  const std::string dir = dir_template;
  for (const char* quality : {"-v", "-h"}) {
    for (const bool dither : {true, false}) {
      const std::string in = dir + "/in.wav", out = dir + "/out.wav";
      WriteWav(in, sine);
      const pid_t pid = fork();
      if (pid == 0) {
        if (dither)
          execl(sox, sox, "-q", in.c_str(), "-r", "44100", out.c_str(), "rate", quality, (char*)nullptr);
        else
          execl(sox, sox, "-q", "-D", in.c_str(), "-r", "44100", out.c_str(), "rate", quality, (char*)nullptr);
        _exit(127);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      Frames o;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !ReadWav(out, o)) {
        std::printf("sox rate %s failed\n", quality);
        ++failures;
        continue;
      }
      std::printf("sox rate %s%s THD+N %7.1f dB\n", quality, dither ? "    " : " -D ", ThdN(o, 1000, 44100));
    }
  }
  std::filesystem::remove_all(dir);
  return failures ? 1 : 0;
}

int Order(int precision, int argc, char** argv) {
  const SrcKernels best = SrcKernelsFor(DetectProcessor());
  long long total = 0, differing = 0;
  int worst = 0;
  for (int i = 0; i < argc; ++i) {
    Frames in;
    if (!ReadWav(argv[i], in)) {
      std::fprintf(stderr, "src_tool: cannot read %s\n", argv[i]);
      return 1;
    }
    const Frames a = Convert(in, precision, SrcKernelsPlain()), b = Convert(in, precision, best);
    for (size_t k = 0; k < a.size(); ++k) {
      const int d = std::abs(a[k] - b[k]);
      differing += d != 0;
      worst = std::max(worst, d);
    }
    total += static_cast<long long>(a.size());
  }
  std::printf("samples %lld differing %lld (%.3f per million) largest %d\n", total, differing,
              total ? 1e6 * double(differing) / double(total) : 0.0, worst);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && !std::strcmp(argv[1], "quality")) return Quality(argc >= 3 ? argv[2] : nullptr);
  if (argc >= 4 && !std::strcmp(argv[1], "order")) return Order(std::atoi(argv[2]), argc - 3, argv + 3);
  std::fprintf(stderr, "usage: src_tool quality [SOX] | src_tool order PRECISION IN.wav...\n");
  return 2;
}
