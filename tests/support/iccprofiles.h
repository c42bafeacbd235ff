// ICC profiles made with lcms2 for tests and benchmarks: the bytes of a profile, a text tag,
// a matrix-shaper profile with primaries wider than sRGB's, and a profile that converts one way.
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

// An input profile with a device-to-PCS table only: it converts into the connection space but
// cannot be the target of the way back.
inline std::vector<unsigned char> oneWayProfile() {
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(profile, 4.3);
  cmsSetDeviceClass(profile, cmsSigInputClass);
  cmsSetColorSpace(profile, cmsSigRgbData);
  cmsSetPCS(profile, cmsSigXYZData);
  cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 3, 3);
  cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
  cmsPipelineFree(pipeline);
  cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  setProfileText(profile, cmsSigProfileDescriptionTag, "One way");
  return saveProfile(profile);
}

}  // namespace testsupport
