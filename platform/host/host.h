// A stand-in filter host: it loads a plug-in module, keeps one RGB document with an optional
// embedded profile, answers the plug-in's handle, descriptor, pixel and dialog requests,
// keeps the parameter handle and the recorded descriptor between calls, and logs what the
// plug-in asked. Test switches make any of its procedures fail or go missing.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "exchange/largebuffer.h"
#include "host/pluginapi.h"

namespace host {

struct Document {
  std::int16_t mode = plugInModeRGBColor;  // 3: 8-bit RGB; 11: 16-bit RGB (0..32768)
  std::int32_t width = 0;
  std::int32_t height = 0;
  largebuffer::Vector<std::uint16_t> samples;  // R, G, B interleaved, rows top first
  std::vector<unsigned char> profile;          // embedded ICC profile; empty for none

  bool is16Bit() const { return mode == plugInModeRGB48 || mode == plugInModeGray16; }
};

struct DescriptorItem {
  DescriptorKeyID key;
  DescriptorTypeID type;  // typeInteger or typeFloat
  std::int32_t integer = 0;
  double real = 0;
};

// One advanceState call as the plug-in set it up.
struct Request {
  VRect inRect, outRect;
  std::int16_t inLoPlane, inHiPlane, outLoPlane, outHiPlane;
  std::int16_t inputPadding, outputPadding;
  Fixed inputRate;
  OSErr result;
};

struct Switches {
  bool failNewHandle = false;
  bool failLockHandle = false;
  int failAdvanceStateAt = -1;  // index of the advanceState call that fails; -1: none
  bool noHandleProcs = false;
  bool noDescriptorParameters = false;
  bool noReadProcs = false;
  bool noWriteProcs = false;
  bool noReader = false;  // openReadDescriptorProc gives no reader
  bool noWriter = false;  // openWriteDescriptorProc gives no writer
  bool noUIHooks = false;
  bool noFileList = false;
  bool noHostUI = false;
  bool noBigDocument = false;
  bool noPadding = false;
  std::int32_t canUseICCProfiles = 1;
};

class Host {
 public:
  explicit Host(Document document);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Loads the module and looks up its entry; false with `error` set when it cannot.
  bool load(const std::string& modulePath, std::string& error);

  // Calls the plug-in's entry with one selector and returns the result it set.
  OSErr call(std::int16_t selector);

  Document& document() { return document_; }
  void setFilterRect(const VRect& rect) { filterRect_ = rect; }
  FilterRecord& record() { return record_; }
  std::intptr_t& dataSlot() { return dataSlot_; }

  // The descriptor handed to the next run (empty: none recorded) and, after a finish, the
  // one the plug-in recorded.
  std::vector<DescriptorItem> descriptor;
  bool hasDescriptor = false;
  std::int16_t playInfo = plugInDialogRequired;
  std::int16_t recordInfo = plugInDialogOptional;

  Switches switches;

  // The user's hits on dialogs, answered in order (0: none). When the queue is empty the
  // answer is 0, or the dialog's cancel item once `cancelRequested` says so.
  std::deque<std::int16_t> dialogHits;
  std::function<bool()> cancelRequested;

  // What the plug-in did.
  std::vector<std::string> alerts;
  std::vector<std::string> browsedUrls;
  std::vector<Request> requests;
  int handlesCreated = 0, handleLocks = 0, handleUnlocks = 0, handleDisposes = 0;
  int events = 0;

  // Handles the plug-in holds locked right now (each lock counts until its unlock).
  int lockedHandles() const;

  // Handle procedures, for the tests' own handles.
  Handle newHandle(std::int32_t size);
  char* handleData(Handle h);

 private:
  friend struct Procs;
  void prepareRecord();
  OSErr advanceState();
  OSErr commitOutput();
  Handle descriptorHandle(std::vector<DescriptorItem> items);

  Document document_;
  VRect filterRect_;
  FilterRecord record_{};
  BigDocumentStruct bigDocument_{};
  HandleProcs handleProcs_{};
  PIDescriptorParameters descriptorParameters_{};
  ReadDescriptorProcs readProcs_{};
  WriteDescriptorProcs writeProcs_{};
  SPBasicSuite basic_{};
  std::intptr_t dataSlot_ = 0;
  unsigned char errorString_[256] = {};
  Handle profileHandle_ = nullptr;

  largebuffer::Vector<unsigned char> inBuffer_, outBuffer_;
  Request pendingOut_{};
  bool hasPendingOut_ = false;

  std::set<Handle> handles_;
  void* module_ = nullptr;
  PluginMainProc* entry_ = nullptr;
};

}  // namespace host
