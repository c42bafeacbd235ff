// Filter sets of the dual-tree transform: the 10-tap near-symmetric orthogonal filters of
// the first level (Farras) and the 10-tap Q-shift filters of the further levels, each in two
// families. Synthesis filters are the analysis filters reversed in time.
#pragma once

namespace dtdwt {

inline constexpr int kTaps = 10;

struct FilterPair {
  float lo[kTaps];
  float hi[kTaps];
};

namespace detail {
inline constexpr float p = 0.08838834764832f, q = 0.69587998903400f, r = 0.01122679215254f;
inline constexpr float d = 0.03516384f, e = 0.08832942f, f = 0.23389032f, g = 0.76027237f, h = 0.5875183f,
                       k = 0.11430184f;
}  // namespace detail

// [family]
inline constexpr FilterPair kFirstAnalysis[2] = {
    {{0, -detail::p, detail::p, detail::q, detail::q, detail::p, -detail::p, detail::r, detail::r, 0},
     {0, -detail::r, detail::r, detail::p, detail::p, -detail::q, detail::q, -detail::p, -detail::p, 0}},
    {{detail::r, detail::r, -detail::p, detail::p, detail::q, detail::q, detail::p, -detail::p, 0, 0},
     {0, 0, -detail::p, -detail::p, detail::q, -detail::q, detail::p, detail::p, detail::r, -detail::r}},
};

inline constexpr FilterPair kQShiftAnalysis[2] = {
    {{detail::d, 0, -detail::e, detail::f, detail::g, detail::h, 0, -detail::k, 0, 0},
     {0, 0, -detail::k, 0, detail::h, -detail::g, detail::f, detail::e, 0, -detail::d}},
    {{0, 0, -detail::k, 0, detail::h, detail::g, detail::f, -detail::e, 0, detail::d},
     {-detail::d, 0, detail::e, detail::f, -detail::g, detail::h, 0, -detail::k, 0, 0}},
};

constexpr FilterPair reversed(const FilterPair& a) {
  FilterPair s{};
  for (int n = 0; n < kTaps; ++n) {
    s.lo[n] = a.lo[kTaps - 1 - n];
    s.hi[n] = a.hi[kTaps - 1 - n];
  }
  return s;
}

inline constexpr FilterPair kFirstSynthesis[2] = {reversed(kFirstAnalysis[0]), reversed(kFirstAnalysis[1])};
inline constexpr FilterPair kQShiftSynthesis[2] = {reversed(kQShiftAnalysis[0]), reversed(kQShiftAnalysis[1])};

inline const FilterPair& analysisPair(bool first, int family) {
  return first ? kFirstAnalysis[family] : kQShiftAnalysis[family];
}
inline const FilterPair& synthesisPair(bool first, int family) {
  return first ? kFirstSynthesis[family] : kQShiftSynthesis[family];
}

}  // namespace dtdwt
