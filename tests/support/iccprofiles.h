// ICC profiles made with lcms2 for tests and benchmarks: the bytes of a profile, a text tag,
// and a matrix-shaper profile with primaries wider than sRGB's.
#pragma once

#include <lcms2.h>

#include <vector>

namespace testsupport {

// The profile's bytes; closes the profile.
inline std::vector<unsigned char> saveProfile(cmsHPROFILE profile) {
  cmsUInt32Number bytes = 0;
  cmsSaveProfileToMem(profile, nullptr, &bytes);
  std::vector<unsigned char> data(bytes);
  cmsSaveProfileToMem(profile, data.data(), &bytes);
  cmsCloseProfile(profile);
  return data;
}

inline void setProfileText(cmsHPROFILE profile, cmsTagSignature tag, const char* text) {
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(mlu, "en", "US", text);
  cmsWriteTag(profile, tag, mlu);
  cmsMLUfree(mlu);
}

// Primaries wider than sRGB's, D65 white, gamma 2.2.
inline std::vector<unsigned char> wideGamutProfile(const char* description = "Wide test RGB",
                                                   const char* model = nullptr) {
  cmsCIExyY white;
  cmsWhitePointFromTemp(&white, 6504);
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(gamma);
  setProfileText(profile, cmsSigProfileDescriptionTag, description);
  if (model) setProfileText(profile, cmsSigDeviceModelDescTag, model);
  return saveProfile(profile);
}

}  // namespace testsupport
