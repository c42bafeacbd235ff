/*
 * Inflates in steps of at most 1 MiB until the stream ends, fails or passes the bound.
 */
#include "host/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

namespace host {

bool inflateBounded(std::span<const unsigned char> in, std::size_t limit, std::string& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT32_MAX));
  out.clear();
  int status = Z_OK;
  while (status == Z_OK) {
    // The extra byte tells a full output from an overlong one: with `limit` 10, a tenth byte
    // passes and an eleventh fails below.
    const std::size_t step = std::min<std::size_t>(std::size_t{1} << 20, limit + 1 - out.size());
    const std::size_t before = out.size();
    out.resize(before + step);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + before);
    z.avail_out = static_cast<uInt>(step);
    status = inflate(&z, Z_NO_FLUSH);
    out.resize(before + step - z.avail_out);
    // Overrides even Z_STREAM_END, so a stream ending just past the limit fails too.
    if (out.size() > limit) status = Z_MEM_ERROR;
    if (status == Z_BUF_ERROR && z.avail_in == 0) break;  // cut short
  }
  inflateEnd(&z);
  return status == Z_STREAM_END;
}

}  // namespace host
