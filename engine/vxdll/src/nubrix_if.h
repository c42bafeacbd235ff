// The JPEG-artefact export's work for the engine's own callers, and its trace line.
#pragma once

#include <string>

// "%d %x %d %d %d %d  %d %d %d %d  rc=%d" of the ten arguments and the result, the pointer in
// lower-case hexadecimal without a prefix and the quality as its unsigned byte value.
std::string nubrixTraceLine(int sixteenBit, const void* pixels, int pixelStep, int rowStep, int width, int height,
                            unsigned char quality, int mode, int shiftStep, int spare, int rc);

// What ovNubrix does, with the same checks, result and trace line, except that a failure
// inside (MemoryException, the removal core's int codes) is raised instead of being reported
// as 0: a filter call that runs the removal on its blocks must fail with it rather than go on
// with the removal silently left out. The image is unchanged when it raises.
int removeJpegArtefacts(int sixteenBit, void* pixels, int pixelStep, int rowStep, int width, int height,
                        unsigned char quality, int mode, int shiftStep, int spare);
