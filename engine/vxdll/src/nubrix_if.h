// The trace line of the JPEG-artefact export.
#pragma once

#include <string>

// "%d %x %d %d %d %d  %d %d %d %d  rc=%d" of the ten arguments and the result, the pointer in
// lower-case hexadecimal without a prefix and the quality as its unsigned byte value.
std::string nubrixTraceLine(int sixteenBit, const void* pixels, int pixelStep, int rowStep, int width, int height,
                            unsigned char quality, int mode, int shiftStep, int spare, int rc);
