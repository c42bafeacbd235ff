/*
 * Binds the five-field deinterlacer and its two candidate kernels to 8-bit samples. Each function
 * forwards to one template in sr_direct_detail, which takes the sample type from the plane
 * arguments and so selects byte lookup tables and a full weight of 255.
 */
#include "vxvideo/deinterlace/sr_direct.h"

#include "vxvideo/deinterlace/sr_direct_impl.h"

using Planes8 = ImPlane3<unsigned char>;
using Plane8 = ImPlane<unsigned char>;

void missingLineCandidate_8uP3(const Planes8& A, const Planes8& B, const Plane8& R, const Plane8& GA, const Plane8& GB,
                               int x, int y, int dx, int dA, int dB, Plane8& E1, Plane8& E2, Planes8& S) {
  sr_direct_detail::missingCandidate(A, B, R, GA, GB, x, y, dx, dA, dB, E1, E2, S);
}

void keptLineCandidate_8uP3(const Planes8& K, const Planes8& A, const Planes8& B, int x, int y, int dx, int dA, int dB,
                            Plane8& E, Planes8& S) {
  sr_direct_detail::keptCandidate(K, A, B, x, y, dx, dA, dB, E, S);
}

// The unnamed last int ends here; deinterlace5 has no parameter for it.
int sr_DI5YFieldYCbCr(const Planes8* kept, const Planes8* before1, const Planes8* before2, const Planes8* after1,
                      const Planes8* after2, Planes8* keptOut, Planes8* missingOut, int diagnostic, float spreadKept,
                      float spreadMissing, float refKept, float refMissing, int) {
  return sr_direct_detail::deinterlace5(kept, before1, before2, after1, after2, keptOut, missingOut, diagnostic,
                                        spreadKept, spreadMissing, refKept, refMissing);
}
