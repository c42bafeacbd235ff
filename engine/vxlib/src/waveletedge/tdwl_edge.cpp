/*
 * Rebuilds 16-bit planes in place from oriented even responses that are weighted against each
 * other at each pixel. A pass optionally median-filters the input and splits off a Gaussian base,
 * then filters the detail by orientation and adds the weighted responses to running sums. Only
 * after the last orientation are the sums divided into a normalising factor, scaled and written
 * back with the base. The one-plane passes run the orientations in parallel, with scratch planes
 * for each thread and one critical section around the sums; the three-plane pass runs them in turn
 * and shares one gain map.
 */
#include "vxlib/waveletedge/tdwl_edge.h"

#include <omp.h>

#include <algorithm>
#include <vector>

#include "imaging/arith.h"
#include "imaging/convert.h"
#include "imaging/copy.h"
#include "imaging/threshold.h"
#include "ovutils/containers/implaneops.h"
#include "vxlib/basefilters/tvgauss11.h"
#include "vxlib/waveletedge/tdwl_1s.h"
#include "vxlib/waveletedge/tdwl_work.h"

using tdwl_work::origin;
using tdwl_work::rect;

namespace {

constexpr int kMinSide = 16;

bool accepted(ImSize s, const void* data, const TdwlBank* bank, const void* weights) {
  return s.width > kMinSide && s.height > kMinSide && bank && data && weights;
}

bool medianCodeRuns(int code) { return code > 0 && code < 5; }

// ---- Working-rectangle arithmetic on float planes of one size ------------------------

void addProduct(const ImPlane<float>& a, const ImPlane<float>& b, const ImPlane<float>& acc) {
  imaging::addProduct(origin(a), a.step, origin(b), b.step, origin(acc), acc.step, rect(acc.size));
}
void add(const ImPlane<float>& src, const ImPlane<float>& dst) {
  imaging::addInPlace(origin(src), src.step, origin(dst), dst.step, rect(dst.size));
}
void mul(const ImPlane<float>& src, const ImPlane<float>& dst) {
  imaging::mulInPlace(origin(src), src.step, origin(dst), dst.step, rect(dst.size));
}
void div(const ImPlane<float>& src, const ImPlane<float>& dst) {
  imaging::divInPlace(origin(src), src.step, origin(dst), dst.step, rect(dst.size));
}
void mulC(float c, const ImPlane<float>& p) { imaging::mulC(c, origin(p), p.step, rect(p.size)); }
void copy(const ImPlane<float>& src, const ImPlane<float>& dst) {
  imaging::copy(origin(src), src.step, origin(dst), dst.step, rect(dst.size));
}

// ---- Base split and result -------------------------------------------------------------

// Planes of one 16-bit plane's pass: its base, a scratch plane for the median, the Gaussian
// and the result, and the float detail.
struct Split {
  ImPlane<short> base, tmp;
  ImPlane<float> detail;
  PlaneRelease<ImPlane<short>> r0{base}, r1{tmp};
  PlaneRelease<ImPlane<float>> r2{detail};
  bool withBase;

  Split(ImSize s, bool base_) : withBase(base_) {
    if (withBase) allocPlane(base, s.width, s.height);
    allocPlane(tmp, s.width, s.height);
    allocPlane(detail, s.width, s.height);
  }

  // Median, base and detail of the plane; nothing here allocates.
  void run(ImPlane<short>& plane, const float sigma[2], int medianCode) {
    // Changes the caller's plane. write() later touches the working rectangle alone, so the frame
    // keeps the median-filtered values.
    if (medianCodeRuns(medianCode)) medianFilterBySize(plane, medianCode, tmp);
    if (!withBase) {
      convertPlane(plane, detail);
      return;
    }
    copyPlane(plane, base);
    guass9Filter(base, sigma[0], sigma[1], tmp);
    // tmp was the Gaussian's scratch plane and can take the difference only once the base is
    // finished.
    imaging::subScaled(plane.data, plane.step, base.data, base.step, tmp.data, tmp.step, toSize(plane.size), 0);
    convertPlane(tmp, detail);
  }

  // The working rectangle of the plane becomes the rebuilt detail, plus the base when there
  // is one, rounded and saturated.
  void write(const ImPlane<float>& detailOut, ImPlane<short>& plane) {
    const imaging::Size roi = rect(detailOut.size);
    if (!withBase) {
      imaging::convert(origin(detailOut), detailOut.step, origin(plane), plane.step, roi);
      return;
    }
    // The detail is rounded to 16 bits before the base is added, so both steps saturate: a detail
    // of 40000 becomes 32767, and a base of -1000 then gives 31767.
    imaging::convert(origin(detailOut), detailOut.step, origin(tmp), tmp.step, roi);
    imaging::addScaled(origin(tmp), tmp.step, origin(base), base.step, origin(plane), plane.step, roi, 0);
  }
};

// Float planes cleared to their starting values, released with the object.
struct Sums {
  std::vector<ImPlane<float>> planes;
  Sums(ImSize s, const std::vector<float>& starts) {
    planes.reserve(starts.size());
    // The destructor does not run when a constructor throws, so the planes allocated so far are
    // released here.
    try {
      for (float v : starts) {
        planes.emplace_back();
        allocPlane(planes.back(), s.width, s.height);
        setPlane(v, planes.back());
      }
    } catch (...) {
      release();
      throw;
    }
  }
  ~Sums() { release(); }
  Sums(const Sums&) = delete;
  Sums& operator=(const Sums&) = delete;
  void release() {
    for (ImPlane<float>& p : planes) freePlane(&p);
  }
  const ImPlane<float>& operator[](int i) const { return planes[i]; }
};

// Three float planes for each thread of the orientation loop, allocated up front so that the
// loop allocates nothing and cannot fail.
class ThreadPlanes {
 public:
  // With 16 threads available and 8 orientations this takes 8 threads and 24 planes, and thread 2
  // owns planes 6 to 8. threads_ must stay declared before planes_, whose size is computed from
  // it.
  ThreadPlanes(int orientations, ImSize s)
      : threads_(std::max(1, std::min(omp_get_max_threads(), orientations))),
        planes_(s, std::vector<float>(static_cast<std::size_t>(3 * threads_), 0.0f)) {}
  int threads() const { return threads_; }
  const ImPlane<float>& plane(int thread, int i) const { return planes_[3 * thread + i]; }

 private:
  int threads_;
  Sums planes_;
};

// Raises v to the power of a code (1: 1/4, 2: 1/2, 4: 2, 5: 4, others: 1).
void raise(const ImPlane<float>& v, int code) {
  // v must not be negative for the square roots. A value of 16 becomes 2 with code 1 and 256 with
  // code 4.
  const imaging::Size roi = rect(v.size);
  switch (code) {
    case 1:
      imaging::sqrtInPlace(origin(v), v.step, roi);
      imaging::sqrtInPlace(origin(v), v.step, roi);
      break;
    case 2:
      imaging::sqrtInPlace(origin(v), v.step, roi);
      break;
    case 4:
      imaging::sqrInPlace(origin(v), v.step, roi);
      break;
    case 5:
      imaging::sqrInPlace(origin(v), v.step, roi);
      imaging::sqrInPlace(origin(v), v.step, roi);
      break;
    default:
      break;
  }
}

}  // namespace

int tdwledge_16s_C1IR(ImPlane<short>& plane, const float sigma[2], int medianCode, float noise, float strength,
                      float mix, const float* weights, float lower, int orientations) {
  const TdwlBank* bank = tdwlBank(orientations);
  if (!accepted(plane.size, plane.data, bank, weights) || !sigma) return 0;
  const ImSize s = plane.size;
  Split split(s, static_cast<double>(sigma[0]) >= 0.2);
  // A gathers the responses weighted by gain and energy, S those weights, Q the squares of the
  // weights without the gain, and P the responses weighted by the gain alone. Q starts above 0
  // because it becomes a divisor.
  Sums sums(s, {0.0f, 0.0f, 1e-20f, 0.0f});
  const ImPlane<float>&A = sums[0], &S = sums[1], &Q = sums[2], &P = sums[3];
  ThreadPlanes own(bank->pairs, s);

  split.run(plane, sigma, medianCode);
  // The gain reaches 1 at four times the noise: with noise 2, k is 1/6 and an energy of 5 gives (5
  // - 2) / 6 = 0.5. The small addend keeps k finite for a noise of 0.
  const float k = 1.0f / (3.0f * noise + 1e-10f);
#pragma omp parallel for num_threads(own.threads()) schedule(static)
  for (int o = 0; o < bank->pairs; ++o) {
    const int t = omp_get_thread_num();
    const ImPlane<float>&ev = own.plane(t, 0), &g = own.plane(t, 1), &w = own.plane(t, 2);
    tdwlResponses(split.detail, *bank, o, ev, g);
    tdwlEnergy(ev, g, w);
    copy(w, g);
    imaging::addC(-noise, origin(g), g.step, rect(g.size));
    mulC(k, g);
    tdwlClampGain(g, lower, 1.0f);
    mulC(weights[o], w);
#pragma omp critical(tdwl_edge_sums)
    {
      // The order matters: Q takes the weight before it is multiplied by the gain, A and S after
      // it. Threads arrive in no fixed order, so the rounding of the sums may differ slightly
      // between runs.
      addProduct(g, ev, P);
      addProduct(w, w, Q);
      mul(g, w);
      addProduct(w, ev, A);
      add(w, S);
    }
  }
  // A becomes A * S / Q. If one orientation alone has energy, with gain g and weight w, this is (g
  // * w * even) * (g * w) / (w * w) = g * g * even, so a gain of 0.5 keeps a quarter.
  div(Q, S);
  mul(S, A);
  mulC(strength * mix, A);
  // With mix 0.75 and strength 2 the result is 1.5 A + 0.5 P. From 0.99 up the P part is left out.
  if (mix < 0.99f) {
    mulC((1.0f - mix) * strength, P);
    add(P, A);
  }
  split.write(A, plane);
  return 1;
}

int tdwldnEdge_16s_P3(ImPlane3<short>& planes, const float sigma[2], int medianCode, const float noise[3],
                      const float divisor[3], float strength, float mix, const float* weights, float lower,
                      int orientations) {
  const TdwlBank* bank = tdwlBank(orientations);
  if (!accepted(planes.size, planes.p0, bank, weights) || !sigma || !noise || !divisor) return 0;
  const ImSize s = planes.size;
  const bool withBase = static_cast<double>(sigma[0]) >= 0.2 || static_cast<double>(sigma[1]) >= 0.2;

  ImPlane3<short> base;
  ImPlane3<float> detail, even, A, P;
  ImPlane<short> tmp;
  PlaneRelease<ImPlane3<short>> r0(base);
  PlaneRelease<ImPlane3<float>> r1(detail), r2(even), r3(A), r4(P);
  PlaneRelease<ImPlane<short>> r5(tmp);
  if (withBase) allocPlanes3(base, s.width, s.height);
  for (ImPlane3<float>* p : {&detail, &even, &A, &P}) allocPlanes3(*p, s.width, s.height);
  allocPlane(tmp, s.width, s.height);
  Sums sums(s, {0.0f, 1e-20f, 0.0f, 0.0f, 0.0f, 0.0f});
  const ImPlane<float>&S = sums[0], &Q = sums[1], &odd = sums[2], &term = sums[3], &energy = sums[4], &gain = sums[5];
  setPlanes3(0.0f, A);
  setPlanes3(0.0f, P);

  // The median allocates its own temporary before it writes; nothing allocates after it.
  if (medianCodeRuns(medianCode)) medianFilterBySize(planes, medianCode);
  if (!withBase) {
    convertPlanes3(planes, detail);
  } else {
    copyPlane(planes, base);
    const float sx[3] = {sigma[0], sigma[0], sigma[0]}, sy[3] = {sigma[1], sigma[1], sigma[1]};
    guass9Filter3P(base, sx, sy, tmp);
    for (int k = 0; k < 3; ++k) {
      imaging::subScaled(planes.plane(k), planes.step, base.plane(k), base.step, tmp.data, tmp.step, toSize(s), 0);
      ImPlane<float> dk = planeOf(detail, k);
      convertPlane(tmp, dk);
    }
  }

  for (int o = 0; o < bank->pairs; ++o) {
    // Gain and energy are summed over the planes of one orientation and start again at 0 for the
    // next, while S, Q, A and P run on through all orientations.
    imaging::set(0.0f, origin(gain), gain.step, rect(gain.size));
    imaging::set(0.0f, origin(energy), energy.step, rect(energy.size));
    for (int k = 0; k < 3; ++k) {
      // The even responses of all three planes are kept, as the gain that scales them is known
      // only after the last plane.
      const ImPlane<float> ev = planeOf(even, k);
      tdwlResponses(planeOf(detail, k), *bank, o, ev, odd);
      tdwlEnergy(ev, odd, term);
      // This has to precede the gain term, which overwrites the energy in place.
      add(term, energy);
      tdwlGainTerm(term, noise[k], divisor[k], 1.0f / 3.0f);
      add(term, gain);
    }
    tdwlClampGain(gain, lower, strength);
    for (int k = 0; k < 3; ++k) addProduct(gain, planeOf(even, k), planeOf(P, k));
    const ImPlane<float>& w = energy;
    mulC(weights[o], w);
    addProduct(w, w, Q);
    mul(gain, w);
    for (int k = 0; k < 3; ++k) addProduct(w, planeOf(even, k), planeOf(A, k));
    add(w, S);
  }
  div(Q, S);
  for (int k = 0; k < 3; ++k) {
    const ImPlane<float> ak = planeOf(A, k), pk = planeOf(P, k);
    mul(S, ak);
    mulC(strength * mix, ak);
    if (mix < 0.99f) {
      mulC((1.0f - mix) * strength, pk);
      add(pk, ak);
    }
  }
  // This writes the whole planes, so the frame, where A is still 0, becomes 0; the base is added
  // only inside the working rectangle.
  convertPlanes3(A, planes);
  if (withBase)
    for (int k = 0; k < 3; ++k) {
      const ImPlane<short> pk = planeOf(planes, k), bk = planeOf(base, k);
      imaging::addScaled(origin(pk), pk.step, origin(bk), bk.step, origin(pk), pk.step, rect(s), 0);
    }
  return 1;
}

int tdwledgeAccent_16s_C1IR(ImPlane<short>& plane, const float sigma[2], int medianCode, int powerCode, float noise,
                            float strength, const float* weights, int orientations) {
  const ImSize s = plane.size;
  if (s.width <= kMinSide || s.height <= kMinSide || powerCode <= 0) return 0;
  const TdwlBank* bank = tdwlBank(orientations);
  if (!accepted(s, plane.data, bank, weights) || !sigma) return 0;
  Split split(s, static_cast<double>(sigma[0]) >= 0.2);
  // M and T start at the same small value: where there is no response, T / M is 1 and A is 0, so
  // the detail is 0 and nothing is divided by 0.
  Sums sums(s, {0.0f, 1e-12f, 1e-12f});
  const ImPlane<float>&A = sums[0], &M = sums[1], &T = sums[2];
  ThreadPlanes own(bank->pairs, s);

  split.run(plane, sigma, medianCode);
#pragma omp parallel for num_threads(own.threads()) schedule(static)
  for (int o = 0; o < bank->pairs; ++o) {
    const int t = omp_get_thread_num();
    const ImPlane<float>&ev = own.plane(t, 0), &v = own.plane(t, 1), &e = own.plane(t, 2);
    tdwlResponses(split.detail, *bank, o, ev, v);
    tdwlEnergy(ev, v, e);
    copy(e, v);
    imaging::addC(-noise, origin(v), v.step, rect(v.size));
    imaging::thresholdLT(origin(v), v.step, rect(v.size), 1e-9f);
    mulC(weights[o], v);
    raise(v, powerCode);
#pragma omp critical(tdwl_edge_sums)
    {
      addProduct(v, ev, A);
      addProduct(v, e, M);
      add(e, T);
    }
  }
  // A becomes A * T / M, which shifts the total energy toward the favoured orientations. With
  // noise 0, weights of 1 and code 4, energies of 8 and 2 give v = 64 and 4, M = 520 and T = 10,
  // so their even responses are scaled by 1.23 and 0.08. Where a single orientation responds, v
  // cancels and the factor is 1.
  div(M, T);
  mul(T, A);
  mulC(strength, A);
  split.write(A, plane);
  return 1;
}
