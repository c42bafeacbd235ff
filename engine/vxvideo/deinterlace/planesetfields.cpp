/*
 * Extracts pictures or single fields by stepping over source lines, and fills a slot's three
 * planes from RGB, creating them while the slot is empty.
 */
#include "vxvideo/deinterlace/planesetfields.h"

#include <memory>

#include "imaging/copy.h"
#include "imaging/yuv.h"

namespace {

// A plane record on the heap with its block, released together unless kept.
struct OwnedPlane {
  std::unique_ptr<ImPlane<unsigned char>> rec = std::make_unique<ImPlane<unsigned char>>();
  OwnedPlane(int width, int height) { allocPlane(*rec, width, height); }
  ~OwnedPlane() {
    if (rec) freePlane(rec.get());
  }
  // Passes ownership to the caller; rec is then null, so the destructor frees nothing.
  ImPlane<unsigned char>* keep() { return rec.release(); }
};

}  // namespace

int getField(ImPlaneSet* set, const ImPlane<unsigned char>* src, int field, ImPlane<unsigned char>* dst) {
  if (!set || !src || !dst) return 0;
  // The first source line and the line step of the copy.
  int first = 0, lineStep = 1, rows = set->height;
  if (set->tag != 0) {
    const bool even = (set->tag == 1 && field == 0) || (set->tag == 2 && field == 1);
    const bool odd = (set->tag == 1 && field == 1) || (set->tag == 2 && field == 0);
    if (!even && !odd) return 0;
    first = odd ? 1 : 0;
    lineStep = 2;
    rows = set->halfHeight;
  }
  reallocPlane(*dst, set->width, rows);
  // A doubled source step skips the other field's lines, and first selects which field is read.
  imaging::copy(src->row(first), src->step * lineStep, dst->data, dst->step, {set->width, rows});
  return 1;
}

int loadRgbSlot(ImPlaneSet* set, int slot, const ImPlane<unsigned char>* src) {
  if (!set || !src || slot < 0 || slot >= set->count) return 0;
  if (src->size.width != set->width || src->size.height != set->height) return 0;
  if (!set->planes0[slot]) {
    // All three planes exist before any pointer is stored, so a failed allocation releases those
    // already made instead of leaving the slot half filled.
    OwnedPlane y(set->width, set->height), u(set->width, set->height), v(set->width, set->height);
    set->planes0[slot] = y.keep();
    set->planes1[slot] = u.keep();
    set->planes2[slot] = v.keep();
  }
  ImPlane<unsigned char>& y = *set->planes0[slot];
  unsigned char* const planes[3] = {y.data, set->planes1[slot]->data, set->planes2[slot]->data};
  // One step serves all three outputs, which relies on their having been allocated at the same
  // size.
  imaging::rgbToYuvAnalogC3P3(src->data, src->step, planes, y.step, {set->width, set->height});
  return 1;
}
