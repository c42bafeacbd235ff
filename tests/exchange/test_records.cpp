/*
 * Pins down the layout that both sides of the exchange rely on: the bytes in a pixel row, the
 * offsets of record fields and the place of the status byte.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "exchange/ipcparams.h"

TEST(ExchangeRecords, PixelRowBytesPadEightBitRowsToEvenLength) {
  // Five pixels of three bytes make 15 and are padded to 16; six make 18 and stay. Sixteen-bit
  // rows are even already. An unknown depth or a negative width gives -1.
  struct Case {
    int width, depth;
    long long rowBytes;
  } cases[] = {{5, kDepth8, 16},  {7, kDepth8, 22}, {6, kDepth8, 18}, {1, kDepth8, 4},
               {7, kDepth16, 42}, {0, kDepth8, 0},  {5, 3, -1},       {-1, kDepth8, -1}};
  for (const Case& c : cases) EXPECT_EQ(rgbRowBytes(c.width, c.depth), c.rowBytes) << c.width << " " << c.depth;
  // 50000 pixels wide in 16 bits does not fit an int32 product of 32-bit operands.
  EXPECT_EQ(rgbRowBytes(400000000, kDepth16), 2400000000LL);
}

TEST(ExchangeRecords, FieldsSitAtTheirByteOffsets) {
  IPCParams record{};
  record.param = kDefaultParams;
  record.param.hue = 0.05;
  record.width = 0x01020304;
  unsigned char bytes[sizeof record];
  std::memcpy(bytes, &record, sizeof record);
  double hue;
  // Copied out with memcpy, since a byte array carries no promise of alignment for a double.
  std::memcpy(&hue, bytes + 276 + 124, sizeof hue);
  EXPECT_EQ(hue, 0.05);
  double amount;
  std::memcpy(&amount, bytes + 276 + 140, sizeof amount);
  EXPECT_EQ(amount, 0.75);
  std::int32_t width;
  std::memcpy(&width, bytes + 260, sizeof width);
  EXPECT_EQ(width, 0x01020304);
}

TEST(ExchangeRecords, StatusByteRoundTrips) {
  IPCParams record{};
  storeResultStatus(record, kStatusNoResult);
  EXPECT_EQ(loadResultStatus(record), 255);
  storeResultStatus(record, kStatusFailed);
  EXPECT_EQ(loadResultStatus(record), 2);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(&record)[1], 2);
}
