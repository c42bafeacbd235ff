// libjpeg reports a fatal error through error_exit, which must not return: ours jumps back to
// the setjmp of the call that owns the codec object, and the library's messages are dropped.
// Only the library's C frames and trivially destructible locals may lie between the two, so
// that no destructor is skipped.
#pragma once

#include <csetjmp>
#include <cstdio>

// clang-format off
#include <jpeglib.h>  // after <cstdio>, for FILE
// clang-format on

namespace imaging {

struct JpegErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  bool injected;  // kept here, in memory, so that the jump cannot clobber it
};

void installJpegErrorManager(j_common_ptr codec, JpegErrorManager& err);

}  // namespace imaging
