// Tests of snfilter_8u's colour members and of snsmoothframes' 8-bit driver on a photograph:
// each member against its direct per-pixel form, the driver against the members composed with
// its frame weights.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "ovutils/containers/implane.h"
#include "photo.h"
#include "vxlib/smoothing/snfilter_8u.h"
#include "vxlib/smoothing/snsmoothframes.h"

namespace {

using U8 = unsigned char;
constexpr int kW = 26, kH = 22;

// Interleaved RGB frames: one crop of a photograph with seeded noise of +-`spread` levels per
// frame, so that the frames are aligned but not equal.
std::vector<std::vector<U8>> photoFrames(int n, int spread) {
  const Photo p = loadPhoto("astronaut.png");
  std::vector<std::vector<U8>> frames;
  for (int k = 0; k < n; ++k) {
    std::mt19937 rng(100 + k);
    std::uniform_int_distribution<int> d(-spread, spread);
    std::vector<U8> f(kW * kH * 3);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c) {
          const int v = p.rgb[(static_cast<std::size_t>(y + 180) * p.width + x + 200) * 3 + c] + d(rng);
          f[(y * kW + x) * 3 + c] = static_cast<U8>(std::clamp(v, 0, 255));
        }
    frames.push_back(std::move(f));
  }
  return frames;
}

// Owns plane triples made from interleaved frames.
struct Triples {
  std::vector<ImPlane3<U8>> planes;
  explicit Triples(const std::vector<std::vector<U8>>& f) : planes(f.size()) {
    for (std::size_t k = 0; k < f.size(); ++k) {
      allocPlanes3(planes[k], kW, kH);
      for (int c = 0; c < 3; ++c)
        for (int y = 0; y < kH; ++y)
          for (int x = 0; x < kW; ++x) planes[k].plane(c)[y * planes[k].step + x] = f[k][(y * kW + x) * 3 + c];
    }
  }
  ~Triples() {
    for (auto& p : planes) freePlanes3(&p);
  }
  std::vector<const ImPlane3<U8>*> list() const {
    std::vector<const ImPlane3<U8>*> l;
    for (const auto& p : planes) l.push_back(&p);
    return l;
  }
  static int at(const ImPlane3<U8>& p, int c, int x, int y) { return p.plane(c)[y * p.step + x]; }
};

// The byte range table: trunc(250 exp(-(d / t)^2)) in double from the float t.
int table(int d, float t) {
  const double q = d / static_cast<double>(t);
  return static_cast<int>(250.0 * std::exp(-q * q));
}
// A table entry times m / 128, rounded half to even and saturated.
int scaled(int entry, int m) { return std::min(255, static_cast<int>(std::nearbyint(entry * m / 128.0))); }
float spatial(float w, int dx, int dy, float sigma) {
  return w * std::exp(-static_cast<float>(dx * dx + dy * dy) / (sigma * sigma));
}
int radius(float sigma) { return std::min(static_cast<int>(1.5 * sigma) + 1, 6); }

int median9(const ImPlane3<U8>& p, int c, int x, int y) {
  std::vector<int> v;
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) v.push_back(Triples::at(p, c, x + i, y + j));
  std::sort(v.begin(), v.end());
  return v[4];
}
int roundSat(float v) { return static_cast<int>(std::clamp(std::nearbyint(v), 0.0f, 255.0f)); }

// The RGB member at one pixel: one joint weight, the least of the three channels' table
// entries, all scaled by the red channel's multiplier; normalised by 1 / denominator; the
// fallback mask is the denominator truncated.
void rgbAt(const std::vector<const ImPlane3<U8>*>& f, const ImPlane3<U8>& ref, int x, int y, const float* t,
           const float* s, const float* w, int centreFlag, int out[3]) {
  const int r = radius(std::max({s[0], s[1], s[2]}));
  float num[3] = {0, 0, 0}, den = 1e-11f;
  for (std::size_t k = 0; k < f.size(); ++k)
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx) {
        if (dx == 0 && dy == 0 && centreFlag == 0 && !(1.0f > w[k])) continue;
        const float sR = spatial(w[k], dx, dy, s[0]);
        if (!(sR > 0.05f || spatial(w[k], dx, dy, s[1]) > 0.05f || spatial(w[k], dx, dy, s[2]) > 0.05f)) continue;
        const int m = static_cast<int>(128 * sR);
        int a = 255;
        for (int c = 0; c < 3; ++c) {
          const int d = std::abs(Triples::at(*f[k], c, x + dx, y + dy) - Triples::at(ref, c, x, y));
          a = std::min(a, scaled(table(d, t[c]), m));
        }
        den += static_cast<float>(a);
        for (int c = 0; c < 3; ++c) num[c] += static_cast<float>(a) * Triples::at(*f[k], c, x + dx, y + dy);
      }
  const float q = 1.0f / den;
  for (int c = 0; c < 3; ++c) {
    const int mean = roundSat(num[c] * q);
    out[c] = centreFlag != 0 || static_cast<int>(den) != 0 ? mean : median9(ref, c, x, y);
  }
}

// The YUV member at one pixel: luma by its own table; chroma by the least of the luma
// difference's entry (luma table when sigma Y > sigma C, else the chroma table) and the chroma
// entries of |dU| and |dV|; luma divided, chroma times 1 / denominator; both masks rounded.
void yuvAt(const std::vector<const ImPlane3<U8>*>& f, const ImPlane3<U8>& ref, int x, int y, const float* t,
           const float* s, const float* w, int centreFlag, int out[3]) {
  const int r = radius(std::max(s[0], s[1]));
  const float tx = s[0] > s[1] ? t[0] : t[1];
  float numY = 0, numU = 0, numV = 0, denY = 1e-7f, denC = 1e-7f;
  for (std::size_t k = 0; k < f.size(); ++k)
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx) {
        if (dx == 0 && dy == 0 && centreFlag == 0 && !(1.0f > w[k])) continue;
        const float sY = spatial(w[k], dx, dy, s[0]), sC = spatial(w[k], dx, dy, s[1]);
        if (!(sY > 0.05f || sC > 0.05f)) continue;
        int v[3], d[3];
        for (int c = 0; c < 3; ++c) {
          v[c] = Triples::at(*f[k], c, x + dx, y + dy);
          d[c] = std::abs(v[c] - Triples::at(ref, c, x, y));
        }
        if (sY > 0.05f) {
          const int a = scaled(table(d[0], t[0]), static_cast<int>(128 * sY));
          denY += static_cast<float>(a);
          numY += static_cast<float>(a) * v[0];
        }
        if (sC > 0.05f) {
          const int m = static_cast<int>(128 * sC);
          const int b =
              std::min({scaled(table(d[0], tx), m), scaled(table(d[1], t[1]), m), scaled(table(d[2], t[1]), m)});
          denC += static_cast<float>(b);
          numU += static_cast<float>(b) * v[1];
          numV += static_cast<float>(b) * v[2];
        }
      }
  const float q = 1.0f / denC;
  const int mean[3] = {roundSat(numY / denY), roundSat(numU * q), roundSat(numV * q)};
  const bool luma = std::nearbyint(denY) != 0, chroma = std::nearbyint(denC) != 0;
  for (int c = 0; c < 3; ++c) out[c] = centreFlag != 0 || (c == 0 ? luma : chroma) ? mean[c] : median9(ref, c, x, y);
}

TEST(SnSmoothing8u, ColourMembersMatchTheirDirectFormsOnAPhotograph) {
  struct Case {
    bool yuv;
    float t[3], s[3];
    int centreFlag;
  };
  const Case cases[] = {
      {false, {18, 24, 30}, {1.2f, 1.0f, 1.6f}, 1},  // green and blue reach offsets red does not
      {false, {18, 24, 30}, {1.4f, 1.0f, 0.8f}, 0},
      {true, {20, 12, 0}, {1.6f, 1.1f, 0}, 1},  // the chroma weight's luma term from the luma table
      {true, {20, 12, 0}, {1.1f, 1.6f, 0}, 0},  // and from the chroma table
  };
  const float w[3] = {0.9f, 1.0f, 0.81f};
  const ImRect rc(4, 5, 17, 12);
  for (const Case& c : cases) {
    const auto f = photoFrames(3, 10);
    Triples frames(f);
    const Triples reference(f);
    const std::vector<const ImPlane3<U8>*> list = frames.list();
    const ImPlane3<U8>& ref = reference.planes[1];
    ImPlane3<U8>* dst = &frames.planes[1];  // the destination is one of the frames
    const int res = c.yuv ? snSmoothing_8uYUVFn(list.data(), 3, dst, &rc, c.t, c.s, w, c.centreFlag)
                          : snSmoothing_8uRGBFn(list.data(), 3, dst, &rc, c.t, c.s, w, c.centreFlag);
    ASSERT_EQ(res, 1);
    const std::vector<const ImPlane3<U8>*> refList = {&reference.planes[0], &ref, &reference.planes[2]};
    int changed = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const bool in = x >= rc.x && x < rc.x + rc.width && y >= rc.y && y < rc.y + rc.height;
        int want[3] = {Triples::at(ref, 0, x, y), Triples::at(ref, 1, x, y), Triples::at(ref, 2, x, y)};
        if (in) (c.yuv ? yuvAt : rgbAt)(refList, ref, x, y, c.t, c.s, w, c.centreFlag, want);
        for (int ch = 0; ch < 3; ++ch) {
          ASSERT_EQ(Triples::at(*dst, ch, x, y), want[ch])
              << (c.yuv ? "yuv" : "rgb") << " centreFlag " << c.centreFlag << " at " << x << "," << y << " c" << ch;
          changed += Triples::at(*dst, ch, x, y) != Triples::at(ref, ch, x, y);
        }
      }
    EXPECT_GT(changed, rc.width * rc.height) << "the photograph was smoothed";
  }
}

// The 8-bit RGB window pass composed from the RGB member: a single-frame pass on the current
// frame with weight 1, then the window pass at 0.75 t with the given frame weights.
std::vector<U8> composedWindow(const std::vector<std::vector<U8>>& f, int current, const ImRect& rc, const float* t,
                               const float* s, const float* weights) {
  const Triples frames(f);
  Triples work(std::vector<std::vector<U8>>{f[current]});
  const std::vector<const ImPlane3<U8>*> list = frames.list();
  const float unit[7] = {1, 1, 1, 1, 1, 1, 1}, scaledT[3] = {0.75f * t[0], 0.75f * t[1], 0.75f * t[2]};
  snSmoothing_8uRGBFn(&list[current], 1, &work.planes[0], &rc, t, s, unit, 1);
  snSmoothing_8uRGBFn(list.data(), static_cast<int>(f.size()), &work.planes[0], &rc, scaledT, s, weights, 1);
  std::vector<U8> out(f[current].size());
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) out[(y * kW + x) * 3 + c] = static_cast<U8>(Triples::at(work.planes[0], c, x, y));
  return out;
}

TEST(SnSmoothFrames, EightBitWindowWeighsFramesByTheirDistanceToTheCurrentOne) {
  const float t[3] = {40, 40, 40}, s[3] = {1.2f, 1.2f, 1.2f};
  const ImRect rc(3, 3, 20, 16);
  auto weightsAt = [](int n, int current, float near, float next) {
    std::vector<float> w(n);
    for (int k = 0; k < n; ++k) {
      const int d = std::abs(k - current);
      w[k] = d == 1 ? near : d == 2 ? next : 1.0f;
    }
    return w;
  };
  struct Case {
    int n, current;
  };
  for (const Case c : {Case{5, 2}, Case{3, 0}, Case{7, 3}}) {
    auto f = photoFrames(c.n, 14);
    const std::vector<U8> want =
        composedWindow(f, c.current, rc, t, s, weightsAt(c.n, c.current, 0.9f, 0.9f * 0.9f).data());
    // The fixture must tell the weights apart: the distance-1 and distance-2 weights matter.
    ASSERT_NE(want, composedWindow(f, c.current, rc, t, s, weightsAt(c.n, c.current, 1.0f, 0.9f * 0.9f).data()));
    ASSERT_NE(want, composedWindow(f, c.current, rc, t, s, weightsAt(c.n, c.current, 0.9f, 0.9f).data()));
    std::vector<U8*> frames;
    for (auto& fk : f) frames.push_back(fk.data());
    ASSERT_EQ(snSmoothFrames_8u(frames.data(), c.n, c.current, kW, kH, rc.x, rc.y, rc.width, rc.height, t, s, 0, 0x4),
              1);
    EXPECT_EQ(f[c.current], want) << c.n << " frames, current " << c.current;
  }
}

}  // namespace
