// The host's filter plug-in interface as our plug-in and our stand-in host see it: the entry
// and its selectors, the filter record, the handle and descriptor procedures, the suites the
// plug-in asks for and the result codes. Our own layout; both sides are built from it.
#pragma once

#include <cstdint>

using OSErr = std::int16_t;
using Fixed = std::int32_t;
using Boolean = unsigned char;

// Opaque handle of host memory; only the handle procedures look inside.
struct HostHandleBlock;
using Handle = HostHandleBlock*;

// Keys and types of descriptors are four characters packed big-end first ('klq_').
constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
  return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
         (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}
using DescriptorKeyID = std::uint32_t;
using DescriptorTypeID = std::uint32_t;
inline constexpr DescriptorTypeID typeInteger = fourCharCode("long");
inline constexpr DescriptorTypeID typeFloat = fourCharCode("doub");

// Selectors.
inline constexpr std::int16_t filterSelectorAbout = 0;
inline constexpr std::int16_t filterSelectorParameters = 1;
inline constexpr std::int16_t filterSelectorPrepare = 2;
inline constexpr std::int16_t filterSelectorStart = 3;
inline constexpr std::int16_t filterSelectorContinue = 4;
inline constexpr std::int16_t filterSelectorFinish = 5;

// Result codes.
inline constexpr OSErr noErr = 0;
inline constexpr OSErr readErr = -19;
inline constexpr OSErr memFullErr = -108;
inline constexpr OSErr userCanceledErr = -128;
inline constexpr OSErr errMissingParameter = -1715;
inline constexpr OSErr filterBadParameters = -30100;
inline constexpr OSErr filterBadMode = -30101;
inline constexpr OSErr errReportString = -30904;

// Image modes.
inline constexpr std::int16_t plugInModeBitmap = 0;
inline constexpr std::int16_t plugInModeRGBColor = 3;
inline constexpr std::int16_t plugInModeGray16 = 10;
inline constexpr std::int16_t plugInModeRGB48 = 11;

// Padding asked of the host for a rectangle outside the image.
inline constexpr std::int16_t plugInWantsErrorOnBoundsException = -3;

// Replay modes of `playInfo` and `recordInfo`.
inline constexpr std::int16_t plugInDialogOptional = 0;
inline constexpr std::int16_t plugInDialogRequired = 1;
inline constexpr std::int16_t plugInDialogNone = 2;

struct Rect16 {
  std::int16_t top, left, bottom, right;
};
struct VRect {
  std::int32_t top, left, bottom, right;
};

using NewPIHandleProc = Handle (*)(std::int32_t size);
using DisposePIHandleProc = void (*)(Handle h);
using LockPIHandleProc = char* (*)(Handle h, Boolean moveHigh);
using UnlockPIHandleProc = void (*)(Handle h);

struct HandleProcs {
  std::int16_t handleProcsVersion;
  NewPIHandleProc newProc;
  DisposePIHandleProc disposeProc;
  LockPIHandleProc lockProc;
  UnlockPIHandleProc unlockProc;
};

// Reading and writing the scripting descriptor.
struct DescriptorToken;
using PIReadDescriptor = DescriptorToken*;
using PIWriteDescriptor = DescriptorToken*;

struct ReadDescriptorProcs {
  PIReadDescriptor (*openReadDescriptorProc)(Handle descriptor, const DescriptorKeyID* keyArray);
  OSErr (*closeReadDescriptorProc)(PIReadDescriptor token);
  Boolean (*getKeyProc)(PIReadDescriptor token, DescriptorKeyID* key, DescriptorTypeID* type, std::int32_t* flags);
  OSErr (*getIntegerProc)(PIReadDescriptor token, std::int32_t* value);
  OSErr (*getFloatProc)(PIReadDescriptor token, double* value);
};

struct WriteDescriptorProcs {
  PIWriteDescriptor (*openWriteDescriptorProc)();
  OSErr (*closeWriteDescriptorProc)(PIWriteDescriptor token, Handle* newDescriptor);
  OSErr (*putIntegerProc)(PIWriteDescriptor token, DescriptorKeyID key, std::int32_t value);
  OSErr (*putFloatProc)(PIWriteDescriptor token, DescriptorKeyID key, const double* value);
};

struct PIDescriptorParameters {
  std::int16_t descriptorParametersVersion;
  std::int16_t playInfo;
  std::int16_t recordInfo;
  Handle descriptor;
  WriteDescriptorProcs* writeDescriptorProcs;
  ReadDescriptorProcs* readDescriptorProcs;
};

// Suites the plug-in acquires from the basic suite by name and version.
struct SPBasicSuite {
  std::int32_t (*AcquireSuite)(const char* name, std::int32_t version, const void** suite);
  std::int32_t (*ReleaseSuite)(const char* name, std::int32_t version);
};

// One event of a modal dialog; the host hands it to the plug-in's filter first.
struct PIEvent {
  std::int32_t what;  // piEventIdle, or an item the user activated
  std::int16_t item;
};
inline constexpr std::int32_t piEventIdle = 0;
inline constexpr std::int32_t piEventItemHit = 1;
using ProcessEventProc = void (*)(PIEvent* event);

inline constexpr const char* kPSUIHooksSuite = "Photoshop UIHooks Suite for Plugins";
inline constexpr std::int32_t kPSUIHooksSuiteVersion1 = 1;
struct PSUIHooksSuite1 {
  ProcessEventProc processEvent;
};

inline constexpr const char* kPSFileListSuite = "Photoshop FileList Suite for Plugins";
inline constexpr std::int32_t kPSFileListSuiteVersion4 = 4;
struct PSFileListSuite4 {
  std::int32_t (*BrowseUrl)(const char* url);
};

// The host's dialogs and alerts as a headless host shows them: alerts are reported, and the
// host says which item of a running dialog the user hit (0: none).
inline constexpr const char* kHostUISuite = "Orvane Host UI Suite";
inline constexpr std::int32_t kHostUISuiteVersion1 = 1;
struct HostUISuite1 {
  void (*alert)(const char* header, const char* message);
  std::int16_t (*dialogItemHit)(std::int32_t dialogId, std::int16_t cancelItem);
};

struct BigDocumentStruct {
  std::int32_t PluginUsing32BitCoordinates;
  VRect imageSize32;
  VRect filterRect32;
  VRect inRect32;
  VRect outRect32;
  VRect maskRect32;
};

using AdvanceStateProc = OSErr (*)();

struct FilterRecord {
  Handle parameters;
  std::int32_t maxSpace;
  std::int32_t bufferSpace;
  Rect16 imageSize;
  std::int16_t imageMode;
  Rect16 filterRect;
  Rect16 inRect;
  Rect16 outRect;
  Rect16 maskRect;
  std::int16_t inLoPlane, inHiPlane;
  std::int16_t outLoPlane, outHiPlane;
  void* inData;
  std::int32_t inRowBytes;
  void* outData;
  std::int32_t outRowBytes;
  AdvanceStateProc advanceState;
  ProcessEventProc processEvent;
  HandleProcs* handleProcs;
  Boolean supportsPadding;
  std::int16_t inputPadding;
  std::int16_t outputPadding;
  std::int32_t samplingSupport;
  Fixed inputRate;
  PIDescriptorParameters* descriptorParameters;
  SPBasicSuite* sSPBasic;
  Handle iCCprofileData;
  std::int32_t iCCprofileSize;
  std::int32_t canUseICCProfiles;
  BigDocumentStruct* bigDocumentData;
  unsigned char* errorString;  // 256 bytes: a length byte, then the characters
};

struct AboutRecord {
  void* platformData;
  SPBasicSuite* sSPBasic;
};

// The plug-in's one export, looked up by this name.
inline constexpr const char* kPluginEntryName = "PluginMain";
extern "C" {
typedef void PluginMainProc(std::int16_t selector, void* record, std::intptr_t* data, std::int16_t* result);
}
