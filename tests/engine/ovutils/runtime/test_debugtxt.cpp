// Text dumps of planes and images and their readers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ovutils/runtime/debugtxt.h"

namespace {

// A test's files, in a folder of its own in the temporary folder that goes with the test, so
// that runs of the suite beside each other never share a file.
class DumpFolder {
 public:
  DumpFolder() {
    folder = (std::filesystem::temp_directory_path() / "lumeno_debugtxt_XXXXXX").string();
    if (!mkdtemp(folder.data())) ADD_FAILURE() << "cannot make " << folder;
  }
  ~DumpFolder() { std::filesystem::remove_all(folder); }
  DumpFolder(const DumpFolder&) = delete;
  DumpFolder& operator=(const DumpFolder&) = delete;
  std::string path(const std::string& name) const { return folder + "/" + name; }

 private:
  std::string folder;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

template <class T>
struct Plane : ImPlane<T> {
  Plane(int w, int h, int channels = 1) { allocPlane<T>(*this, w, h, channels); }
  ~Plane() { freePlane<T>(this); }
};

TEST(DebugTxtWrite, HeadersRowsAndClamping) {
  const DumpFolder files;
  const std::string p = files.path("dump");
  GIMG<float> a(2, 1);
  a.row(0)[0] = 1.5f;
  a.row(0)[1] = -2000.0f;
  GIMG<float>* list[] = {&a};
  ASSERT_EQ(writeTxt_32f(p.c_str(), list, 1), 1);
  EXPECT_EQ(slurp(p), "2 1 1\n1.500000e+00 -1.000000e+03 \n");
  ASSERT_EQ(writeTxt(p.c_str(), a), 1);  // the single-image writer does not clamp
  EXPECT_EQ(slurp(p), "2 1 1\n1.500000e+00 -2.000000e+03 \n");

  Plane<unsigned char> rgb(2, 2, 3);
  for (int y = 0; y < 2; ++y)
    for (int i = 0; i < 6; ++i) rgb.row(y)[i] = static_cast<unsigned char>(10 * y + i);
  ASSERT_EQ(writeTxt(p.c_str(), rgb, 3), 1);
  EXPECT_EQ(slurp(p), "2 2\n0 1 2 3 4 5 \n10 11 12 13 14 15 \n");

  Plane<Complex32f> c(1, 1);
  c.row(0)[0] = Complex32f(0.25f, -4.0f);
  ASSERT_EQ(writeTxt(p.c_str(), c), 1);
  EXPECT_EQ(slurp(p), "1 1\n2.500000e-01 -4.000000e+00 \n");

  IMG3<float> img(1, 2);
  img.shiftRoi(0, 1);  // the region of interest is the second row only
  img.roiRow(0)[0] = 5000.0f;
  img.roiRow(0)[1] = 0.5f;
  img.roiRow(0)[2] = -1.0f;
  ASSERT_EQ(writeTxt(p.c_str(), img), 1);
  EXPECT_EQ(slurp(p), "1 1 3\n1.000000e+03 5.000000e-01 -1.000000e+00 \n");

  const short raw[] = {-3, 7, 99, 4};
  ASSERT_EQ(writeTxt(p.c_str(), raw, 4, 1, 2), 1);  // step of two samples, first column only
  EXPECT_EQ(slurp(p), "1 2 1\n-3 \n99 \n");
  const unsigned char bytes[] = {1, 200};
  ASSERT_EQ(writeTxt(p.c_str(), bytes, 2), 1);
  EXPECT_EQ(slurp(p), "1 200 \n");
}

TEST(DebugTxtRead, PlaneReadersTakeTheFilesSize) {
  const DumpFolder files;
  const std::string p = files.path("dump");
  spit(p, "4 4\n");
  {
    std::ofstream out(p, std::ios::app);
    for (int i = 0; i < 16; ++i) out << i * 0.5 << (i % 4 == 3 ? "\n" : " ");
  }
  Plane<float> f(8, 8);
  testing::internal::CaptureStdout();
  ASSERT_EQ(readTxt_32f(p.c_str(), f), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: readTxt_32f: image size not match " + p + " 4 4\n");
  EXPECT_EQ(f.size, ImSize(4, 4));
  EXPECT_EQ(f.row(3)[2], 7.0f);

  spit(p, "2 1\n300 -1 7\n8 9 10\n");  // RGB values keep their low 8 bits
  Plane<unsigned char> rgb(2, 1, 3);
  ASSERT_EQ(readTxt_8u(p.c_str(), rgb, 3), 1);
  EXPECT_EQ(std::vector<unsigned char>(rgb.row(0), rgb.row(0) + 6), (std::vector<unsigned char>{44, 255, 7, 8, 9, 10}));

  // A file shorter than its header is refused and the plane keeps its size and values.
  spit(p, "2 2\n1 2 3\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(readTxt_32f(p.c_str(), f), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(f.size, ImSize(4, 4));
  EXPECT_EQ(f.row(3)[2], 7.0f);
}

TEST(DebugTxtRead, ContainerReaders) {
  const DumpFolder files;
  const std::string p = files.path("dump");
  spit(p, "3 3 1\n1 2 3\n4 5 6\n7 8 9\n");
  GIMG<unsigned char> g(4, 4);
  g.row(0)[0] = 42;
  testing::internal::CaptureStdout();
  EXPECT_EQ(readTxt_32f(p.c_str(), g), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: readTxt_32f: image size not match " + p + " 3 3 1\n");
  EXPECT_EQ(g.row(0)[0], 42);

  GIMG<unsigned char> g3(3, 3);
  ASSERT_EQ(readTxt_32f(p.c_str(), g3), 1);
  EXPECT_EQ(g3.row(2)[1], 8);

  // Tolerant float reader: a 5 x 5 file into a 3 x 3 image, and a 2 x 1 file into it.
  spit(p, "5 5 9\n1 2 3 4 5\n6 7 8 9 10\n11 12 13 14 15\n16 17 18 19 20\n21 22 23 24 25\n");
  GIMG<float> t(3, 3);
  ASSERT_EQ(readTxt_32f(p.c_str(), t), 1);
  EXPECT_EQ((std::vector<float>{t.row(0)[0], t.row(1)[2], t.row(2)[0], t.row(2)[2]}),
            (std::vector<float>{1, 8, 11, 13}));
  spit(p, "2 1 1\n-4 5\n");
  ASSERT_EQ(readTxt_32f(p.c_str(), t), 1);
  EXPECT_EQ((std::vector<float>{t.row(0)[0], t.row(0)[1], t.row(0)[2], t.row(2)[2]}),
            (std::vector<float>{-4, 5, 0, 0}));

  // Channel 2 of a three-image file, and a file that lacks the channel.
  spit(p, "2 1 3\n1 2 3 4 5 6\n");
  GIMG<float> k(2, 1);
  ASSERT_EQ(readTxt_32f(p.c_str(), k, 2), 1);
  EXPECT_EQ(k.row(0)[0], 2.0f);
  EXPECT_EQ(k.row(0)[1], 5.0f);
  testing::internal::CaptureStdout();
  EXPECT_EQ(readTxt_32f(p.c_str(), k, 4), 0);
  testing::internal::GetCapturedStdout();

  IMG3<unsigned char> rgb(1, 1);
  spit(p, "1 1 3\n9 8\n");  // one value short
  testing::internal::CaptureStdout();
  EXPECT_EQ(readTxt_32f(p.c_str(), rgb), 0);
  testing::internal::GetCapturedStdout();

  const std::string missing = files.path("no/such/file");
  testing::internal::CaptureStdout();
  EXPECT_EQ(readTxt_32f(missing.c_str(), t), 0);
  EXPECT_EQ(writeTxt(missing.c_str(), t), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Cannot open file for read: " + missing + "\nCannot open file for write: " + missing + "\n");
}

}  // namespace
