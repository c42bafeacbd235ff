// In-memory baseline JPEG of interleaved 8-bit RGB, on libjpeg. Failures of the codec come
// back as a status (the library's own error handler would end the process); no call throws.
#pragma once

#include <cstddef>

#include "imaging/core.h"

namespace imaging {

// The codec refused the data or failed while coding (a corrupt or truncated stream, a
// stream of another size or colour layout, memory the codec could not have, an injected
// failure).
inline constexpr int errJpegCodec = -60;

// Sampling of the first component against the other two, whatever the colour coding.
enum class JpegSampling {
  none,  // 1 x 1
  s422,  // 2 x 1
  s411,  // 2 x 2
};

struct JpegOptions {
  int quality = 75;  // the library's 0..100 scale; values outside it are clamped by the codec
  JpegSampling sampling = JpegSampling::none;
  bool ycbcr = true;  // false: the colour is coded as RGB
};

// The encoder's destination: starts with what `reserve` or `adopt` gave it and grows on
// the heap when the stream needs more. An adopted buffer stays the caller's: it is never
// freed here, and growing moves the stream into a buffer of our own.
class JpegBuffer {
 public:
  JpegBuffer() = default;
  JpegBuffer(const JpegBuffer&) = delete;
  JpegBuffer& operator=(const JpegBuffer&) = delete;
  ~JpegBuffer();

  // Makes room for at least `bytes`; false when the heap cannot give them.
  bool reserve(std::size_t bytes);
  void adopt(unsigned char* buffer, std::size_t bytes);

  unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }          // bytes of the last encoded stream
  std::size_t capacity() const { return capacity_; }  // bytes available before growing

  // For the encoder's destination manager.
  bool grow(std::size_t used);
  void setSize(std::size_t bytes) { size_ = bytes; }

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool owned_ = false;
};

// Encodes roi.width x roi.height pixels of R, G, B bytes (rows `step` bytes apart) into
// `out`, replacing what it held. Returns 0, errNullPtr, errSize, errStep or errJpegCodec.
int encodeJpegRgb(const unsigned char* rgb, int step, Size roi, const JpegOptions& options, JpegBuffer& out);

// Decodes a stream of exactly roi.width x roi.height pixels into R, G, B rows `step` bytes
// apart. A stream of another size is refused before a pixel is written; a stream that fails
// part-way leaves the rows decoded so far written. Returns 0, errNullPtr, errSize, errStep
// or errJpegCodec.
int decodeJpegRgb(const unsigned char* jpeg, std::size_t bytes, unsigned char* rgb, int step, Size roi);

// Test hook: the next `count` encodes (or decodes) fail half-way through the image, as a
// codec failure would (a negative count: every one fails until the hook is set again);
// 0 turns the hook off.
enum class JpegStage { encode, decode };
void injectJpegFailures(JpegStage stage, int count);

}  // namespace imaging
