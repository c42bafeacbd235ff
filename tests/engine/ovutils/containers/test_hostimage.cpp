// Host pixel formats: the type queries, and round trips through float with the exact
// scaling, offset, rounding and clamping of every colour and grey type.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ovutils/containers/hostimage.h"

namespace {

// Checks how host pixels of several types turn into floats and back, as planes, interleaved images
// and grey planes. HostImage supplies byte buffers with padded rows, and Planes bundles three
// float planes for the calls. The tests write known samples, run a reader or writer, and compare
// values or whole buffers. The type decides the sample width, the scale, where the colours sit in
// a pixel and which calls accept it.
TEST(HostTypes, Queries) {
  struct Row {
    // addrStep is the distance in bytes between neighbouring pixels, or 0 where pixelAddress
    // returns null. Types 7 and 8 report 0 bytes per pixel although they step by 1 and 2; types 5
    // and 6 report three channels although a pixel stores four samples.
    int type, bpp, bpc, channels, addrStep;
  };
  for (Row r : {Row{1, 3, 1, 3, 3}, Row{3, 6, 2, 3, 6}, Row{5, 4, 1, 3, 4}, Row{6, 8, 2, 3, 8}, Row{7, 0, 1, 1, 1},
                Row{8, 0, 2, 1, 2}, Row{2, 0, 1, 0, 0}, Row{4, 0, 1, 0, 0}}) {
    EXPECT_EQ(bytesPerPixel(r.type), r.bpp) << r.type;
    EXPECT_EQ(bytesPerChannel(r.type), r.bpc) << r.type;
    EXPECT_EQ(channelCount(r.type), r.channels) << r.type;
    unsigned char base[1];
    unsigned char* a = pixelAddress(r.type, base, 100, 5, 2);
    if (r.addrStep)
      EXPECT_EQ(a, base + 200 + 5 * r.addrStep) << r.type;
    else
      EXPECT_EQ(a, nullptr) << r.type;
  }
  EXPECT_EQ(roundUp16(32), 32);
  EXPECT_EQ(roundUp16(33), 48);
  EXPECT_EQ(roundUp16(0), 0);
}

// A host image of `type`, w x h pixels, with a little row padding.
struct HostImage {
  // stride must stay declared before bytes, which is sized from it, because members are
  // initialised in declaration order. The row padding exposes code that treats rows as packed.
  int type, w, h, stride;
  std::vector<unsigned char> bytes;
  HostImage(int t, int w_, int h_)
      : type(t),
        w(w_),
        h(h_),
        stride(w_ * (t == 7   ? 1
                     : t == 8 ? 2
                              : bytesPerPixel(t)) +
               6),
        bytes(stride * h_) {}
  int spp() const { return type == 5 || type == 6 ? 4 : type == 1 || type == 3 ? 3 : 1; }
  unsigned sample(int x, int y, int s) const {
    const unsigned char* p = &bytes[y * stride];
    if (bytesPerChannel(type) == 2) {
      unsigned short v;
      std::memcpy(&v, p + (x * spp() + s) * 2, 2);
      return v;
    }
    return p[x * spp() + s];
  }
  void set(int x, int y, int s, unsigned v) {
    unsigned char* p = &bytes[y * stride];
    if (bytesPerChannel(type) == 2) {
      const unsigned short u = static_cast<unsigned short>(v);
      std::memcpy(p + (x * spp() + s) * 2, &u, 2);
    } else {
      p[x * spp() + s] = static_cast<unsigned char>(v);
    }
  }
};

// p points at the object's own members, so a copy would still refer to the planes of the original.
struct Planes {
  GIMG<float> r, g, b;
  GIMG<float>* p[3];
  Planes(int w, int h) : r(w, h), g(w, h), b(w, h), p{&r, &g, &b} {}
};

TEST(HostToFloat, ReadersAddTheOffsetAndBlockReadersDoNot) {
  for (int type : {1, 3, 5, 6}) {
    const bool wide = bytesPerChannel(type) == 2;
    const float s = wide ? 1.0f / 32768 : 1.0f / 256;
    const unsigned top = wide ? 32768 : 255;
    HostImage img(type, 3, 2);
    // In the four-sample types the colours start at sample 1, and the readers pass over sample 0.
    const int first = img.spp() == 4 ? 1 : 0;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        img.set(x, y, first + 0, 0);
        img.set(x, y, first + 1, top);
        img.set(x, y, first + 2, (x + 7 * y) * 9);
      }
    Planes a(3, 2), b(3, 2);
    ASSERT_EQ(hostToPlanes(type, img.bytes.data(), img.stride, a.p), 1);
    ASSERT_EQ(hostBlockToImgs(type, img.bytes.data(), img.stride, 3, 2, 0, 0, b.p), 1);
    IMG3<float> i3(3, 2);
    ASSERT_EQ(hostToImg3(type, img.bytes.data(), img.stride, 0, 0, &i3), 1);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        EXPECT_FLOAT_EQ(a.r.row(y)[x], 0.49f * s);
        EXPECT_FLOAT_EQ(a.g.row(y)[x], (top + 0.49f) * s);
        EXPECT_FLOAT_EQ(a.b.row(y)[x], ((x + 7 * y) * 9 + 0.49f) * s);
        // Without the offset, dividing by a power of two is exact here, so plain equality works;
        // the values with 0.49 need a tolerance.
        EXPECT_EQ(b.r.row(y)[x], 0.0f);
        EXPECT_EQ(b.g.row(y)[x], top * s);
        EXPECT_FLOAT_EQ(i3.row(y)[x * 3 + 1], (top + 0.49f) * s);
        EXPECT_FLOAT_EQ(i3.row(y)[x * 3 + 2], a.b.row(y)[x]);
      }
  }
  Planes a(2, 2);
  unsigned char px[16] = {};
  EXPECT_EQ(hostToPlanes(7, px, 8, a.p), 0);
}

TEST(FloatToHost, RoundingSaturationAndThe32768Clamp) {
  // Halves round to even: 0.5 gives 0, while 1.5 and 2.5 both give 2. In 16 bits 1.5 x 32768 =
  // 49152 would fit the sample but is held at 32768.
  struct Case {
    int type;
    float value;
    unsigned want;
  };
  const Case cases[] = {
      {3, 1.0f, 32768}, {3, 1.5f, 32768}, {1, 1.5f, 255},     {1, 0.5f / 256, 0},   {1, 1.5f / 256, 2},
      {1, -0.2f, 0},    {6, 1.2f, 32768}, {5, 2.5f / 256, 2}, {3, 0.5f / 32768, 0}, {3, 1.5f / 32768, 2},
  };
  for (Case c : cases) {
    HostImage out(c.type, 2, 1);
    std::fill(out.bytes.begin(), out.bytes.end(), 0x5A);
    Planes p(2, 1);
    for (GIMG<float>* g : p.p) g->row(0)[0] = g->row(0)[1] = c.value;
    ASSERT_EQ(imgsToHost(p.p, c.type, out.bytes.data(), out.stride), 1);
    const int first = out.spp() == 4 ? 1 : 0;
    for (int x = 0; x < 2; ++x) {
      for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(out.sample(x, 0, first + ch), c.want) << c.type << " " << c.value;
      if (first) {
        EXPECT_EQ(out.sample(x, 0, 0), bytesPerChannel(c.type) == 2 ? 0x5A5Au : 0x5Au) << "sample 0 kept";
      }
    }
    // The scaled value stays unclamped, 49152 for 1.5 in 16 bits, so the planes no longer hold the
    // picture after the call.
    EXPECT_FLOAT_EQ(p.r.row(0)[0], c.value * (bytesPerChannel(c.type) == 2 ? 32768 : 256)) << "source scaled in place";

    IMG3<float> i3(2, 1);
    for (int i = 0; i < 6; ++i) i3.row(0)[i] = c.value;
    HostImage out3(c.type, 2, 1);
    std::fill(out3.bytes.begin(), out3.bytes.end(), 0x5A);
    ASSERT_EQ(img3ToHost(&i3, c.type, out3.bytes.data(), out3.stride), 1);
    EXPECT_EQ(out3.bytes, out.bytes) << c.type << " " << c.value;
  }
}

// The reader stores v + 0.49 levels and the writer rounds to the nearest; as 0.49 is below one
// half, v comes back.
TEST(HostRoundTrip, EveryColourTypeComesBackExactly) {
  for (int type : {1, 3, 5, 6}) {
    const unsigned top = bytesPerChannel(type) == 2 ? 32768 : 255;
    HostImage img(type, 7, 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 7; ++x)
        for (int s = 0; s < img.spp(); ++s) img.set(x, y, s, (x * 131 + y * 71 + s * 37) * 97 % (top + 1));
    Planes p(7, 3);
    ASSERT_EQ(hostToPlanes(type, img.bytes.data(), img.stride, p.p), 1);
    HostImage back(type, 7, 3);
    // Sample 0 and the padding are copied and the colours cleared below, so the buffers match only
    // if the writer restores the colours and leaves the rest alone.
    back.bytes = img.bytes;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 7; ++x)
        for (int s = img.spp() == 4 ? 1 : 0; s < img.spp(); ++s) back.set(x, y, s, 0);
    ASSERT_EQ(imgsToHost(p.p, type, back.bytes.data(), back.stride), 1);
    EXPECT_EQ(back.bytes, img.bytes) << "type " << type;
  }
}

TEST(HostBlock, MissingPartReplicatesTheEdge) {
  HostImage img(1, 20, 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      for (int c = 0; c < 3; ++c) img.set(x, y, c, (x * 7 + y * 11 + c) & 255);
  // The planes' size sets the block, and the 20 x 20 passed below limits the picture: sample (25,
  // 31) must equal pixel (19, 19).
  Planes p(32, 32);
  ASSERT_EQ(hostBlockToImgs(1, img.bytes.data(), img.stride, 20, 20, 0, 0, p.p), 1);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      EXPECT_EQ(p.g.row(y)[x], img.sample(std::min(x, 19), std::min(y, 19), 1) / 256.0f) << x << "," << y;
  EXPECT_EQ(p.b.row(31)[31], p.b.row(19)[19]);
}

TEST(Gray, ReadersWritersAndTheEightSixteenExchange) {
  HostImage g16(8, 4, 2);
  const unsigned vals[] = {0, 128, 192, 320, 32768, 40000, 1, 16384};
  for (int i = 0; i < 8; ++i) g16.set(i % 4, i / 4, 0, vals[i]);
  GIMG<float> plane(4, 2);
  ASSERT_EQ(grayToImg(8, g16.bytes.data(), g16.stride, &plane), 1);
  EXPECT_FLOAT_EQ(plane.row(0)[1], (128 + 0.49f) / 32768);
  GIMG<float> block(6, 3);
  ASSERT_EQ(grayBlockToImg(8, g16.bytes.data(), g16.stride, 4, 2, 0, 0, &block), 1);
  // The block is 6 x 3 over a 4 x 2 image, so sample (5, 2) repeats pixel (3, 1), the 16384, and
  // reads 0.5 without an offset.
  EXPECT_EQ(block.row(2)[5], 16384.0f / 32768);
  HostImage w(8, 4, 2);
  ASSERT_EQ(planesToGray(&plane, 8, w.bytes.data(), w.stride), 1);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(w.sample(i % 4, i / 4, 0), std::min(vals[i], 32768u)) << vals[i];
  EXPECT_EQ(planesToGray(&plane, 1, w.bytes.data(), w.stride), 0);

  HostImage g8(7, 4, 2);
  ASSERT_EQ(
      gray16To8(reinterpret_cast<unsigned short*>(g16.bytes.data()), g16.stride, 4, 2, g8.bytes.data(), g8.stride), 1);
  // These values fit v / 128 - 1, rounded half to even and held within 0 to 255: 192 gives 0.5 and
  // then 0, 320 gives 1.5 and then 2, and 16384 gives 127.
  const unsigned want8[] = {0, 0, 0, 2, 255, 255, 0, 127};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(g8.sample(i % 4, i / 4, 0), want8[i]) << vals[i];
  g8.set(0, 0, 0, 255);
  HostImage back(8, 4, 2);
  ASSERT_EQ(
      gray8To16(g8.bytes.data(), g8.stride, 4, 2, reinterpret_cast<unsigned short*>(back.bytes.data()), back.stride),
      1);
  // Both results fit (v + 1) x 128: 255 reaches full scale, but 0 becomes 128, so a 16-bit 0 does
  // not survive the exchange.
  EXPECT_EQ(back.sample(0, 0, 0), 32768u);
  EXPECT_EQ(back.sample(1, 0, 0), 128u);
}

TEST(HostRect, PlaneCacheIsReusedOrReplaced) {
  HostImage img(1, 10, 10);
  GIMG<float>* planes[3] = {nullptr, nullptr, nullptr};
  // Null slots are filled with new planes, which the caller owns and deletes at the end.
  EXPECT_EQ(hostRectToPlanes(1, img.bytes.data(), img.stride, 10, 10, 2, 2, 4, 4, planes), 3);
  GIMG<float>* first = planes[0];
  float* firstData = first->data;
  EXPECT_EQ(hostRectToPlanes(1, img.bytes.data(), img.stride, 10, 10, 1, 1, 4, 4, planes), 3);
  EXPECT_EQ(planes[0], first);
  EXPECT_EQ(planes[0]->data, firstData);
  // A new size changes the planes, so the pointers saved above are not used from here on.
  EXPECT_EQ(hostRectToPlanes(1, img.bytes.data(), img.stride, 10, 10, 0, 0, 5, 3, planes), 3);
  EXPECT_EQ(planes[1]->width, 5);
  EXPECT_EQ(planes[1]->height, 3);
  for (GIMG<float>* p : planes) delete p;
}

}  // namespace
