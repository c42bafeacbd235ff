// A stand-in for the editor that acts out one scenario, named in LUMENO_FAKE_EDITOR:
//   identity        answer OK with the pixels and parameters unchanged
//   invert          invert every sample, set hue to 0.05, answer OK
//   nostatus        exit without an answer
//   abort           abort without an answer
//   hang            never answer
//   cancel          answer cancelled
//   fail:TEXT       answer failed with TEXT
//   hold:SECONDS    answer OK (inverted), then keep the parameter lock that long (-1: forever)
//   slow:SECONDS    give signs of life that long, then answer OK (inverted)
// With LUMENO_FAKE_DUMP set, the exchange record and the pixel segment as they arrived are
// written to that file first (record, then the segment's bytes), and an empty file of that
// name followed by ".released" just before a held parameter lock is let go: the plug-in may
// end the editor as soon as the lock is free, so only this shows that it waited that long.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "exchange/covipc.h"
#include "exchange/runsegments.h"

namespace {

void dump(const char* path, const IPCParams& record, const COVIPC<unsigned char>& pixels) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return;
  std::fwrite(&record, sizeof record, 1, f);
  std::fwrite(pixels.data, 1, pixels.count, f);
  std::fclose(f);
}

void invert(IPCParams& record, unsigned char* rgb) {
  for (int y = 0; y < record.height; ++y) {
    unsigned char* row = rgb + static_cast<std::size_t>(y) * record.rowBytes;
    if (record.depthMode == kDepth16) {
      auto* words = reinterpret_cast<std::uint16_t*>(row);
      for (int i = 0; i < record.width * 3; ++i) words[i] = static_cast<std::uint16_t>(32768 - words[i]);
    } else {
      for (int i = 0; i < record.width * 3; ++i) row[i] = static_cast<unsigned char>(255 - row[i]);
    }
  }
}

}  // namespace

int main() {
  const char* scenarioText = std::getenv("LUMENO_FAKE_EDITOR");
  const std::string scenario = scenarioText ? scenarioText : "identity";
  const char* tag = std::getenv(kRunTagVariable);
  if (!tag || !isRunTag(tag)) return 255;
  const RunSegments names = runSegments(tag);
  COVIPC<IPCParams> params(names.param.c_str(), 0);
  COVIPC<unsigned char> pixels(names.rgb.c_str(), 0);
  if (!params.data || !pixels.data) return 255;
  while (!pixels.tryLock()) {
  }
  while (!params.tryLock()) {
  }
  IPCParams& record = *params.data;
  if (const char* path = std::getenv("LUMENO_FAKE_DUMP")) dump(path, record, pixels);

  if (scenario == "nostatus") return 0;
  if (scenario == "abort") std::abort();
  if (scenario == "hang") {
    for (;;) pause();
  }
  if (scenario.rfind("slow:", 0) == 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(scenario.c_str() + 5));
    while (std::chrono::steady_clock::now() < end) {
      params.beat();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  const bool inverts = scenario == "invert" || scenario.rfind("hold:", 0) == 0 || scenario.rfind("slow:", 0) == 0;
  if (inverts) {
    invert(record, pixels.data);
    record.param.hue = 0.05;
  }
  pixels.unlock();
  if (scenario == "cancel") {
    storeResultStatus(record, kStatusCancelled);
  } else if (scenario.rfind("fail:", 0) == 0) {
    std::snprintf(record.errorMessage, sizeof record.errorMessage, "%s", scenario.c_str() + 5);
    storeResultStatus(record, kStatusFailed);
  } else {
    storeResultStatus(record, kStatusOK);
  }
  if (scenario.rfind("hold:", 0) == 0) {
    const int seconds = std::atoi(scenario.c_str() + 5);
    if (seconds < 0)
      for (;;) pause();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    if (const char* path = std::getenv("LUMENO_FAKE_DUMP")) {
      if (FILE* f = std::fopen((std::string(path) + ".released").c_str(), "w")) std::fclose(f);
    }
  }
  params.unlock();
  return 0;
}
