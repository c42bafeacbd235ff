// Noise reduction of the filter export against a clean photograph: reads the clean and the
// noisy image (binary PPM, 8-bit RGB), measures the noisy one's profile as the editor does,
// runs the export's fast and high-quality paths at 8 and 16 bits with neutral tone settings
// and the whole removed noise kept out, and prints the PSNR against the clean image with the
// first and the warm call's time; then the same through the legacy whole-image pipeline, in
// place on a copy, with the process's peak memory after each. scripts/bench.sh runs it beside
// OpenCV's non-local means on the same input.
//   bench_noise_psnr CLEAN.ppm NOISY.ppm
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ovilumeno40.h"
#include "vxdll/lumeno_legacy.h"

namespace {

struct Image {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
};

bool readPpm(const char* path, Image& img) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  if (!(in >> magic >> img.w >> img.h >> maxval) || magic != "P6" || maxval != 255) return false;
  in.get();
  img.rgb.resize(static_cast<std::size_t>(img.w) * img.h * 3);
  return static_cast<bool>(
      in.read(reinterpret_cast<char*>(img.rgb.data()), static_cast<std::streamsize>(img.rgb.size())));
}

double psnr(const Image& clean, const std::vector<unsigned char>& out, int type) {
  double sum = 0;
  for (std::size_t i = 0; i < clean.rgb.size(); ++i) {
    double v = type == OV_PIX_RGB8 ? out[i] : reinterpret_cast<const unsigned short*>(out.data())[i] / 128.0;
    const double d = v - clean.rgb[i];
    sum += d * d;
  }
  return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(clean.rgb.size())));
}

double peakMB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

double ms(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  Image clean, noisy;
  if (argc != 3 || !readPpm(argv[1], clean) || !readPpm(argv[2], noisy) || clean.w != noisy.w || clean.h != noisy.h) {
    std::fprintf(stderr, "usage: bench_noise_psnr CLEAN.ppm NOISY.ppm (binary PPM of one size)\n");
    return 2;
  }
  const int w = noisy.w, h = noisy.h;
  std::printf("%-34s %8s %10s %10s %8s\n", "case", "PSNR dB", "first ms", "warm ms", "peak MB");
  std::printf("%-34s %8.2f\n", "noisy input", psnr(clean, noisy.rgb, OV_PIX_RGB8));
  for (int type : {OV_PIX_RGB8, OV_PIX_RGB16}) {
    const int bytes = type == OV_PIX_RGB8 ? 1 : 2, stride = 3 * w * bytes;
    std::vector<unsigned char> src(static_cast<std::size_t>(stride) * h), dst(src.size());
    for (std::size_t i = 0; i < noisy.rgb.size(); ++i) {
      if (type == OV_PIX_RGB8)
        src[i] = noisy.rgb[i];
      else
        reinterpret_cast<unsigned short*>(src.data())[i] = static_cast<unsigned short>(noisy.rgb[i] * 128);
    }
    NoiseProfile profile{};
    if (ovDenoiseEstNoise(src.data(), type, stride, w, h, &profile.levelFine) != 1) return 1;
    for (int hq : {0, 1}) {
      const HostImageIO io{type, src.data(), stride, dst.data(), stride, w, h, 1, nullptr, nullptr, nullptr, nullptr};
      auto run = [&] {
        return ovLumenoRgb4(&io, 0, 0, 1000, 0, 0, 0.02f, 0.02f, 0.15f, 25, 1, 1, 1, 0, 4000, 1, 1, 0, 1.0f, &profile,
                            0, 0, hq);
      };
      auto t0 = std::chrono::steady_clock::now();
      if (run() != 1) return 1;
      const double first = ms(t0);
      t0 = std::chrono::steady_clock::now();
      run();
      const double warm = ms(t0);
      char name[64];
      std::snprintf(name, sizeof name, "ovLumenoRgb4 %s %d-bit", hq ? "high quality" : "fast", 8 * bytes);
      std::printf("%-34s %8.2f %10.1f %10.1f %8.0f\n", name, psnr(clean, dst, type), first, warm, peakMB());
    }
    for (int hq : {0, 1}) {
      // The fast path's override range grows with the strength; 0.3 is its useful setting.
      const LegacyValues v{0,        1000, 0, 0, 0.02f, 0.02f, 0.15f, 25, 1, 1, 1, 0, 4000, 1, 1, 0, hq ? 1.0f : 0.3f,
                           &profile, 0,    0, hq};
      double times[2];
      for (double& t : times) {
        dst = src;
        const auto t0 = std::chrono::steady_clock::now();
        if (filterRgbLegacy(dst.data(), type, stride, w, h, 1, nullptr, nullptr, nullptr, nullptr, v) != 1) return 1;
        t = ms(t0);
      }
      char name[64];
      std::snprintf(name, sizeof name, "filterRgbLegacy %s %d-bit", hq ? "high quality" : "fast", 8 * bytes);
      std::printf("%-34s %8.2f %10.1f %10.1f %8.0f\n", name, psnr(clean, dst, type), times[0], times[1], peakMB());
    }
  }
  return 0;
}
