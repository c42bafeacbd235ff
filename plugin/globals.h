// The plug-in's state: set from the host's arguments on every entry and read by every unit of
// the module. The host calls on one thread, one call at a time.
#pragma once

#include <lcms2.h>

#include <cstdint>

#include "exchange/ipcparams.h"
#include "host/pluginapi.h"

struct COVProcess;

extern FilterRecord* gFilterRecord;
extern std::intptr_t* gDataHandle;
extern std::int16_t* gResult;
extern SPBasicSuite* sSPBasic;
extern piParam* gParams;
extern std::int32_t* gData;
extern IPCParams* gIPCParams;
extern COVProcess* gIPCProc;
extern cmsHPROFILE ghInProfile;
extern cmsHPROFILE ghOutProfile;

// Selectors and handles.
void DoStart();
void DoContinue();
void LockHandles();
void UnlockHandles();
int ReadRegistryParameters();
int WriteRegistryParameters();

// Sets the result to userCanceledErr and, with a text, shows it in a "Cannot Proceed" alert.
void userCanceled(const char* text);

// Pixels between the host and interleaved RGB rows `step` bytes apart.
bool is16Bits();  // throws filterBadMode for a mode other than 0, 3 and 11
bool getInData(const VRect& rect, void* dst, std::int32_t step);
bool saveOutData(const VRect& rect, const void* src, std::int32_t step);

// The document's profile against sRGB.
void openICCProfiles(std::int32_t rowBytes);
void convertICCProfile(unsigned char* data, std::int32_t rowBytes, std::int32_t width, std::int32_t height,
                       bool backward);
void closeICCProfiles();

// The filter's parameters in the host's scripting descriptor.
OSErr ReadScriptParameters(bool* showUI);
OSErr WriteScriptParameters();
