/*
 * Hides from a filter whether the host works in 16- or 32-bit coordinates, and runs its dialogs
 * and alerts through the host's UI suite. The rectangle functions test the record on each call, so
 * callers deal in VRect alone. The dialog loop and the alert each acquire the suite, use it and
 * release it before returning.
 */
#include "host/piutilities.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// A record without bigDocumentData counts as 16-bit, so the 32-bit fields are touched only where
// they exist.
bool uses32Bit(const FilterRecord* record) {
  return record->bigDocumentData && record->bigDocumentData->PluginUsing32BitCoordinates;
}

VRect widen(const Rect16& r) { return {r.top, r.left, r.bottom, r.right}; }

// Coordinates must lie within -32768..32767: 40000 would come out as -25536.
Rect16 narrow(const VRect& r) {
  return {static_cast<std::int16_t>(r.top), static_cast<std::int16_t>(r.left), static_cast<std::int16_t>(r.bottom),
          static_cast<std::int16_t>(r.right)};
}

// Null when there is no basic suite or it reports a nonzero result. The cast is unchecked, so
// Suite must match the name and version; pair each suite gained with a releaseSuite.
template <class Suite>
const Suite* acquire(SPBasicSuite* basic, const char* name, std::int32_t version) {
  const void* suite = nullptr;
  if (!basic || !basic->AcquireSuite || basic->AcquireSuite(name, version, &suite) != 0) return nullptr;
  return static_cast<const Suite*>(suite);
}

void releaseSuite(SPBasicSuite* basic, const char* name, std::int32_t version) {
  if (basic && basic->ReleaseSuite) basic->ReleaseSuite(name, version);
}

}  // namespace

VRect GetFilterRect(const FilterRecord* record) {
  return uses32Bit(record) ? record->bigDocumentData->filterRect32 : widen(record->filterRect);
}

// Writes only the rectangle of the width in use; the other keeps its old value.
void SetInRect(FilterRecord* record, const VRect& rect) {
  if (uses32Bit(record))
    record->bigDocumentData->inRect32 = rect;
  else
    record->inRect = narrow(rect);
}

void SetOutRect(FilterRecord* record, const VRect& rect) {
  if (uses32Bit(record))
    record->bigDocumentData->outRect32 = rect;
  else
    record->outRect = narrow(rect);
}

void SetMaskRect(FilterRecord* record, const VRect& rect) {
  if (uses32Bit(record))
    record->bigDocumentData->maskRect32 = rect;
  else
    record->maskRect = narrow(rect);
}

void CenterDialog(PIDialog* dialog) { dialog->centred = true; }

void MoveableModalDialog(PIDialog* dialog, ProcessEventProc processEvent, ModalFilterProc filter, std::int16_t* item) {
  const HostUISuite1* ui = acquire<HostUISuite1>(dialog->basic, kHostUISuite, kHostUISuiteVersion1);
  const std::int32_t id = dialog->resource ? dialog->resource->id : 0;
  for (;;) {
    PIEvent event{piEventIdle, 0};
    if (ui)
      event.item = ui->dialogItemHit(id, dialog->cancelItem);
    else
      event.item = dialog->defaultItem;
    if (event.item != 0) event.what = piEventItemHit;
    if (filter && filter(dialog, &event, item)) break;
    // Read again after the filter: one that zeroes event.item and returns false swallows the hit,
    // and the loop goes on.
    if (event.item != 0) {
      *item = event.item;
      break;
    }
    if (processEvent) processEvent(&event);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Both ways out of the loop lead here, so the suite is released once.
  if (ui) releaseSuite(dialog->basic, kHostUISuite, kHostUISuiteVersion1);
}

void ShowStopAlert(SPBasicSuite* basic, const char* header, const char* message) {
  if (const HostUISuite1* ui = acquire<HostUISuite1>(basic, kHostUISuite, kHostUISuiteVersion1)) {
    ui->alert(header, message);
    releaseSuite(basic, kHostUISuite, kHostUISuiteVersion1);
    return;
  }
  std::fprintf(stderr, "%s: %s\n", header, message);
}
