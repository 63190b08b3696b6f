// Adapter listing on Windows with GetAdaptersAddresses (IPv4, gateways included, at most
// three calls with a growing buffer). Host thread.
// winsock2.h must come before iphlpapi.h (which pulls in windows.h).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <algorithm>
#include <vector>

#include "net/interface_selection.h"

namespace vellantro::net {

namespace {

// Asks Windows for its IPv4 adapters and answers two questions from the result: which addresses
// the machine has, and which subnet mask belongs to one of them. Both fetch a fresh list into a
// local buffer and walk its linked records, whose pointers lead into that buffer, so it must
// outlive the walk. Addresses are handled in host byte order.
constexpr ULONG kInitialBufferBytes = 15360;
constexpr int kMaxCalls = 3;

// The adapter list in `buffer`, or false after a failure or a third overflow.
bool fetchAdapters(std::vector<unsigned char>& buffer) {
    const ULONG flags = GAA_FLAG_INCLUDE_GATEWAYS | GAA_FLAG_SKIP_FRIENDLY_NAME |
                        GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_ANYCAST;
    ULONG size = kInitialBufferBytes;
    for (int call = 0; call < kMaxCalls; ++call) {
        buffer.assign(size, 0);
        ULONG asked = size;
        const ULONG result =
            GetAdaptersAddresses(AF_INET, flags, nullptr,
                                 reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &asked);
        if (result == NO_ERROR) {
            return true;
        }
        if (result != ERROR_BUFFER_OVERFLOW) {
            return false;
        }
        // Grows by at least half even if the reported size is no larger: 15360, then at least
        // 23040, then at least 34560.
        size = std::max<ULONG>(asked, size + size / 2);
    }
    return false;
}

std::uint32_t addressOf(const SOCKET_ADDRESS& a) {
    return ntohl(reinterpret_cast<const sockaddr_in*>(a.lpSockaddr)->sin_addr.s_addr);
}

}  // namespace

bool listInterfaces(std::vector<std::uint32_t>& list) {
    // Set before the fetch, so a false result still leaves the caller with loopback.
    list.assign(1, kLoopbackAddress);
    std::vector<unsigned char> buffer;
    if (!fetchAdapters(buffer)) {
        return false;
    }
    std::vector<AdapterAddress> adapters;
    for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr;
         a = a->Next) {
        for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
            if (u->Address.lpSockaddr == nullptr || u->Address.lpSockaddr->sa_family != AF_INET) {
                continue;
            }
            AdapterAddress entry;
            entry.address = addressOf(u->Address);
            entry.up = a->OperStatus == IfOperStatusUp;
            entry.hasGateway = a->FirstGatewayAddress != nullptr;
            adapters.push_back(entry);
        }
    }
    list = orderInterfaces(adapters);
    return true;
}

bool findSubnetMask(std::uint32_t address, std::uint32_t& mask) {
    // Loopback is answered as a /8 without asking the system.
    if (classify(address) == AddressClass::Loopback) {
        mask = 0xFF000000;
        return true;
    }
    std::vector<unsigned char> buffer;
    if (!fetchAdapters(buffer)) {
        return false;
    }
    for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr;
         a = a->Next) {
        for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
            if (u->Address.lpSockaddr != nullptr && u->Address.lpSockaddr->sa_family == AF_INET &&
                addressOf(u->Address) == address) {
                const unsigned prefix = std::min<unsigned>(u->OnLinkPrefixLength, 32);
                // Prefix 24 shifts by 8 and gives 0xFFFFFF00. Zero is handled apart because
                // shifting a 32-bit value by 32 is undefined.
                mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
                return true;
            }
        }
    }
    // No adapter holds this address; mask is left untouched.
    return false;
}

}  // namespace vellantro::net
