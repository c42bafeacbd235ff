// Block motion estimation between two 8-bit frames: 16 x 16 blocks of the current frame are
// matched in the reference frame by the lowest sum of absolute differences (SAD), in whole
// pixels and then in half pixels.
//
// Displacements are searched inside a window xmin..xmax, ymin..ymax of whole pixels measured
// from the block's own position. Vectors are in half pixels; a half-pixel position
// (2x + dx, 2y + dy) is matched against the reference at (x, y) of its integer base,
// interpolated to the right when the horizontal half is odd and down when the vertical one
// is (imaging::sad16x16). Nothing checks the frame bounds: the reference must hold every
// pixel a candidate touches, 16 + 1 columns and rows beyond the window's last displacement
// included.
//
// The visited map of the diamond search holds one int per window displacement, row-major
// from (xmin, ymin): -1 for untested, else the SAD measured there. Searches that share a map
// must not run at once; everything else is re-entrant.
#pragma once

// Searches every block of a cols x rows grid whose first block starts at (x0, y0) in both
// frames, with the window -range..range on each axis, threshold 0 and half-pixel refinement.
// mvx[k], mvy[k] (k = i * cols + j for block row i, column j) hold the predicted vector on
// entry, which only chooses where the search starts, and the found vector minus that
// prediction on return. useMap 0 searches exhaustively, any other value by diamonds, 1 with
// the half-pixel estimate from the map, others with the eight-neighbour half-pixel search.
// Returns 1; 0, with nothing changed, for null pointers or negative counts or ranges. Throws
// errMotionAlloc (406) before any vector changes when the map cannot be allocated.
int motionSearchBlocks(int* mvx, int* mvy, const unsigned char* ref, const unsigned char* cur, int step, int x0, int y0,
                       int cols, int rows, int rangeX, int rangeY, int useMap);

// One block: refBlock is the block's co-located position in the reference. mv holds the
// prediction in half pixels on entry (its arithmetic half is the integer start, (0, 0) when
// outside the window) and the result on return, *sad its SAD. useMap nonzero runs the
// diamond search through `map`, zero the exhaustive scan in rows (the first minimum wins, the
// start before all). intOnly 1 skips the half-pixel step. A SAD at or below `threshold` ends
// the search where it is found, at that whole pixel.
void diamondSearch(const unsigned char* curBlock, const unsigned char* refBlock, int step, int xmin, int xmax, int ymin,
                   int ymax, int* sad, short mv[2], int useMap, int intOnly, int* map, int threshold);

// The stages alone. halfPelSearch refines the whole-pixel (x, y) whose SAD *sad holds by
// the eight half-pixel neighbours that stay inside the window; diamondSearchInt and
// fullSearch start at the whole-pixel (*x, *y), which must lie inside the window, and write
// the whole-pixel result and its SAD.
void halfPelSearch(const unsigned char* curBlock, const unsigned char* refBlock, int step, int xmin, int xmax, int ymin,
                   int ymax, int x, int y, int* sad, short mv[2], int threshold);
void diamondSearchInt(const unsigned char* curBlock, const unsigned char* refBlock, int step, int xmin, int xmax,
                      int ymin, int ymax, int* x, int* y, int* sad, int* map, int threshold);
void fullSearch(const unsigned char* curBlock, const unsigned char* refBlock, int step, int xmin, int xmax, int ymin,
                int ymax, int* x, int* y, int* sad, int threshold);
