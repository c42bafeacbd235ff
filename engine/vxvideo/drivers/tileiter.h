// Overlapping tiles of a frame for the serial video drivers: an iterator over tile positions
// whose inner rectangles (the tile less its margins) partition an area, and copies of a tile
// between four-sample frames and packed three-sample tile buffers.
#pragma once

// The fields in this order are the record the drivers share.
struct TileIter {
  int x;  // outer left edge of the current tile, may be negative
  int y;
  int marginX;
  int marginY;
  int innerWidth;  // inner size of the current tile
  int innerHeight;
  int tileNumber;  // 1 for the first tile
  int tileTotal;   // columns * rows + 1
  int columns;
  int rows;
  int column;
  int row;
  int areaX;
  int areaY;
  int fullInnerWidth;  // tile size less both margins
  int fullInnerHeight;
  int lastInnerWidth;  // inner size of the last column and row
  int lastInnerHeight;
};

// Fills the record with the first tile current and returns 1. Returns 0 with the record
// untouched when a tile has no inner part (tile size at most twice its margin) or the area is
// empty: such a grid has no tiles to step through.
int tileIterInit(TileIter* it, int tileWidth, int tileHeight, int marginX, int marginY, int areaX, int areaY,
                 int areaWidth, int areaHeight);
// Makes the next tile current (row by row, left to right) and returns 1; 0 when the last tile
// was current.
int tileIterNext(TileIter* it);

// ---- Tile copies ----------------------------------------------------------------------------
// Fetches (frame to packed tile) read a tileWidth x tileHeight tile whose outer corner lies at
// (tileX, tileY) of the frame; tile pixels outside the frame repeat the nearest frame pixel, on
// every side the tile overhangs. Stores (packed tile to frame) write the width x height region
// of the tile buffer from (tileX, tileY) into the frame at (x, y), unclipped: the caller keeps
// the region inside the frame. Steps count elements (bytes, or 16-bit samples). Three of the
// four samples of each frame pixel move: 0..2, or 1..3 for the `Hi` and 16-bit members; the
// fourth is neither read nor written. Fetches return 0 without writing for an empty frame,
// every other call returns 1.
int tileCopy4to3(unsigned char* tile, int tileStep, int tileWidth, int tileHeight, const unsigned char* frame,
                 int frameStep, int frameWidth, int frameHeight, int tileX, int tileY);
int tileCopy4to3Hi(unsigned char* tile, int tileStep, int tileWidth, int tileHeight, const unsigned char* frame,
                   int frameStep, int frameWidth, int frameHeight, int tileX, int tileY);
int tileCopy3to4(unsigned char* frame, int frameStep, int x, int y, int width, int height, const unsigned char* tile,
                 int tileStep, int tileX, int tileY);
int tileCopy3to4Hi(unsigned char* frame, int frameStep, int x, int y, int width, int height, const unsigned char* tile,
                   int tileStep, int tileX, int tileY);
int tileCopy4to3_16s(short* tile, int tileStep, int tileWidth, int tileHeight, const short* frame, int frameStep,
                     int frameWidth, int frameHeight, int tileX, int tileY);
// As tileCopy4to3_16s; a negative sample is stored as 32767.
int tileCopy4to3Mark_16s(short* tile, int tileStep, int tileWidth, int tileHeight, const short* frame, int frameStep,
                         int frameWidth, int frameHeight, int tileX, int tileY);
int tileCopy3to4_16s(short* frame, int frameStep, int x, int y, int width, int height, const short* tile, int tileStep,
                     int tileX, int tileY);
// As tileCopy3to4_16s; a negative sample is stored as 0.
int tileCopy3to4Clamp_16s(short* frame, int frameStep, int x, int y, int width, int height, const short* tile,
                          int tileStep, int tileX, int tileY);
