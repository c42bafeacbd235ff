/*
 * Binds the same templates to signed 16-bit samples. Plane arguments of short make the kByte
 * branches pick the interpolated weight curve, the explicit clamps at 0 and a full weight of
 * 32767.
 */
#include "vxvideo/deinterlace/sr_direct.h"
#include "vxvideo/deinterlace/sr_direct_impl.h"

using Planes16 = ImPlane3<short>;
using Plane16 = ImPlane<short>;

void missingLineCandidate_16sP3(const Planes16& A, const Planes16& B, const Plane16& R, const Plane16& GA,
                                const Plane16& GB, int x, int y, int dx, int dA, int dB, Plane16& E1, Plane16& E2,
                                Planes16& S) {
  sr_direct_detail::missingCandidate(A, B, R, GA, GB, x, y, dx, dA, dB, E1, E2, S);
}

void keptLineCandidate_16sP3(const Planes16& K, const Planes16& A, const Planes16& B, int x, int y, int dx, int dA,
                             int dB, Plane16& E, Planes16& S) {
  sr_direct_detail::keptCandidate(K, A, B, x, y, dx, dA, dB, E, S);
}

// Spreads count in 16-bit sample steps, so an 8-bit spread of 2 corresponds to about 257 here,
// while the gates at 0.6 and 0.9 stay the same numbers.
int sr_DI5YFieldYCbCr_16s(const Planes16* kept, const Planes16* before1, const Planes16* before2,
                          const Planes16* after1, const Planes16* after2, Planes16* keptOut, Planes16* missingOut,
                          int diagnostic, float spreadKept, float spreadMissing, float refKept, float refMissing, int) {
  return sr_direct_detail::deinterlace5(kept, before1, before2, after1, after2, keptOut, missingOut, diagnostic,
                                        spreadKept, spreadMissing, refKept, refMissing);
}
