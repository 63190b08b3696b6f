// IPv4 address classes, the list of addresses fit for serving phones (preferred LAN
// address first) and dotted-decimal formatting. Addresses are u32 in host byte order.
// Called from the host thread at start-up and from the studio; no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vellantro::net {

enum class AddressClass : std::uint8_t {
    Unspecified = 0,
    Loopback = 1,
    Private = 2,
    LinkLocal = 3,
    Shared = 4,
    Multicast = 5,
    Broadcast = 6,
    Other = 7,
};

inline constexpr std::uint32_t kLoopbackAddress = 0x7F000001;  // 127.0.0.1

AddressClass classify(std::uint32_t address);

// Loopback, private and link-local addresses may be served on.
bool isServable(std::uint32_t address);

// Writes dotted decimal and a NUL; returns the characters written without the NUL, or
// 0 (buffer untouched) when capacity is too small for them and the NUL.
std::size_t formatAddress(std::uint32_t address, char* buffer, std::size_t capacity);

// One IPv4 address of an adapter as the platform lists it.
struct AdapterAddress {
    std::uint32_t address = 0;
    bool hasGateway = false;  // the adapter has at least one gateway
    bool up = false;          // the adapter is operational
};

// The ordering rule, free of the platform: 127.0.0.1, then each servable address of an
// adapter that is up (first occurrence only), then the preferred private address
// (first with a gateway, else first private) rotated to the front.
std::vector<std::uint32_t> orderInterfaces(const std::vector<AdapterAddress>& adapters);

// Fills `list` from the machine's adapters with orderInterfaces. The list always holds
// at least 127.0.0.1. Returns false when the adapters could not be listed (the list is
// then just 127.0.0.1); callers may ignore it.
bool listInterfaces(std::vector<std::uint32_t>& list);

// True when `source` is on the same subnet as `address` under `mask`.
inline bool isOnSubnet(std::uint32_t source, std::uint32_t address, std::uint32_t mask) {
    return (source & mask) == (address & mask);
}

// The address the host binds: the first private address of the list, else 127.0.0.1.
std::uint32_t chooseBindAddress(const std::vector<std::uint32_t>& list);

// The network mask of the interface that owns `address` (255.0.0.0 for 127.0.0.0/8).
// False when no interface has that address.
bool findSubnetMask(std::uint32_t address, std::uint32_t& mask);

}  // namespace vellantro::net
