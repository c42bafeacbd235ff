// Direct joint bilateral filter of 8-bit planes (such as the three colour planes of an RGB
// image). Every output pixel is a weighted average of its neighbours in a square window of
// half-width 1 to 3; one weight per neighbour serves every value plane. The weight is the
// 8-bit product of a spatial Gaussian and a range weight looked up in a 256-entry byte table
// from the summed absolute differences of the guide planes; the pixel itself enters with a
// small caller-given weight. Weights are formed in 8-bit arithmetic, sums in float.
#pragma once

// Filters planes[0 .. channelCount - 1] (width x height, row step planeStep) in place over
// the area that leaves a border of `radius` pixels on every side, which is not written:
//   v = (255 c v0 + sum W v') / (255 c + sum W), rounded half to even,
// c = centreWeight, W = round(table[D] * b / 128) with D = min(255, sum over the guides of
// |g(x + dx, y + dy) - g(x, y)|), table[i] = trunc(255 exp(-3 (i / rangeSigma)^2)) and
// b = trunc(128 exp(-(dx^2 + dy^2) / (2 spatialSigma^2))). The value planes may be the guide
// planes: every plane is read before any is written, and the sums take the offsets in one
// fixed order, so the result does not depend on the thread count.
// 1 when filtered; 0 with nothing changed when radius lies outside 1..3, the area is smaller
// than 2 x 2, channelCount lies outside 1..4, guideCount is below 1, a plane pointer is null,
// or rangeSigma or centreWeight is not positive. Work images raise the containers' codes.
int CBLFRGB(int width, int height, unsigned char* const planes[], int planeStep, int channelCount,
            const unsigned char* const guides[], int guideStep, int guideCount, int radius, float rangeSigma,
            float spatialSigma, float centreWeight);
