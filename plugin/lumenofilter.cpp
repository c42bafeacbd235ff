// The module's entry and the selectors around the start selector: the parameter and data
// handles the host keeps between calls, the memory request, continue, finish and the about
// box.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "exchange/ovtrace.h"
#include "globals.h"
#include "resources.h"

// Answers the host's calls: PluginMain puts the arguments into the globals, dispatch picks a
// handler by selector, and the handles are unlocked before control returns. gParams and gData
// therefore hold only from LockHandles to the end of the same call, while the handles behind them
// stay with the host. Handlers report failure through *gResult, which nothing here sets back to
// noErr, so the value the host passes in counts too.
FilterRecord* gFilterRecord = nullptr;
std::intptr_t* gDataHandle = nullptr;
std::int16_t* gResult = nullptr;
SPBasicSuite* sSPBasic = nullptr;
piParam* gParams = nullptr;
std::int32_t* gData = nullptr;

namespace {

constexpr const char* kMakerSite = "https://www.orvanelabs.com/";

// The host's data word carries the handle as an integer between calls.
Handle dataHandle() { return reinterpret_cast<Handle>(*gDataHandle); }

void CreateParametersHandle() {
  gFilterRecord->parameters = gFilterRecord->handleProcs->newProc(sizeof(piParam));
  if (!gFilterRecord->parameters) *gResult = memFullErr;
}

void CreateDataHandle() {
  Handle h = gFilterRecord->handleProcs->newProc(sizeof(std::int32_t));
  *gDataHandle = reinterpret_cast<std::intptr_t>(h);
  if (!h) *gResult = memFullErr;
}

void InitData() { *gData = 0; }

void InitParameters() { *gParams = kDefaultParams; }

// Creates whichever handle is missing; when that leaves no error, locks both and resets the
// parameters to their defaults.
void CreateHandlesAndDefaults() {
  if (!gFilterRecord->parameters) CreateParametersHandle();
  if (!*gDataHandle) CreateDataHandle();
  // Checked once for both creations; a handle that was made stays with the host even if the other
  // failed.
  if (*gResult != noErr) return;
  LockHandles();
  if (*gResult != noErr) return;
  // Writes through gParams, which is valid only after the lock above.
  InitParameters();
  InitData();
}

void DoParameters() { CreateHandlesAndDefaults(); }

// Asks the host for room for two bytes per pixel at most and buffers for five, computed
// wide and saturated: a large document must not wrap the request into a negative figure.
void requestMemory() {
  const VRect r = GetFilterRect(gFilterRecord);
  // Widening before the subtraction keeps the difference from overflowing 32 bits; an inverted
  // rectangle counts as empty.
  const std::int64_t width = std::max<std::int64_t>(0, std::int64_t{r.right} - r.left);
  const std::int64_t height = std::max<std::int64_t>(0, std::int64_t{r.bottom} - r.top);
  const std::int64_t pixels = width * height;
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  // Only ever lowers the host's figure: 1000 by 1000 pixels bring it down to 2000000 unless it is
  // already that small.
  if (2 * pixels < gFilterRecord->maxSpace) gFilterRecord->maxSpace = static_cast<std::int32_t>(2 * pixels);
  // 30000 by 30000 pixels would need 4500000000 bytes, so the request stops at 2147483647.
  gFilterRecord->bufferSpace = static_cast<std::int32_t>(std::min(5 * pixels, kMax));
}

// Existing handles are only locked, which keeps their parameters; creating them here would reset
// those to the defaults.
void DoPrepare() {
  if (gFilterRecord->parameters && *gDataHandle)
    LockHandles();
  else
    CreateHandlesAndDefaults();
  requestMemory();
}

void DoFinish() {
  LockHandles();
  if (*gResult != noErr) return;
  WriteScriptParameters();
  WriteRegistryParameters();
}

// Returns null when the basic suite, its acquire function or the requested suite is not available.
// A caller that gets a suite must release it under the same name and version.
template <class Suite>
const Suite* acquireSuite(const char* name, std::int32_t version) {
  const void* suite = nullptr;
  if (!sSPBasic || !sSPBasic->AcquireSuite || sSPBasic->AcquireSuite(name, version, &suite) != 0) return nullptr;
  return static_cast<const Suite*>(suite);
}

// The text and the dialog share one id. Without the dialog nothing is shown; without the text the
// box appears with an empty one.
void ShowAbout(std::int32_t id) {
  const StringResource* text = findStringResource(id);
  const DialogResource* resource = findDialogResource(id);
  if (!resource) return;
  PIDialog dialog;
  dialog.resource = resource;
  dialog.basic = sSPBasic;
  dialog.text = text ? text->text : "";
  dialog.defaultItem = dialog.cancelItem = 1;
  CenterDialog(&dialog);

  const PSUIHooksSuite1* hooks = acquireSuite<PSUIHooksSuite1>(kPSUIHooksSuite, kPSUIHooksSuiteVersion1);
  const ProcessEventProc processEvent = hooks ? hooks->processEvent : nullptr;
  std::int16_t item = 0;
  for (;;) {
    MoveableModalDialog(&dialog, processEvent, nullptr, &item);
    // Items 4 and 5 open the web page and bring the dialog back; any other item closes it.
    if (item != 4 && item != 5) break;
    if (const auto* files = acquireSuite<PSFileListSuite4>(kPSFileListSuite, kPSFileListSuiteVersion4)) {
      files->BrowseUrl(kMakerSite);
      sSPBasic->ReleaseSuite(kPSFileListSuite, kPSFileListSuiteVersion4);
    }
  }
  // Held until the loop is over, because processEvent comes from this suite.
  if (hooks) sSPBasic->ReleaseSuite(kPSUIHooksSuite, kPSUIHooksSuiteVersion1);
}

void DoAbout() { ShowAbout(kAboutResource); }

void dispatch(std::int16_t selector, void* record) {
  // Handled before anything else because the about call passes an AboutRecord: reading it through
  // gFilterRecord would misinterpret its memory.
  if (selector == filterSelectorAbout) {
    sSPBasic = static_cast<AboutRecord*>(record)->sSPBasic;
    DoAbout();
    return;
  }
  sSPBasic = gFilterRecord->sSPBasic;
  // Tells a host that offers this block that the filter works with 32-bit coordinates.
  if (gFilterRecord->bigDocumentData) gFilterRecord->bigDocumentData->PluginUsing32BitCoordinates = 1;
  // A host without handle procedures cannot keep our parameters.
  if (!gFilterRecord->handleProcs) {
    *gResult = filterBadParameters;
    return;
  }
  switch (selector) {
    case filterSelectorParameters:
      DoParameters();
      break;
    case filterSelectorPrepare:
      DoPrepare();
      break;
    case filterSelectorStart:
      DoStart();
      break;
    case filterSelectorContinue:
      DoContinue();
      break;
    case filterSelectorFinish:
      DoFinish();
      break;
    default:
      break;
  }
}

}  // namespace

// Sets both pointers or leaves an error in *gResult, so callers must check that before using them.
// It creates nothing: a missing handle is refused.
void LockHandles() {
  if (!gFilterRecord->parameters || !*gDataHandle) {
    *gResult = filterBadParameters;
    return;
  }
  gParams = reinterpret_cast<piParam*>(gFilterRecord->handleProcs->lockProc(gFilterRecord->parameters, true));
  gData = reinterpret_cast<std::int32_t*>(gFilterRecord->handleProcs->lockProc(dataHandle(), true));
  if (!gParams || !gData) *gResult = memFullErr;
}

// Also runs after a failed creation, so each handle is tested by itself. Clearing the pointers
// keeps a later call from using an address the host may have moved.
void UnlockHandles() {
  if (*gDataHandle) gFilterRecord->handleProcs->unlockProc(dataHandle());
  if (gFilterRecord->parameters) gFilterRecord->handleProcs->unlockProc(gFilterRecord->parameters);
  gParams = nullptr;
  gData = nullptr;
}

int ReadRegistryParameters() { return 0; }
int WriteRegistryParameters() { return 0; }

// Empty rectangles tell the host that no more pixels are wanted. DoStart calls this as well, after
// a successful run and before advanceState.
void DoContinue() {
  const VRect empty{0, 0, 0, 0};
  SetInRect(gFilterRecord, empty);
  SetOutRect(gFilterRecord, empty);
  SetMaskRect(gFilterRecord, empty);
}

// A null text cancels silently, as when the user gave up.
void userCanceled(const char* text) {
  *gResult = userCanceledErr;
  if (text) ShowStopAlert(sSPBasic, "Cannot Proceed", text);
}

// C linkage and default visibility let the host find the entry by its plain name.
extern "C" __attribute__((visibility("default"))) void PluginMain(std::int16_t selector, void* record,
                                                                  std::intptr_t* data, std::int16_t* result) {
  gDataHandle = data;
  gFilterRecord = static_cast<FilterRecord*>(record);
  gResult = result;
  // No exception may reach the host: it would end the host's process.
  try {
    dispatch(selector, record);
  } catch (const std::bad_alloc&) {
    OVTRACE("OL:PluginMain()", "out of memory");
    *result = memFullErr;
  } catch (...) {
    OVTRACE("OL:PluginMain()", "unexpected failure");
    *result = filterBadParameters;
  }
  // Reached after a caught exception too, so a failed call does not leave the handles locked. The
  // selector is tested first because an about record has no handleProcs to read.
  if (selector != filterSelectorAbout && gFilterRecord->handleProcs) UnlockHandles();
}
