// A small frame-graph builder for the frame class tests: source nodes that render a frame index
// of a moving scene and count their computations, window settings t - half .. t + half, and a
// node that owns its input list.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "videoscene.h"
#include "vxvideo/frames/Frame2X.h"

// Wanted frames t - half .. t + half; `answer` non-zero makes selectInputs fail with it.
struct WindowSettings : FrameSettings {
  int half = 3;
  int answer = 0;
  int calls = 0;
  int selectInputs(int t) override {
    ++calls;
    if (answer) return answer;
    count = 2 * half + 1;
    for (int i = 0; i < count; ++i) wanted[i] = t - half + i;
    return 0;
  }
};

// Frame t shows the scene moved by (mx, my) pixels a frame, Y (and Cb, Cr with three planes)
// scaled by `scale`. With lateRows 0 or 1 the frames are interlaced: the lines of that parity
// show the scene half a frame later, (mx / 2, my / 2) further on.
template <class T>
struct SourceNode : CFrameP<T> {
  const scene::Image* scene = nullptr;
  int mx = 1, my = 0, scale = 1, computes = 0, lateRows = -1;
  SourceNode(const scene::Image& s, int w, int h, int planeCount, int scale_) : scene(&s), scale(scale_) {
    this->planeCount = planeCount;
    for (int k = 0; k < planeCount; ++k) allocPlane(this->planes[k], w, h);
  }
  SourceNode(const SourceNode&) = delete;
  SourceNode& operator=(const SourceNode&) = delete;
  ~SourceNode() override {
    for (auto& p : this->planes) freePlane(&p);
  }
  int computeFrame() override {
    ++computes;
    const int t = this->frameIndex, w = this->planes[0].size.width, h = this->planes[0].size.height;
    for (int k = 0; k < this->planeCount && k < 3; ++k)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const bool late = y % 2 == lateRows;
          const int sx = std::clamp(40 + t * mx + (late ? mx / 2 : 0) + x, 0, scene->width() - 1);
          const int sy = std::clamp(40 + t * my + (late ? my / 2 : 0) + y, 0, scene->height() - 1);
          this->planes[k].row(y)[x] = static_cast<T>(scene->p[k].at(sx, sy) * scale);
        }
    return 0;
  }
};

// Keeps the input list of a node alive.
struct InputList {
  std::vector<Frame*> nodes;
  FrameInputList list;
  explicit InputList(std::vector<Frame*> n) : nodes(std::move(n)) {
    list.count = static_cast<int>(nodes.size());
    list.frames = nodes.data();
  }
};

// A node of type Node over `count` source nodes of w x h (window t - count/2 .. t + count/2),
// its three planes outW x outH filled with 7.
template <class Node, class T>
struct NodeGraph {
  scene::Image scene;
  std::vector<std::unique_ptr<SourceNode<T>>> sources;
  std::unique_ptr<InputList> in;
  WindowSettings settings;
  Node node;
  int W, H;
  NodeGraph(int count, int w, int h, int outW, int outH, unsigned seed)
      : scene(scene::textureSource(200, 200, seed)), W(w), H(h) {
    std::vector<Frame*> nodes;
    for (int i = 0; i < count; ++i) {
      sources.push_back(std::make_unique<SourceNode<T>>(scene, w, h, 3, sizeof(T) == 1 ? 1 : 128));
      nodes.push_back(sources.back().get());
    }
    in = std::make_unique<InputList>(nodes);
    settings.half = count / 2;
    node.inputs = &in->list;
    node.settings = &settings;
    node.planeCount = 3;
    for (int k = 0; k < 3; ++k) {
      allocPlane(node.planes[k], outW, outH);
      setPlane(T(7), node.planes[k]);
    }
  }
  NodeGraph(const NodeGraph&) = delete;
  NodeGraph& operator=(const NodeGraph&) = delete;
  ~NodeGraph() {
    for (auto& p : node.planes) freePlane(&p);
  }
  SourceNode<T>& input(int i) { return *static_cast<SourceNode<T>*>(in->list.frames[i]); }
  T at(int k, int x, int y) const { return node.planes[k].row(y)[x]; }
};
