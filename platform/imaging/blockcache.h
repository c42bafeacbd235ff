// The allocator's cache of large blocks: allocImage and allocBytes blocks of 1 MB and more
// that are freed are kept for a later request that they hold, within a quarter past the most
// that was ever in use at once.
#pragma once

namespace imaging {

// Releases the kept blocks and lowers the bound on what may be kept to what is in use now: a
// caller whose next stage works on blocks of other sizes calls it between the stages, so that
// the earlier stage's blocks do not add to the later stage's peak.
void releaseKeptBlocks();

}  // namespace imaging
