// Conversion of the pixel segment between the document's embedded profile and sRGB, in place.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "exchange/ovtrace.h"
#include "globals.h"

// Moves interleaved RGB rows between the profile the host supplies and lcms2's built-in sRGB,
// using one transform per direction. openICCProfiles must run before convertICCProfile, with the
// same row stride, because the scratch rows are sized from it. It ends with both profiles and both
// transforms in place or with none, and with none convertICCProfile leaves the pixels as they are.
cmsHPROFILE ghInProfile = nullptr;
cmsHPROFILE ghOutProfile = nullptr;

namespace {

// Both directions are made when the profile opens: a run whose way back cannot be made must
// not convert on the way in, or the host would get sRGB pixels back as if nothing happened.
cmsHTRANSFORM gForward = nullptr;
cmsHTRANSFORM gBackward = nullptr;
std::vector<unsigned char> gForwardRow, gBackwardRow;

void logColourError(cmsContext, cmsUInt32Number code, const char* text) {
  OVTRACE("OL:lcms2 error", static_cast<int>(code));
  OVTRACE("OL:lcms2 error", text ? text : "");
}

void routeColourErrors() {
  // The initializer of a local static runs once, so the handler is installed on the first call
  // only; the comma expression merely gives it a value.
  static const bool routed = (cmsSetLogErrorHandler(&logColourError), true);
  (void)routed;
}

// Asks lcms2 for the length first, then fetches the text into a buffer of that size.
std::string profileInfo(cmsHPROFILE profile, cmsInfoType which) {
  const cmsUInt32Number length = cmsGetProfileInfoASCII(profile, which, "en", "US", nullptr, 0);
  if (length == 0) return {};
  std::string text(length, '\0');
  cmsGetProfileInfoASCII(profile, which, "en", "US", text.data(), length);
  // The length counts the terminating zero; left in, it would make an empty model text look
  // non-empty to productName.
  text.resize(std::strlen(text.c_str()));
  return text;
}

// The profile's product name: its model text, or its description when it has none.
std::string productName(cmsHPROFILE profile) {
  std::string name = profileInfo(profile, cmsInfoModel);
  return name.empty() ? profileInfo(profile, cmsInfoDescription) : name;
}

// May fail with one transform or buffer already made; the caller then releases everything through
// closeICCProfiles.
bool makeTransforms(std::int32_t rowBytes) {
  const bool deep = is16Bits();
  const cmsUInt32Number format = deep ? TYPE_RGB_16 : TYPE_RGB_8;
  const cmsUInt32Number flags = deep ? cmsFLAGS_NOOPTIMIZE : 0;
  gForward = cmsCreateTransform(ghInProfile, format, ghOutProfile, format, INTENT_RELATIVE_COLORIMETRIC, flags);
  gBackward = cmsCreateTransform(ghOutProfile, format, ghInProfile, format, INTENT_RELATIVE_COLORIMETRIC, flags);
  if (!gForward || !gBackward) return false;
  // A stride of 300 gives 316 bytes of scratch at 8 bits and 300 at 16.
  const std::size_t scratch = static_cast<std::size_t>(rowBytes) + (deep ? 0 : 16);
  try {
    gForwardRow.assign(scratch, 0);
    gBackwardRow.assign(scratch, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

void openICCProfiles(std::int32_t rowBytes) {
  routeColourErrors();
  if (!gFilterRecord->canUseICCProfiles || !gFilterRecord->iCCprofileData || gFilterRecord->iCCprofileSize <= 0) return;
  const HandleProcs* procs = gFilterRecord->handleProcs;
  const char* bytes = procs->lockProc(gFilterRecord->iCCprofileData, true);
  if (bytes) ghInProfile = cmsOpenProfileFromMem(bytes, static_cast<cmsUInt32Number>(gFilterRecord->iCCprofileSize));
  // lcms2 keeps its own copy of the block, so the host's handle need not stay locked while the
  // profile is open.
  procs->unlockProc(gFilterRecord->iCCprofileData);
  if (!ghInProfile) return;
  // Pixels already in sRGB need no conversion; closing here makes both later conversions do
  // nothing.
  if (productName(ghInProfile).find("sRGB") != std::string::npos) {
    closeICCProfiles();
    return;
  }
  ghOutProfile = cmsCreate_sRGBProfile();
  if (!ghOutProfile || !makeTransforms(rowBytes)) {
    OVTRACE("OL:openICCProfiles()", "no conversion");
    closeICCProfiles();
  }
}

void convertICCProfile(unsigned char* data, std::int32_t rowBytes, std::int32_t width, std::int32_t height,
                       bool backward) {
  cmsHTRANSFORM transform = backward ? gBackward : gForward;
  if (!ghInProfile || !ghOutProfile || !transform) return;
  std::vector<unsigned char>& scratch = backward ? gBackwardRow : gForwardRow;
  // Three samples per pixel: a count of bytes at 8 bits, of words at 16. Padding at the end of a
  // row is not copied back.
  const std::size_t samples = static_cast<std::size_t>(width) * 3;
  for (std::int32_t y = 0; y < height; ++y) {
    unsigned char* row = data + static_cast<std::size_t>(y) * rowBytes;
    if (!is16Bits()) {
      cmsDoTransform(transform, row, scratch.data(), static_cast<cmsUInt32Number>(width));
      std::memcpy(row, scratch.data(), samples);
      continue;
    }
    // The host's 0..32768 against the library's 0..65535.
    auto* words = reinterpret_cast<std::uint16_t*>(row);
    // Clamping before doubling keeps 32768 from becoming 65536, which would wrap to 0: 16384
    // becomes 32768, while 32767 and 32768 both become 65534.
    for (std::size_t i = 0; i < samples; ++i) words[i] = static_cast<std::uint16_t>(std::min<int>(words[i], 32767) * 2);
    cmsDoTransform(transform, row, scratch.data(), static_cast<cmsUInt32Number>(width));
    const auto* converted = reinterpret_cast<const std::uint16_t*>(scratch.data());
    for (std::size_t i = 0; i < samples; ++i) words[i] = static_cast<std::uint16_t>(converted[i] >> 1);
  }
}

// Nulls every handle it releases, so the second call that DoStart makes after a run finds nothing
// left to free.
void closeICCProfiles() {
  if (gForward) cmsDeleteTransform(gForward);
  if (gBackward) cmsDeleteTransform(gBackward);
  gForward = gBackward = nullptr;
  // Swapping with a temporary gives the memory back, where clear() would keep the capacity.
  std::vector<unsigned char>().swap(gForwardRow);
  std::vector<unsigned char>().swap(gBackwardRow);
  if (ghInProfile) cmsCloseProfile(ghInProfile);
  if (ghOutProfile) cmsCloseProfile(ghOutProfile);
  ghInProfile = ghOutProfile = nullptr;
}
