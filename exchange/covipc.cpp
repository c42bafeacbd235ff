#include "exchange/covipc.h"

#include <fcntl.h>

#include <atomic>
#include <boost/interprocess/exceptions.hpp>
#include <cerrno>
#include <limits>
#include <new>

namespace bip = boost::interprocess;

namespace {

// Exchange segments carry a user's pixels: only the owner may map them.
bip::permissions ownerOnly() {
  bip::permissions perm;
  perm.set_permissions(0600);
  return perm;
}

template <class T>
bool segmentBytes(unsigned long count, bip::offset_t& bytes) {
  using Max = std::numeric_limits<bip::offset_t>;
  if (count > static_cast<unsigned long>(Max::max()) / sizeof(T)) return false;
  bytes = static_cast<bip::offset_t>(count * sizeof(T));
  return true;
}

// Sizing a segment reserves nothing on tmpfs: a page that cannot be had would only show as
// SIGBUS in whichever process first writes to it. Taking every page now turns a full
// shared-memory folder into a refusal here.
bool reservePages(const bip::shared_memory_object& object, bip::offset_t bytes) {
  int error = 0;
  do {
    error = posix_fallocate(object.get_mapping_handle().handle, 0, bytes);
  } while (error == EINTR);
  return error == 0;
}

bool isOutOfSpace(const bip::interprocess_exception& e) {
  return e.get_error_code() == bip::out_of_space_error || e.get_native_error() == ENOMEM ||
         e.get_native_error() == ENOSPC || e.get_native_error() == EFBIG;
}

}  // namespace

template <class T>
COVIPC<T>::COVIPC(const char* name, unsigned long count)
    : name(name), infoName(std::string(name) + "Info"), count(count) {
  if (count != 0)
    createSharedMem();
  else
    openSharedMem();
}

template <class T>
COVIPC<T>::~COVIPC() {
  release();
  bip::shared_memory_object::remove(name);
  bip::shared_memory_object::remove(infoName.c_str());
}

template <class T>
void COVIPC<T>::release() noexcept {
  data = nullptr;
  info = nullptr;
  infoRegion_.reset();
  dataRegion_.reset();
  infoShm_.reset();
  dataShm_.reset();
}

template <class T>
int COVIPC<T>::createSharedMem() {
  if (infoShm_) return kChannelAlreadyOpen;
  bip::offset_t dataBytes = 0;
  if (!segmentBytes<T>(count, dataBytes)) return kChannelNoMemory;

  bip::shared_memory_object::remove(name);
  bip::shared_memory_object::remove(infoName.c_str());
  try {
    infoShm_.emplace(bip::create_only, infoName.c_str(), bip::read_write, ownerOnly());
    dataShm_.emplace(bip::create_only, name, bip::read_write, ownerOnly());
    try {
      infoShm_->truncate(sizeof(shmInfoStruct));
      dataShm_->truncate(dataBytes);
    } catch (const bip::interprocess_exception& e) {
      if (isOutOfSpace(e)) return kChannelNoMemory;
      throw;
    }
    if (!reservePages(*infoShm_, sizeof(shmInfoStruct)) || !reservePages(*dataShm_, dataBytes)) return kChannelNoMemory;
    infoRegion_.emplace(*infoShm_, bip::read_write);
    dataRegion_.emplace(*dataShm_, bip::read_write);
  } catch (const bip::interprocess_exception&) {
    // The constructor passes this on, so no destructor would remove what we made; a name
    // that another user holds cannot be removed and stays theirs.
    release();
    bip::shared_memory_object::remove(name);
    bip::shared_memory_object::remove(infoName.c_str());
    throw;
  }

  auto* record = new (infoRegion_->get_address()) shmInfoStruct;
  record->count = count;
  data = static_cast<T*>(dataRegion_->get_address());
  info = record;
  return 0;
}

template <class T>
int COVIPC<T>::openSharedMem() {
  if (infoShm_) return kChannelAlreadyOpen;
  try {
    infoShm_.emplace(bip::open_only, infoName.c_str(), bip::read_write);
    dataShm_.emplace(bip::open_only, name, bip::read_write);
    infoRegion_.emplace(*infoShm_, bip::read_write);
    dataRegion_.emplace(*dataShm_, bip::read_write);
  } catch (const bip::interprocess_exception&) {
    return kChannelOpenFailed;
  }
  // A mapping shorter than what it announces would let us read or write past its end.
  if (infoRegion_->get_size() < sizeof(shmInfoStruct)) return kChannelOpenFailed;
  auto* record = static_cast<shmInfoStruct*>(infoRegion_->get_address());
  const std::uint64_t announced = record->count;
  bip::offset_t dataBytes = 0;
  if (announced > std::numeric_limits<unsigned long>::max() ||
      !segmentBytes<T>(static_cast<unsigned long>(announced), dataBytes) ||
      dataRegion_->get_size() < static_cast<std::size_t>(dataBytes))
    return kChannelOpenFailed;

  count = static_cast<unsigned long>(announced);
  data = static_cast<T*>(dataRegion_->get_address());
  info = record;
  return 0;
}

template <class T>
bool COVIPC<T>::tryLock() {
  if (!info) return false;
  try {
    if (!info->mutex.try_lock()) return false;
  } catch (const bip::interprocess_exception&) {
    return false;
  }
  ++lockLevels_;
  return true;
}

template <class T>
int COVIPC<T>::unlock() {
  if (!info) return kChannelNoInfo;
  // Releasing a mutex this channel does not hold is undefined for the platform's mutex.
  if (lockLevels_ == 0) return kChannelNotHolder;
  try {
    info->mutex.unlock();
  } catch (const bip::interprocess_exception&) {
    return kChannelNotHolder;
  }
  --lockLevels_;
  return 0;
}

template <class T>
void COVIPC<T>::beat() {
  if (info) std::atomic_ref<std::uint64_t>(info->beats).fetch_add(1, std::memory_order_relaxed);
}

template <class T>
std::uint64_t COVIPC<T>::beats() const {
  return info ? std::atomic_ref<std::uint64_t>(info->beats).load(std::memory_order_relaxed) : 0;
}

template class COVIPC<IPCParams>;
template class COVIPC<unsigned char>;
