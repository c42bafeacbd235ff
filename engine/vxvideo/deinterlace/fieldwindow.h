// Geometry of a margin-padded work plane cut out of a frame: which part of the window lies
// inside the frame and is copied, and how many margin rows and columns on each side are then
// filled by replicating the copied part's edges (replicatePlaneBorder).
#pragma once

#include "ovutils/containers/implane.h"

struct FieldWindow {
  int srcX = 0;     // first frame column copied
  int srcLine = 0;  // first frame line copied
  int left = 0;     // margins of the work plane, in its own columns and rows
  int right = 0;
  int top = 0;
  int bottom = 0;
  int columns = 0;  // copied size; a side of 0 or less copies nothing
  int rows = 0;
};

// A plane of `plane` size showing frame column x0 + j in column j and, in row r, frame line
// y0 + offset + lineStep * r (lineStep 2 for one field, 1 for whole frames) of a W x H frame.
// Above the frame, top = (-y0) / lineStep rows stay for the margin and the copy starts at
// line `offset`; the copy is cut at the frame's right edge and after its last line.
FieldWindow clipFieldWindow(int W, int H, int x0, int y0, int offset, int lineStep, ImSize plane);
