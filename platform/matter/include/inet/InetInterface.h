// The network interfaces of the IP stack (lwIP's interface list) and their
// IPv6 addresses, as the stack walks them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPError.h"

struct netif;

namespace chip {
namespace Inet {

enum class InterfaceType : uint8_t { Unknown = 0, WiFi = 1, Ethernet = 2, Cellular = 3, Thread = 4 };

class InterfaceId {
 public:
  InterfaceId() = default;
  explicit InterfaceId(struct netif* n) : mNetif(n) {}
  bool operator==(const InterfaceId& o) const { return mNetif == o.mNetif; }
  bool IsPresent() const { return mNetif != nullptr; }
  struct netif* GetPlatformInterface() const {
    return mNetif;
  }

 private:
  struct netif* mNetif = nullptr;
};

struct IPAddress {
  uint8_t Addr[16] = {};
};

// Walks the interface list from its start.
class InterfaceIterator {
 public:
  InterfaceIterator();
  bool HasCurrent() const { return mCurrent != nullptr; }
  bool Next();
  InterfaceId GetInterfaceId() const { return InterfaceId(mCurrent); }
  // The interface's name ("WL0"), NUL-terminated.
  CHIP_ERROR GetInterfaceName(char* buf, size_t len) const;
  // lwIP does not say what kind of link an interface has: always
  // CHIP_ERROR_NOT_IMPLEMENTED.
  CHIP_ERROR GetInterfaceType(InterfaceType& type) const;
  CHIP_ERROR GetHardwareAddress(uint8_t* buf, uint8_t& len, uint8_t maxLen) const;

 private:
  struct netif* mCurrent = nullptr;
};

// Walks every valid IPv6 address of every interface.
class InterfaceAddressIterator {
 public:
  InterfaceAddressIterator();
  bool HasCurrent() const { return mCurrent != nullptr; }
  bool Next();
  CHIP_ERROR GetAddress(IPAddress& address) const;
  InterfaceId GetInterfaceId() const { return InterfaceId(mCurrent); }

 private:
  bool Valid() const;
  bool Advance();
  struct netif* mCurrent = nullptr;
  int mAddressIndex = 0;
};

}  // namespace Inet
}  // namespace chip
