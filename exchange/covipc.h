// The shared-memory channel between the host plug-in and the editor: a named data segment of
// `count` elements of T and an info segment (the data name followed by "Info") holding the
// count and a process-shared recursive mutex that guards the data. The plug-in creates both
// segments, the editor opens them; either side removes both names when it destroys its
// channel (mappings the other side holds stay valid).
#pragma once

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <boost/interprocess/sync/interprocess_recursive_mutex.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "exchange/ipcparams.h"

// The whole content of an info segment. Its size is the platform's (the mutex is
// pthread's), not a fixed figure, so both sides must be built from this header.
struct shmInfoStruct {
  std::uint64_t count = 0;
  boost::interprocess::interprocess_recursive_mutex mutex;
  // Counted up by the opener while it runs, so that the creator can tell a working partner
  // from one that has stopped.
  std::uint64_t beats = 0;
};

// Result codes of the channel's operations.
inline constexpr int kChannelNoMemory = -1000;     // a segment could not be sized or its pages reserved
inline constexpr int kChannelNoInfo = -1001;       // unlock: no info segment is mapped
inline constexpr int kChannelNotHolder = -1002;    // unlock: this channel holds no level of the lock
inline constexpr int kChannelAlreadyOpen = -1003;  // the channel was opened or created before
inline constexpr int kChannelOpenFailed = -1004;   // a segment is missing, cannot be mapped, or is too small

template <class T>
class COVIPC {
 public:
  // A count above 0 creates the segments, 0 opens them. The result is dropped: a caller tests
  // `data`, which stays null when the channel is unusable. Creating may throw Boost's
  // interprocess_exception (a name that cannot be taken or mapped).
  COVIPC(const char* name, unsigned long count);
  ~COVIPC();
  COVIPC(const COVIPC&) = delete;
  COVIPC& operator=(const COVIPC&) = delete;

  // Removes stale objects of both names, then makes both anew (mode 0600, zero-filled, every
  // page reserved) and maps them. 0, kChannelNoMemory (the shared-memory space cannot hold
  // them) or kChannelAlreadyOpen; other failures throw.
  int createSharedMem();
  // Maps the objects another process created. 0, kChannelAlreadyOpen or kChannelOpenFailed.
  int openSharedMem();

  // True when the mutex was free or is already held by this thread (one more level).
  bool tryLock();
  // Releases one level that this channel took. 0, kChannelNoInfo or kChannelNotHolder; a
  // channel that holds no level leaves the mutex as it is, whoever holds it.
  int unlock();

  // The opener's sign of life, and the creator's reading of it; 0 without an info segment.
  void beat();
  std::uint64_t beats() const;

  const char* name;  // not copied: the caller's text outlives the channel
  std::string infoName;
  unsigned long count;
  T* data = nullptr;
  shmInfoStruct* info = nullptr;

 private:
  void release() noexcept;

  std::optional<boost::interprocess::shared_memory_object> infoShm_;
  std::optional<boost::interprocess::shared_memory_object> dataShm_;
  std::optional<boost::interprocess::mapped_region> infoRegion_;
  std::optional<boost::interprocess::mapped_region> dataRegion_;
  unsigned long lockLevels_ = 0;
};

extern template class COVIPC<IPCParams>;
extern template class COVIPC<unsigned char>;
