/*
 * Plays the host application for a filter module: loads it, fills the parameter record and
 * callback tables, and calls its entry point once per selector. During a call the module calls
 * back through Procs, whose functions find their host in gCurrent. Pixels move by request:
 * advanceState copies the areas the module names out of the document into buffers, and
 * commitOutput copies the filled output buffer back. That happens at the start of the next
 * advanceState, so the last output reaches the document only when commitOutput runs once more.
 * load must have succeeded before call, which uses the entry point unchecked.
 */
#include "host/host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "exchange/modulefile.h"

// The memory behind a Handle. Ordinary handles use bytes, while descriptor handles have zero bytes
// and keep their content in items.
struct HostHandleBlock {
  std::vector<char> bytes;
  int locks = 0;
  std::vector<host::DescriptorItem> items;  // a descriptor's keys and values
};

// Serves both reading and writing. A reading token works on its own copy of the items, so it stays
// valid if the module disposes the descriptor meanwhile. current points into that copy and is null
// until the first getKey.
struct DescriptorToken {
  std::vector<host::DescriptorItem> items;
  std::size_t next = 0;
  const host::DescriptorItem* current = nullptr;
};

namespace host {

namespace {

// The host procedures are plain function pointers without a context: they serve the host
// whose call is running.
Host* gCurrent = nullptr;

// Zero and negative extents both count as empty; advanceState takes such a rectangle as asking for
// nothing.
bool isEmpty(const VRect& r) { return r.right <= r.left || r.bottom <= r.top; }

VRect widen(const Rect16& r) { return {r.top, r.left, r.bottom, r.right}; }

// Keeps only the low 16 bits of each edge: 40000 becomes -25536. Documents past 32767 pixels a
// side therefore need the 32-bit rectangles of bigDocument_.
Rect16 narrow(const VRect& r) {
  return {static_cast<std::int16_t>(r.top), static_cast<std::int16_t>(r.left), static_cast<std::int16_t>(r.bottom),
          static_cast<std::int16_t>(r.right)};
}

}  // namespace

// Static members, so that they convert to the plain function pointers of the record. Those that
// use gCurrent may run only inside Host::call, since it is null at other times.
struct Procs {
  static Handle newProc(std::int32_t size) {
    if (gCurrent->switches.failNewHandle) return nullptr;
    // Counts requests that pass the switch, including one newHandle then turns down, such as a
    // negative size.
    ++gCurrent->handlesCreated;
    return gCurrent->newHandle(size);
  }
  static void disposeProc(Handle h) {
    if (!h) return;
    ++gCurrent->handleDisposes;
    gCurrent->handles_.erase(h);
    delete h;
  }
  static char* lockProc(Handle h, Boolean) {
    // The lookup compares the pointer alone, so a handle already disposed is refused without
    // reading its memory.
    if (gCurrent->switches.failLockHandle || !gCurrent->handles_.count(h)) return nullptr;
    ++gCurrent->handleLocks;
    ++h->locks;
    return h->bytes.data();
  }
  static void unlockProc(Handle h) {
    if (!gCurrent->handles_.count(h)) return;
    ++gCurrent->handleUnlocks;
    // Locks nest, and a surplus unlock stops at 0, though handleUnlocks above has counted it.
    if (h->locks > 0) --h->locks;
  }

  static PIReadDescriptor openRead(Handle descriptor, const DescriptorKeyID*) {
    if (gCurrent->switches.noReader || !gCurrent->handles_.count(descriptor)) return nullptr;
    return new DescriptorToken{descriptor->items};
  }
  static OSErr closeRead(PIReadDescriptor token) {
    delete token;
    return noErr;
  }
  static Boolean getKey(PIReadDescriptor token, DescriptorKeyID* key, DescriptorTypeID* type, std::int32_t* flags) {
    // Moves on by one item and makes it current, so getInteger and getFloat answer for the key
    // delivered last. False means the items are used up.
    if (token->next >= token->items.size()) return false;
    token->current = &token->items[token->next++];
    *key = token->current->key;
    *type = token->current->type;
    if (flags) *flags = 0;
    return true;
  }
  static OSErr getInteger(PIReadDescriptor token, std::int32_t* value) {
    // A value is given only in the type it was stored with; an integer asked for as a float, or
    // the reverse, is an error and leaves the caller's variable untouched.
    if (!token->current || token->current->type != typeInteger) return errMissingParameter;
    *value = token->current->integer;
    return noErr;
  }
  static OSErr getFloat(PIReadDescriptor token, double* value) {
    if (!token->current || token->current->type != typeFloat) return errMissingParameter;
    *value = token->current->real;
    return noErr;
  }

  static PIWriteDescriptor openWrite() { return gCurrent->switches.noWriter ? nullptr : new DescriptorToken; }
  // Moves the collected items into a new handle and ends the token, which the module must not use
  // again.
  static OSErr closeWrite(PIWriteDescriptor token, Handle* descriptor) {
    *descriptor = gCurrent->descriptorHandle(std::move(token->items));
    delete token;
    return noErr;
  }
  static OSErr putInteger(PIWriteDescriptor token, DescriptorKeyID key, std::int32_t value) {
    // The fields are key, type, integer and real; the one the type does not use is set to 0.
    token->items.push_back({key, typeInteger, value, 0});
    return noErr;
  }
  static OSErr putFloat(PIWriteDescriptor token, DescriptorKeyID key, const double* value) {
    token->items.push_back({key, typeFloat, 0, *value});
    return noErr;
  }

  static OSErr advanceState() { return gCurrent->advanceState(); }
  static void processEvent(PIEvent*) { ++gCurrent->events; }

  static std::int32_t acquireSuite(const char* name, std::int32_t version, const void** suite) {
    // The tables are static, so a suite pointer stays valid between calls and releaseSuite has
    // nothing to do.
    static const PSUIHooksSuite1 uiHooks{&Procs::processEvent};
    static const PSFileListSuite4 fileList{&Procs::browseUrl};
    static const HostUISuite1 hostUI{&Procs::alert, &Procs::dialogItemHit};
    const Switches& s = gCurrent->switches;
    *suite = nullptr;
    // Name and version must both match. A suite withheld by its switch looks to the module exactly
    // like an unknown one: a null pointer and -1.
    if (!std::strcmp(name, kPSUIHooksSuite) && version == kPSUIHooksSuiteVersion1 && !s.noUIHooks)
      *suite = &uiHooks;
    else if (!std::strcmp(name, kPSFileListSuite) && version == kPSFileListSuiteVersion4 && !s.noFileList)
      *suite = &fileList;
    else if (!std::strcmp(name, kHostUISuite) && version == kHostUISuiteVersion1 && !s.noHostUI)
      *suite = &hostUI;
    return *suite ? 0 : -1;
  }
  static std::int32_t releaseSuite(const char*, std::int32_t) { return 0; }

  static std::int32_t browseUrl(const char* url) {
    gCurrent->browsedUrls.emplace_back(url ? url : "");
    return 0;
  }
  static void alert(const char* header, const char* message) {
    gCurrent->alerts.emplace_back(message ? message : "");
    std::fprintf(stderr, "%s: %s\n", header ? header : "", message ? message : "");
  }
  static std::int16_t dialogItemHit(std::int32_t, std::int16_t cancelItem) {
    // Queued hits are played first, in order; cancelRequested is asked only once the queue is
    // empty. 0 stands for no item hit.
    if (!gCurrent->dialogHits.empty()) {
      const std::int16_t item = gCurrent->dialogHits.front();
      gCurrent->dialogHits.pop_front();
      return item;
    }
    return gCurrent->cancelRequested && gCurrent->cancelRequested() ? cancelItem : 0;
  }
};

Host::Host(Document document) : document_(std::move(document)) {
  filterRect_ = {0, 0, document_.height, document_.width};
  record_.maxSpace = 1 << 30;
}

Host::~Host() {
  // Frees what the module never disposed, along with the host's own profile handle.
  for (Handle h : handles_) delete h;
  if (module_) dlclose(module_);
}

bool Host::load(const std::string& modulePath, std::string& error) {
  // Checked before dlopen, because loading a library already runs its initialisers.
  if (const std::string damage = damagedModule(modulePath); !damage.empty()) {
    error = "damaged installation: " + damage + "; reinstall Lumeno";
    return false;
  }
  // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a filter call;
  // RTLD_LOCAL keeps the module's symbols from resolving those of libraries loaded later.
  module_ = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module_) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char* why = dlerror();
    error = why ? why : "cannot load " + modulePath;
    return false;
  }
  entry_ = reinterpret_cast<PluginMainProc*>(dlsym(module_, kPluginEntryName));
  if (!entry_) {
    error = modulePath + " has no entry " + kPluginEntryName;
    return false;
  }
  return true;
}

Handle Host::newHandle(std::int32_t size) {
  // Size 0 is valid and gives a handle without bytes, as descriptorHandle needs.
  if (size < 0) return nullptr;
  Handle h = new (std::nothrow) HostHandleBlock;
  if (!h) return nullptr;
  try {
    h->bytes.assign(static_cast<std::size_t>(size), 0);
  } catch (const std::bad_alloc&) {
    // The block is not in handles_ yet, so it must be deleted here or it would leak.
    delete h;
    return nullptr;
  }
  handles_.insert(h);
  return h;
}

// Sums locks rather than handles: one handle locked twice and another locked once give 3.
int Host::lockedHandles() const {
  int locked = 0;
  for (Handle h : handles_) locked += h->locks;
  return locked;
}

char* Host::handleData(Handle h) { return handles_.count(h) ? h->bytes.data() : nullptr; }

Handle Host::descriptorHandle(std::vector<DescriptorItem> items) {
  Handle h = newHandle(0);
  if (h) h->items = std::move(items);
  return h;
}

// Runs before each call, so a switch changed between two selectors takes effect at the next. It
// leaves the request rectangles, planes and current descriptor as they were.
void Host::prepareRecord() {
  const Switches& s = switches;
  handleProcs_ = {2, &Procs::newProc, &Procs::disposeProc, &Procs::lockProc, &Procs::unlockProc};
  readProcs_ = {&Procs::openRead, &Procs::closeRead, &Procs::getKey, &Procs::getInteger, &Procs::getFloat};
  writeProcs_ = {&Procs::openWrite, &Procs::closeWrite, &Procs::putInteger, &Procs::putFloat};
  basic_ = {&Procs::acquireSuite, &Procs::releaseSuite};
  descriptorParameters_.descriptorParametersVersion = 0;
  descriptorParameters_.playInfo = playInfo;
  descriptorParameters_.readDescriptorProcs = s.noReadProcs ? nullptr : &readProcs_;
  descriptorParameters_.writeDescriptorProcs = s.noWriteProcs ? nullptr : &writeProcs_;

  record_.imageMode = document_.mode;
  record_.imageSize = narrow({0, 0, document_.height, document_.width});
  record_.filterRect = narrow(filterRect_);
  bigDocument_.imageSize32 = {0, 0, document_.height, document_.width};
  bigDocument_.filterRect32 = filterRect_;
  record_.bigDocumentData = s.noBigDocument ? nullptr : &bigDocument_;
  record_.advanceState = &Procs::advanceState;
  record_.processEvent = &Procs::processEvent;
  record_.handleProcs = s.noHandleProcs ? nullptr : &handleProcs_;
  record_.supportsPadding = !s.noPadding;
  record_.samplingSupport = 1;
  record_.descriptorParameters = s.noDescriptorParameters ? nullptr : &descriptorParameters_;
  record_.sSPBasic = &basic_;
  record_.canUseICCProfiles = s.canUseICCProfiles;
  record_.errorString = errorString_;
  // Made once and reused by later calls. If the allocation fails, the record offers a null handle
  // with size 0, and the next call tries again.
  if (!document_.profile.empty() && !profileHandle_) {
    profileHandle_ = newHandle(static_cast<std::int32_t>(document_.profile.size()));
    if (profileHandle_) std::memcpy(profileHandle_->bytes.data(), document_.profile.data(), document_.profile.size());
  }
  record_.iCCprofileData = profileHandle_;
  record_.iCCprofileSize = profileHandle_ ? static_cast<std::int32_t>(document_.profile.size()) : 0;
}

// Runs one selector and returns the module's result, 0 when the module sets none. record_ and
// dataSlot_ belong to the host, so what the module stores there lasts from one selector to the
// next.
OSErr Host::call(std::int16_t selector) {
  gCurrent = this;
  prepareRecord();
  // Recorded parameters are offered at start only, and not over a descriptor that is already in
  // the record.
  if (selector == filterSelectorStart && hasDescriptor && !descriptorParameters_.descriptor)
    descriptorParameters_.descriptor = descriptorHandle(descriptor);
  std::int16_t result = 0;
  if (selector == filterSelectorAbout) {
    AboutRecord about{nullptr, &basic_};
    entry_(selector, &about, &dataSlot_, &result);
  } else {
    entry_(selector, &record_, &dataSlot_, &result);
  }
  // At finish the host takes over the descriptor in the record: it copies the items for a later
  // start and frees the handle. Clearing the pointer lets that start build a fresh one. A handle
  // the host does not know is neither read nor deleted.
  if (selector == filterSelectorFinish && descriptorParameters_.descriptor) {
    Handle recorded = descriptorParameters_.descriptor;
    if (handles_.count(recorded)) {
      descriptor = recorded->items;
      hasDescriptor = true;
      handles_.erase(recorded);
      delete recorded;
    }
    descriptorParameters_.descriptor = nullptr;
    recordInfo = descriptorParameters_.recordInfo;
  }
  gCurrent = nullptr;
  return result;
}

namespace {

// lo and hi are both included, and rows follow each other without padding: 100 pixels of planes 0
// to 2 at 2 bytes take 600 bytes a row.
struct Geometry {
  VRect rect;
  int lo, hi;
  std::size_t sampleBytes;
  std::size_t rowBytes() const {
    return static_cast<std::size_t>(rect.right - rect.left) * static_cast<std::size_t>(hi - lo + 1) * sampleBytes;
  }
};

bool insideImage(const VRect& r, const Document& d) {
  // right and bottom are exclusive, so they may equal the width and height.
  return r.left >= 0 && r.top >= 0 && r.right <= d.width && r.bottom <= d.height;
}

// A row of all three planes that lies inside the image, in one sweep.
void copyWholeRow(std::uint16_t* samples, std::size_t count, std::size_t sampleBytes, unsigned char* row,
                  bool toDocument) {
  if (sampleBytes == 2) {
    if (toDocument)
      std::memcpy(samples, row, count * 2);
    else
      std::memcpy(row, samples, count * 2);
  } else if (toDocument) {
    // The document keeps 8-bit samples in 16-bit storage unscaled: 255 stays 255.
    for (std::size_t i = 0; i < count; ++i) samples[i] = row[i];
  } else {
    for (std::size_t i = 0; i < count; ++i) row[i] = static_cast<unsigned char>(samples[i]);
  }
}

// Copies between the document and an interleaved buffer of the rectangle's planes; samples
// outside the image read as 0 and are never written.
void copyPlanes(Document& d, const Geometry& g, unsigned char* buffer, bool toDocument) {
  const std::size_t rowBytes = g.rowBytes();
  const int planes = g.hi - g.lo + 1;
  const bool columnsInside = g.rect.left >= 0 && g.rect.right <= d.width;
  for (std::int32_t y = g.rect.top; y < g.rect.bottom; ++y) {
    unsigned char* row = buffer + static_cast<std::size_t>(y - g.rect.top) * rowBytes;
    // Three planes can only be 0 to 2, as serve admits no others, so the sample index needs no lo.
    // With a width of 10, row 2 and left 3 it starts at (20 + 3) * 3 = 69.
    if (planes == 3 && columnsInside && y >= 0 && y < d.height) {
      copyWholeRow(&d.samples[(static_cast<std::size_t>(y) * d.width + g.rect.left) * 3],
                   static_cast<std::size_t>(g.rect.right - g.rect.left) * 3, g.sampleBytes, row, toDocument);
      continue;
    }
    for (std::int32_t x = g.rect.left; x < g.rect.right; ++x) {
      const bool inside = x >= 0 && y >= 0 && x < d.width && y < d.height;
      for (int p = 0; p < planes; ++p) {
        // The buffer interleaves only the requested planes, the document always three. For planes
        // 1 to 2 at 2 bytes, the second plane of the third pixel lies at (2 * 2 + 1) * 2 = 10.
        const std::size_t at = (static_cast<std::size_t>(x - g.rect.left) * planes + p) * g.sampleBytes;
        std::uint16_t* sample =
            inside ? &d.samples[(static_cast<std::size_t>(y) * d.width + x) * 3 + g.lo + p] : nullptr;
        if (toDocument) {
          if (!sample) continue;
          if (g.sampleBytes == 2)
            std::memcpy(sample, row + at, 2);
          else
            *sample = row[at];
        } else if (g.sampleBytes == 2) {
          const std::uint16_t v = sample ? *sample : 0;
          std::memcpy(row + at, &v, 2);
        } else {
          row[at] = sample ? static_cast<unsigned char>(*sample) : 0;
        }
      }
    }
  }
}

}  // namespace

OSErr Host::commitOutput() {
  if (!hasPendingOut_) return noErr;
  // Cleared so that a second call writes nothing; the buffer may by then serve another request.
  hasPendingOut_ = false;
  const Geometry g{pendingOut_.outRect, pendingOut_.outLoPlane, pendingOut_.outHiPlane, document_.is16Bit() ? 2u : 1u};
  copyPlanes(document_, g, outBuffer_.data(), true);
  return noErr;
}

OSErr Host::advanceState() {
  // Must come first: the input read below then sees the previous output, and the swap below would
  // otherwise carry the pending bytes out of outBuffer_.
  commitOutput();
  // The 32-bit rectangles count only when the host offers them and the module has set its flag.
  const bool big = record_.bigDocumentData && record_.bigDocumentData->PluginUsing32BitCoordinates;
  Request r{};
  r.inRect = big ? bigDocument_.inRect32 : widen(record_.inRect);
  r.outRect = big ? bigDocument_.outRect32 : widen(record_.outRect);
  r.inLoPlane = record_.inLoPlane;
  r.inHiPlane = record_.inHiPlane;
  r.outLoPlane = record_.outLoPlane;
  r.outHiPlane = record_.outHiPlane;
  r.inputPadding = record_.inputPadding;
  r.outputPadding = record_.outputPadding;
  r.inputRate = record_.inputRate;
  // Cleared so that an empty rectangle leaves its pointer null and its row size 0.
  record_.inData = nullptr;
  record_.outData = nullptr;
  record_.inRowBytes = record_.outRowBytes = 0;

  // A request that reads nothing lends the input buffer, its pages already mapped, to the output.
  if (isEmpty(r.inRect)) inBuffer_.swap(outBuffer_);
  const std::size_t sampleBytes = document_.is16Bit() ? 2 : 1;
  // Fills the buffer from the document for output too, so pixels the module leaves alone are
  // written back unchanged. Reassigning the buffer can move it, so pointers from an earlier
  // request are no longer valid.
  auto serve = [&](const VRect& rect, int lo, int hi, std::int16_t padding, largebuffer::Vector<unsigned char>& buffer,
                   void*& data, std::int32_t& rowBytes) -> OSErr {
    if (isEmpty(rect)) return noErr;
    if (lo < 0 || hi > 2 || lo > hi) return filterBadParameters;
    if (!insideImage(rect, document_) && padding == plugInWantsErrorOnBoundsException) return filterBadParameters;
    const Geometry g{rect, lo, hi, sampleBytes};
    const std::size_t bytes = g.rowBytes() * static_cast<std::size_t>(rect.bottom - rect.top);
    // The record holds the row size in 32 signed bits; at 6 bytes a pixel the widest row is
    // 357913941 pixels.
    if (g.rowBytes() > INT32_MAX) return memFullErr;
    try {
      buffer.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
      return memFullErr;
    }
    copyPlanes(document_, g, buffer.data(), false);
    data = buffer.data();
    rowBytes = static_cast<std::int32_t>(g.rowBytes());
    return noErr;
  };

  // Counts from 0: a value of 2 fails the third request. The output of the second has already been
  // committed.
  if (switches.failAdvanceStateAt == static_cast<int>(requests.size())) {
    r.result = filterBadParameters;
  } else {
    r.result = serve(r.inRect, r.inLoPlane, r.inHiPlane, r.inputPadding, inBuffer_, record_.inData, record_.inRowBytes);
    if (r.result == noErr)
      r.result = serve(r.outRect, r.outLoPlane, r.outHiPlane, r.outputPadding, outBuffer_, record_.outData,
                       record_.outRowBytes);
    // Only a non-empty output rectangle that was served leaves something to commit.
    if (r.result == noErr && record_.outData) {
      pendingOut_ = r;
      hasPendingOut_ = true;
    }
  }
  // The input may have been served before the output failed, so both pointers are withdrawn.
  if (r.result != noErr) record_.inData = record_.outData = nullptr;
  // Failed requests are recorded as well, and so count towards failAdvanceStateAt.
  requests.push_back(r);
  return r.result;
}

}  // namespace host
