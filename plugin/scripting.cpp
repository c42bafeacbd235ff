// The filter's parameters in the host's scripting descriptor: recorded when a run finishes,
// read back when the next one starts, with the host's decision whether to show the editor.
#include <cstddef>
#include <cstring>

#include "exchange/ovtrace.h"
#include "exchange/paramranges.h"
#include "exchange/scriptkeys.h"
#include "globals.h"

namespace {

const ScriptKey* findKey(DescriptorKeyID key) {
  for (const ScriptKey& k : kScriptKeys)
    if (fourCharCode(k.code) == key) return &k;
  return nullptr;
}

unsigned char* field(const ScriptKey& k) { return reinterpret_cast<unsigned char*>(gParams) + k.offset; }

// Reads the value under the reader's current key into its field (the switches take any
// integer). A recorded real outside its slider's range, no number included, could fail the
// engine's render or be recorded again unlike anything the editor shows: the field keeps its
// value instead.
OSErr readValue(ReadDescriptorProcs* procs, PIReadDescriptor token, const ScriptKey& k) {
  if (k.integer) {
    std::int32_t value = 0;
    const OSErr err = procs->getIntegerProc(token, &value);
    if (err == noErr) std::memcpy(field(k), &value, sizeof value);
    return err;
  }
  double value = 0;
  const OSErr err = procs->getFloatProc(token, &value);
  if (err == noErr && withinRange(kParamRanges[&k - kScriptKeys], value)) std::memcpy(field(k), &value, sizeof value);
  return err;
}

}  // namespace

OSErr ReadScriptParameters(bool* showUI) {
  OVTRACE("OL:ReadScriptParameters()", "begin");
  PIDescriptorParameters* desc = gFilterRecord->descriptorParameters;
  if (!desc) {
    OVTRACE("OL:ReadScriptParameters()", "return descParams == NULL");
    return noErr;
  }
  ReadDescriptorProcs* procs = desc->readDescriptorProcs;
  if (!procs) {
    OVTRACE("OL:ReadScriptParameters()", "return readProcs == NULL");
    return noErr;
  }
  if (!desc->descriptor) {
    OVTRACE("OL:ReadScriptParameters() - return", 0);
    return noErr;
  }
  OVTRACE("OL:ReadScriptParameters()", "Reading param...");
  static const DescriptorKeyID keyList[] = {fourCharCode("klq_"), 0};
  OSErr result = noErr;
  if (PIReadDescriptor token = procs->openReadDescriptorProc(desc->descriptor, keyList)) {
    OSErr pending = noErr;
    DescriptorKeyID key = 0;
    DescriptorTypeID type = 0;
    std::int32_t flags = 0;
    while (pending == noErr && procs->getKeyProc(token, &key, &type, &flags)) {
      if (const ScriptKey* k = findKey(key))
        pending = readValue(procs, token, *k);
      else
        pending = readErr;
    }
    result = procs->closeReadDescriptorProc(token);
    gFilterRecord->handleProcs->disposeProc(desc->descriptor);
    desc->descriptor = nullptr;
  }
  *showUI = desc->playInfo == plugInDialogRequired;
  OVTRACE("OL:ReadScriptParameters() - return", result);
  return result;
}

OSErr WriteScriptParameters() {
  OVTRACE("OL:WriteScriptParameters()", "begin");
  PIDescriptorParameters* desc = gFilterRecord->descriptorParameters;
  if (!desc || !desc->writeDescriptorProcs) return noErr;
  WriteDescriptorProcs* procs = desc->writeDescriptorProcs;
  PIWriteDescriptor token = procs->openWriteDescriptorProc();
  if (!token) return errMissingParameter;
  for (const ScriptKey& k : kScriptKeys) {
    if (k.integer) {
      std::int32_t value;
      std::memcpy(&value, field(k), sizeof value);
      procs->putIntegerProc(token, fourCharCode(k.code), value);
    } else {
      double value;
      std::memcpy(&value, field(k), sizeof value);
      procs->putFloatProc(token, fourCharCode(k.code), &value);
    }
  }
  if (desc->descriptor) gFilterRecord->handleProcs->disposeProc(desc->descriptor);
  Handle written = nullptr;
  procs->closeWriteDescriptorProc(token, &written);
  desc->descriptor = written;
  desc->recordInfo = plugInDialogOptional;
  OVTRACE("OL:WriteScriptParameters()", "written");
  return noErr;
}
