// The looks that ship with the filter (the example action and the predefined presets), read
// from their files and run through the filter export as the editor runs them, on three
// photographs: they must not clip what was not clipped, raise the noise of flat areas, or
// paint near-grey areas with a colour of their own.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "editorcall.h"

namespace fs = std::filesystem;

namespace {

// The fields of piParam in order: the attribute of a version-4 preset file (values x 1000) and
// the code of the recorded action.
struct FieldKeys {
  const char* preset;
  const char* action;
};
constexpr FieldKeys kFields[20] = {
    {"Processing_Mode", "kmod"},
    {"Adaptive_Exposure", "klq_"},
    {"Regions", "klqs"},
    {"Contrast", "klk_"},
    {"Brightness", "klb_"},
    {"Hightlight", "klht"},
    {"Shadow", "klsd"},
    {"Strength", "kdk_"},
    {"Boost", "kdg_"},
    {"Threshold", "kdt_"},
    {"Radius", "kds_"},
    {"Sharpen", "kdsp"},
    {"Adaptive_Satuation", "kseq"},
    {"Sat_Regions", "ksqs"},
    {"Saturation", "ksk_"},
    {"Saturation_Boost", "ksb_"},
    {"Hue", "khue"},
    {"Suppression", "knt_"},
    {"Amount", "knk_"},
    {"use_Orvane_Quietra", "knm_"},
};

void setField(piParam& p, int i, double v) {
  if (i == 0)
    p.processingMode = static_cast<std::int32_t>(std::lround(v));
  else if (i == 19)
    p.useDenoise = static_cast<std::int32_t>(std::lround(v));
  else
    // The eighteen reals follow one another; the record is packed, so they are copied in.
    std::memcpy(reinterpret_cast<char*>(&p) + offsetof(piParam, adaptiveExposure) +
                    static_cast<std::size_t>(i - 1) * sizeof(double),
                &v, sizeof v);
}

std::string readText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Look {
  std::string name;
  piParam params;
};

// A preset file's parameters; every one of the twenty must be there.
bool readPreset(const fs::path& path, Look& look) {
  const std::string text = readText(path);
  const auto attribute = [&](const std::string& within, const char* key, std::string& value) {
    const std::string marker = std::string(" ") + key + "=\"";
    const std::size_t at = within.find(marker);
    if (at == std::string::npos) return false;
    const std::size_t start = at + marker.size();
    value = within.substr(start, within.find('"', start) - start);
    return true;
  };
  const std::size_t params = text.find("<Parameters ");
  if (params == std::string::npos) return false;
  const std::string element = text.substr(params, text.find("/>", params) - params);
  std::string value;
  if (!attribute(text, "NAME", look.name)) return false;
  for (int i = 0; i < 20; ++i) {
    if (!attribute(element, kFields[i].preset, value)) return false;
    setField(look.params, i, std::stod(value) / 1000.0);
  }
  return true;
}

// The recorded action's "CODE type VALUE" lines.
bool readAction(const fs::path& path, Look& look) {
  std::ifstream in(path);
  std::string code, type;
  double value;
  int found = 0;
  while (in >> code >> type >> value)
    for (int i = 0; i < 20; ++i)
      if (code == kFields[i].action) {
        setField(look.params, i, value);
        ++found;
      }
  look.name = "example action";
  return found == 20;
}

std::vector<Look> shippedLooks() {
  std::vector<Look> looks(1);
  EXPECT_TRUE(readAction(fs::path(LUMENO_SOURCE_DIR) / "platform/host/example-action.txt", looks[0]));
  std::vector<fs::path> presets;
  for (const auto& entry : fs::directory_iterator(fs::path(LUMENO_SOURCE_DIR) / "editor/presets"))
    if (entry.path().extension() == ".ovp") presets.push_back(entry.path());
  std::sort(presets.begin(), presets.end());
  EXPECT_EQ(presets.size(), 5u);
  for (const fs::path& p : presets) {
    Look look;
    EXPECT_TRUE(readPreset(p, look)) << p;
    looks.push_back(look);
  }
  return looks;
}

// ---- measures, in 8-bit levels ----------------------------------------------------------------

double luma(const RgbImage& img, int x, int y) {
  return 0.299 * img.at(x, y, 0) + 0.587 * img.at(x, y, 1) + 0.114 * img.at(x, y, 2);
}

// A sample this close to black or white is as good as clipped already: noise reduction may
// take it there without losing anything.
constexpr unsigned kNearClip = 4;

// The largest share, over the three channels, of pixels at 0 or 255 in `out` that were more
// than kNearClip from there in `in`.
double newlyClipped(const RgbImage& in, const RgbImage& out) {
  double worst = 0;
  for (int c = 0; c < 3; ++c) {
    long count = 0;
    for (int y = 0; y < in.h; ++y)
      for (int x = 0; x < in.w; ++x) {
        const unsigned before = in.at(x, y, c), after = out.at(x, y, c);
        count += (after == 0 && before > kNearClip) || (after == 255 && before < 255 - kNearClip);
      }
    worst = std::max(worst, static_cast<double>(count) / (static_cast<double>(in.w) * in.h));
  }
  return worst;
}

constexpr int kPatch = 24;

struct Patch {
  int x, y;
};

// Root mean square of the luma's difference from the mean of its 3 x 3 neighbourhood: the
// grain, with the picture's slow changes taken out.
double grain(const RgbImage& img, Patch p) {
  double sum = 0;
  int n = 0;
  for (int y = p.y + 1; y < p.y + kPatch - 1; ++y)
    for (int x = p.x + 1; x < p.x + kPatch - 1; ++x) {
      double local = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) local += luma(img, x + dx, y + dy);
      const double d = luma(img, x, y) - local / 9;
      sum += d * d;
      ++n;
    }
  return std::sqrt(sum / n);
}

// Mean colour of a patch and its distance from grey (the spread of the mean's channels).
double tint(const RgbImage& img, Patch p) {
  double m[3] = {0, 0, 0};
  for (int y = p.y; y < p.y + kPatch; ++y)
    for (int x = p.x; x < p.x + kPatch; ++x)
      for (int c = 0; c < 3; ++c) m[c] += img.at(x, y, c);
  return (std::max({m[0], m[1], m[2]}) - std::min({m[0], m[1], m[2]})) / (kPatch * kPatch);
}

struct PatchStats {
  double mean, spread;  // luma mean and standard deviation
  bool clipped;
};

PatchStats stats(const RgbImage& img, Patch p) {
  double s = 0, s2 = 0;
  bool clipped = false;
  for (int y = p.y; y < p.y + kPatch; ++y)
    for (int x = p.x; x < p.x + kPatch; ++x) {
      const double v = luma(img, x, y);
      s += v;
      s2 += v * v;
      for (int c = 0; c < 3; ++c) clipped |= img.at(x, y, c) == 0 || img.at(x, y, c) == 255;
    }
  const double n = kPatch * kPatch, mean = s / n;
  return {mean, std::sqrt(std::max(0.0, s2 / n - mean * mean)), clipped};
}

std::vector<Patch> patches(const RgbImage& img) {
  std::vector<Patch> all;
  for (int y = 0; y + kPatch <= img.h; y += kPatch / 2)
    for (int x = 0; x + kPatch <= img.w; x += kPatch / 2) all.push_back({x, y});
  return all;
}

// The flattest unclipped mid-tone patch of the photograph.
Patch flattestPatch(const RgbImage& img) {
  Patch best{-1, -1};
  double lowest = 1e9;
  for (Patch p : patches(img)) {
    const PatchStats s = stats(img, p);
    if (s.clipped || s.mean < 40 || s.mean > 215) continue;
    if (s.spread < lowest) {
      lowest = s.spread;
      best = p;
    }
  }
  return best;
}

// The even, unclipped patches whose colour is close to grey but not grey: 2 to 30 levels
// between their mean channels (the whites of chelsea and coffee carry 20 to 30).
std::vector<Patch> nearGreyPatches(const RgbImage& img) {
  std::vector<Patch> found;
  for (Patch p : patches(img)) {
    const PatchStats s = stats(img, p);
    const double t = tint(img, p);
    if (!s.clipped && s.mean > 25 && s.mean < 240 && s.spread < 25 && t >= 2 && t <= 30) found.push_back(p);
  }
  return found;
}

// The tint that the near-grey patches carry after, over what they carried before.
double tintGain(const RgbImage& in, const RgbImage& out, const std::vector<Patch>& near) {
  double before = 0, after = 0;
  for (Patch p : near) {
    before += tint(in, p);
    after += tint(out, p);
  }
  return after / before;
}

void writePng(const RgbImage& img, const fs::path& path) {
  std::vector<unsigned char> packed(static_cast<std::size_t>(img.w) * img.h * 3);
  for (int y = 0; y < img.h; ++y) {
    for (int x = 0; x < img.w; ++x) {
      for (int c = 0; c < 3; ++c)
        packed[(static_cast<std::size_t>(y) * img.w + x) * 3 + c] = static_cast<unsigned char>(img.at(x, y, c));
    }
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(img.w);
  png.height = static_cast<png_uint_32>(img.h);
  png.format = PNG_FORMAT_RGB;
  png_image_write_to_file(&png, path.c_str(), 0, packed.data(), 0, nullptr);
}

TEST(ShippedLooks, KeepHighlightsGrainAndGreysOfPhotographs) {
  const std::vector<Look> looks = shippedLooks();
  ASSERT_EQ(looks.size(), 6u);
  // LUMENO_LOOKS_DIR=folder writes every result there, to be looked at.
  const char* keep = std::getenv("LUMENO_LOOKS_DIR");
  for (const char* name : {"coffee.png", "astronaut.png", "chelsea.png"}) {
    const RgbImage src = photoImage(1, name);
    ASSERT_GT(src.w, 0) << name << " of python3-skimage";
    const Patch flat = flattestPatch(src);
    const std::vector<Patch> near = nearGreyPatches(src);
    ASSERT_GE(flat.x, 0) << name;
    ASSERT_GE(near.size(), 4u) << name;
    for (const Look& look : looks) {
      RgbImage out(1, src.w, src.h);
      ASSERT_EQ(filterAsEditor(src, out, look.params), 1) << look.name;
      const double clipped = newlyClipped(src, out);
      const double grainGain = grain(out, flat) / grain(src, flat);
      const double tinted = tintGain(src, out, near);
      std::printf("%-16s %-14s clipped %.2f %%  grain x %.2f  tint x %.2f\n", look.name.c_str(), name, 100 * clipped,
                  grainGain, tinted);
      if (keep) writePng(out, fs::path(keep) / (look.name + " " + name));
      EXPECT_LE(clipped, 0.005) << look.name << " on " << name;
      EXPECT_LE(grainGain, 1.0) << look.name << " on " << name;
      EXPECT_LE(tinted, 3.0) << look.name << " on " << name;
    }
  }
}

}  // namespace
