/*
 * Compresses RGB rows into a JPEG stream in memory, and decodes such streams, through libjpeg.
 * encode and decode each keep the codec object on the stack, install the error handling and set a
 * jump point; a fatal library error jumps there, the codec is destroyed and errJpegCodec is
 * returned. While encoding, three callbacks let libjpeg write straight into a JpegBuffer, which at
 * least doubles when it fills up. The failure counters are the only state shared between calls,
 * hence atomic.
 */
#include "jpeg/jpeg.h"

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "jpeg/jpegerror.h"

// clang-format off
#include <jpeglib.h>  // after <cstdio>, for FILE
#include <jerror.h>
// clang-format on

namespace imaging {

namespace {

[[noreturn]] void onError(j_common_ptr codec) {
  // codec->err points at the pub member, so this cast holds only while pub is the first member of
  // JpegErrorManager.
  std::longjmp(reinterpret_cast<JpegErrorManager*>(codec->err)->jump, 1);
}

void silent(j_common_ptr) {}

}  // namespace

// Has to run before the codec is created, since creation can already fail. jpeg_std_error fills in
// all the defaults, so the two overrides come after it.
void installJpegErrorManager(j_common_ptr codec, JpegErrorManager& err) {
  codec->err = jpeg_std_error(&err.pub);
  err.pub.error_exit = onError;
  err.pub.output_message = silent;
}

namespace {

struct Destination {
  // Must stay the first member: libjpeg keeps only a pointer to it, and destinationOf casts that
  // back to the whole struct.
  jpeg_destination_mgr pub;
  JpegBuffer* buffer;
};

Destination* destinationOf(j_compress_ptr codec) { return reinterpret_cast<Destination*>(codec->dest); }

void initDestination(j_compress_ptr codec) {
  JpegBuffer& b = *destinationOf(codec)->buffer;
  // libjpeg needs room before its first byte, so a buffer that was never reserved or adopted gets
  // its first block here.
  if (b.capacity() == 0 && !b.grow(0)) ERREXIT1(codec, JERR_OUT_OF_MEMORY, 0);
  codec->dest->next_output_byte = b.data();
  codec->dest->free_in_buffer = b.capacity();
}

// Called when the whole buffer is full.
boolean emptyOutput(j_compress_ptr codec) {
  JpegBuffer& b = *destinationOf(codec)->buffer;
  const std::size_t used = b.capacity();
  if (!b.grow(used)) ERREXIT1(codec, JERR_OUT_OF_MEMORY, 1);
  // A full buffer of 8192 bytes grows to 16384, and writing goes on at offset 8192 with 8192 bytes
  // free. The old pointer may be freed memory by now.
  codec->dest->next_output_byte = b.data() + used;
  codec->dest->free_in_buffer = b.capacity() - used;
  return TRUE;
}

void termDestination(j_compress_ptr codec) {
  JpegBuffer& b = *destinationOf(codec)->buffer;
  // Runs from jpeg_finish_compress, so the size is set only for a stream that was completed.
  b.setSize(b.capacity() - codec->dest->free_in_buffer);
}

// Indexed by JpegStage: a positive value counts the failures still due, a negative one never runs
// out, and 0 means none.
std::atomic<int> g_failures[2] = {0, 0};

bool injectedFailure(JpegStage stage) {
  std::atomic<int>& counter = g_failures[static_cast<int>(stage)];
  int n = counter.load(std::memory_order_relaxed);
  while (n != 0) {
    if (n < 0) return true;
    // A lost race reloads n and the loop tests it again, so with a count of 1 only one of two
    // concurrent calls takes the failure.
    if (counter.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

void setSampling(jpeg_compress_struct& codec, JpegSampling sampling) {
  for (int c = 0; c < codec.num_components; ++c) {
    codec.comp_info[c].h_samp_factor = 1;
    codec.comp_info[c].v_samp_factor = 1;
  }
  if (sampling != JpegSampling::none) codec.comp_info[0].h_samp_factor = 2;
  if (sampling == JpegSampling::s411) codec.comp_info[0].v_samp_factor = 2;
}

int encode(const unsigned char* rgb, int step, Size roi, const JpegOptions& options, JpegBuffer& out) {
  jpeg_compress_struct codec;
  // Zeroed so that jpeg_destroy_compress can take the codec even if creation fails early.
  std::memset(&codec, 0, sizeof codec);
  JpegErrorManager err;
  Destination dest;
  err.injected = injectedFailure(JpegStage::encode);
  installJpegErrorManager(reinterpret_cast<j_common_ptr>(&codec), err);
  // Must precede the first library call that can fail. It returns 0 now and 1 when onError jumps
  // back.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&codec);
    return errJpegCodec;
  }
  jpeg_create_compress(&codec);
  dest.pub.init_destination = initDestination;
  dest.pub.empty_output_buffer = emptyOutput;
  dest.pub.term_destination = termDestination;
  dest.buffer = &out;
  // Set only after jpeg_create_compress, which clears the struct apart from its error manager.
  codec.dest = &dest.pub;

  codec.image_width = static_cast<JDIMENSION>(roi.width);
  codec.image_height = static_cast<JDIMENSION>(roi.height);
  codec.input_components = 3;
  codec.in_color_space = JCS_RGB;
  jpeg_set_defaults(&codec);
  jpeg_set_colorspace(&codec, options.ycbcr ? JCS_YCbCr : JCS_RGB);
  // TRUE limits the quantiser steps to 255, as baseline JPEG requires at low qualities.
  jpeg_set_quality(&codec, options.quality, TRUE);
  // Comes after jpeg_set_colorspace, which writes its own sampling factors.
  setSampling(codec, options.sampling);

  jpeg_start_compress(&codec, TRUE);
  while (codec.next_scanline < codec.image_height) {
    if (err.injected && codec.next_scanline == codec.image_height / 2) ERREXIT(&codec, JERR_BAD_STATE);
    // Widened before multiplying: 50000 rows of 60000 bytes make 3,000,000,000, beyond int. The
    // const_cast is needed because JSAMPROW is not const; the encoder only reads the row.
    JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<std::ptrdiff_t>(codec.next_scanline) * step);
    jpeg_write_scanlines(&codec, &row, 1);
  }
  jpeg_finish_compress(&codec);
  jpeg_destroy_compress(&codec);
  return ok;
}

int decode(const unsigned char* jpeg, std::size_t bytes, unsigned char* rgb, int step, Size roi) {
  jpeg_decompress_struct codec;
  std::memset(&codec, 0, sizeof codec);
  JpegErrorManager err;
  err.injected = injectedFailure(JpegStage::decode);
  installJpegErrorManager(reinterpret_cast<j_common_ptr>(&codec), err);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&codec);
    return errJpegCodec;
  }
  jpeg_create_decompress(&codec);
  // The stream is not copied, so it must stay valid until decoding ends.
  jpeg_mem_src(&codec, jpeg, static_cast<unsigned long>(bytes));
  jpeg_read_header(&codec, TRUE);
  // Tested before any row is written. The mismatch leaves through the same jump as a codec error,
  // which also destroys the codec.
  if (codec.image_width != static_cast<JDIMENSION>(roi.width) ||
      codec.image_height != static_cast<JDIMENSION>(roi.height) || codec.num_components != 3)
    ERREXIT(&codec, JERR_IMAGE_TOO_BIG);
  // jpeg_read_header picks a default output space, so the choice has to follow it and precede the
  // start.
  codec.out_color_space = JCS_RGB;
  jpeg_start_decompress(&codec);
  while (codec.output_scanline < codec.output_height) {
    if (err.injected && codec.output_scanline == codec.output_height / 2) ERREXIT(&codec, JERR_BAD_STATE);
    JSAMPROW row = rgb + static_cast<std::ptrdiff_t>(codec.output_scanline) * step;
    jpeg_read_scanlines(&codec, &row, 1);
  }
  jpeg_finish_decompress(&codec);
  // A damaged stream is only warned about (the rest of the image comes out grey); for us it
  // is a failure all the same.
  const bool damaged = err.pub.num_warnings > 0;
  jpeg_destroy_decompress(&codec);
  return damaged ? errJpegCodec : ok;
}

}  // namespace

JpegBuffer::~JpegBuffer() {
  if (owned_) std::free(data_);
}

bool JpegBuffer::reserve(std::size_t bytes) {
  if (bytes <= capacity_) return true;
  // Allocated before the old block is freed, so a failure leaves the buffer as it was. Success
  // drops the old contents.
  void* p = std::malloc(bytes);
  if (!p) return false;
  if (owned_) std::free(data_);
  data_ = static_cast<unsigned char*>(p);
  capacity_ = bytes;
  size_ = 0;
  owned_ = true;
  return true;
}

void JpegBuffer::adopt(unsigned char* buffer, std::size_t bytes) {
  if (owned_) std::free(data_);
  data_ = buffer;
  // A null buffer counts as empty whatever bytes says, and the encoder then allocates its own.
  capacity_ = buffer ? bytes : 0;
  size_ = 0;
  owned_ = false;
}

bool JpegBuffer::grow(std::size_t used) {
  constexpr std::size_t kMin = 4096;
  if (capacity_ > std::numeric_limits<std::size_t>::max() / 2) return false;
  // At least doubles: 0 or 100 bytes become 8192, 5000 become 10000. The check above keeps the
  // doubling from overflowing.
  const std::size_t next = capacity_ < kMin ? 2 * kMin : 2 * capacity_;
  auto* p = static_cast<unsigned char*>(std::malloc(next));
  if (!p) return false;
  if (used) std::memcpy(p, data_, used);
  if (owned_) std::free(data_);
  data_ = p;
  capacity_ = next;
  owned_ = true;
  return true;
}

int encodeJpegRgb(const unsigned char* rgb, int step, Size roi, const JpegOptions& options, JpegBuffer& out) {
  if (Status s = checkRegion(rgb, step, roi, 3 * roi.width); s != ok) return s;
  // Clears the previous length, so a failed encode reports size 0.
  out.setSize(0);
  return encode(rgb, step, roi, options, out);
}

int decodeJpegRgb(const unsigned char* jpeg, std::size_t bytes, unsigned char* rgb, int step, Size roi) {
  if (!jpeg) return errNullPtr;
  if (Status s = checkRegion(rgb, step, roi, 3 * roi.width); s != ok) return s;
  return decode(jpeg, bytes, rgb, step, roi);
}

void injectJpegFailures(JpegStage stage, int count) {
  g_failures[static_cast<int>(stage)].store(count, std::memory_order_relaxed);
}

}  // namespace imaging
