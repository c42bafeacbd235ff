// Field extraction from the 8-bit pictures of a plane set, and RGB intake into its slots.
#pragma once

#include "ovutils/containers/ImPlaneSet.h"

// Copies the whole of src (progressive material, any field) or one field of it (interlaced:
// field 0 on the even lines for interlace 1, on the odd lines for 2) into dst, which is made
// width x height or width x halfHeight (its block kept when the size already matches). Only
// src's data and step are read; it must hold the set's picture size. Returns 1, or 0 with
// nothing changed for another interlace code, a field other than 0 and 1 on interlaced
// material, or null records.
int getField(ImPlaneSet* set, const ImPlane<unsigned char>* src, int field, ImPlane<unsigned char>* dst);

// Converts interleaved 8-bit RGB of the set's size into the Y, U, V planes of a slot, by
// Y = 0.299 R + 0.587 G + 0.114 B, U = 0.492 (B - Y) + 128, V = 0.877 (R - Y) + 128, each
// rounded to nearest and saturated. The slot's three planes are created together on its first
// load (MemoryException, with the slot left empty). Returns 1, or 0 with nothing created or
// changed when src is not width x height, the slot is outside 0..count - 1, or a record is
// null.
int loadRgbSlot(ImPlaneSet* set, int slot, const ImPlane<unsigned char>* src);
