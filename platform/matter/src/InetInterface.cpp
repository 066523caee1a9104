// The interface iterators over lwIP's interface list, read under lwIP's
// core lock.
#include "inet/InetInterface.h"

#include <stdio.h>
#include <string.h>

#include "lwip/netif.h"
#include "lwip/tcpip.h"

namespace chip {
namespace Inet {

namespace {
// Walks lwIP's list of network interfaces, and the valid IPv6 addresses on them, holding lwIP's
// core lock for the length of a constructor or a step. Both iterators stand on their first entry
// once constructed, so a caller reads first and calls Next afterwards. A null current interface
// marks the end.
struct CoreLock {
  CoreLock() { LOCK_TCPIP_CORE(); }
  ~CoreLock() { UNLOCK_TCPIP_CORE(); }
};
}  // namespace

InterfaceIterator::InterfaceIterator() {
  CoreLock lock;
  mCurrent = netif_list;
}

bool InterfaceIterator::Next() {
  CoreLock lock;
  // At the end this does nothing, so further calls keep returning false.
  if (mCurrent != nullptr) mCurrent = mCurrent->next;
  return mCurrent != nullptr;
}

CHIP_ERROR InterfaceIterator::GetInterfaceName(char* buf, size_t len) const {
  if (mCurrent == nullptr) return CHIP_ERROR_INCORRECT_STATE;
  const int n =
      snprintf(buf, len, "%c%c%u", mCurrent->name[0], mCurrent->name[1], static_cast<unsigned>(mCurrent->num));
  // snprintf returns the length the whole name needs without its zero: "st1" gives 3 and needs a
  // buffer of at least 4.
  return n >= 0 && static_cast<size_t>(n) < len ? CHIP_NO_ERROR : CHIP_ERROR_BUFFER_TOO_SMALL;
}

CHIP_ERROR InterfaceIterator::GetHardwareAddress(uint8_t* buf, uint8_t& len, uint8_t maxLen) const {
  if (mCurrent == nullptr || buf == nullptr) return CHIP_ERROR_INVALID_ARGUMENT;
  // len is written only on success; a longer address is refused rather than cut.
  if (mCurrent->hwaddr_len > maxLen) return CHIP_ERROR_BUFFER_TOO_SMALL;
  memcpy(buf, mCurrent->hwaddr, mCurrent->hwaddr_len);
  len = mCurrent->hwaddr_len;
  return CHIP_NO_ERROR;
}

InterfaceAddressIterator::InterfaceAddressIterator() {
  CoreLock lock;
  mCurrent = netif_list;
  mAddressIndex = 0;
  // Advance steps before it tests, so address 0 of the first interface has to be tried here.
  if (mCurrent != nullptr && !Valid()) Advance();
}

// Reads through mCurrent, so callers check it for null first.
bool InterfaceAddressIterator::Valid() const {
  return mAddressIndex < LWIP_IPV6_NUM_ADDRESSES && ip6_addr_isvalid(netif_ip6_addr_state(mCurrent, mAddressIndex));
}

bool InterfaceAddressIterator::Next() {
  CoreLock lock;
  return Advance();
}

// To the next valid address; the caller holds the core lock.
bool InterfaceAddressIterator::Advance() {
  while (mCurrent != nullptr) {
    ++mAddressIndex;
    if (mAddressIndex >= LWIP_IPV6_NUM_ADDRESSES) {
      mCurrent = mCurrent->next;
      // The increment at the top of the loop turns this into 0, the first address of the next
      // interface.
      mAddressIndex = -1;
      continue;
    }
    if (Valid()) return true;
  }
  return false;
}

CHIP_ERROR InterfaceAddressIterator::GetAddress(IPAddress& address) const {
  if (mCurrent == nullptr) return CHIP_ERROR_INCORRECT_STATE;
  memcpy(address.Addr, netif_ip6_addr(mCurrent, mAddressIndex)->addr, sizeof address.Addr);
  return CHIP_NO_ERROR;
}

CHIP_ERROR InterfaceIterator::GetInterfaceType(InterfaceType&) const { return CHIP_ERROR_NOT_IMPLEMENTED; }

}  // namespace Inet
}  // namespace chip
