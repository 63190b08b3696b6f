// Address classes, the ordering rule and formatting (portable part of interface selection).
#include "net/interface_selection.h"

#include <algorithm>

namespace vellantro::net {

namespace {

// Sorts IPv4 addresses into classes by prefix, and builds on that the list of addresses to serve
// on and the one to bind. inRange is the base test, classify applies it range by range, and
// isServable narrows the classes to three. orderInterfaces filters adapters with isServable and
// moves the preferred address to the front, where chooseBindAddress meets it first if it is
// private.
bool inRange(std::uint32_t address, std::uint32_t network, int prefixBits) {
    const std::uint32_t mask = prefixBits == 0 ? 0 : ~std::uint32_t{0} << (32 - prefixBits);
    return (address & mask) == network;
}

bool isRfc1918(std::uint32_t address) {
    return inRange(address, 0x0A000000, 8) || inRange(address, 0xAC100000, 12) ||
           inRange(address, 0xC0A80000, 16);
}

}  // namespace

AddressClass classify(std::uint32_t address) {
    if (address == 0) {
        return AddressClass::Unspecified;
    }
    if (address == 0xFFFFFFFF) {
        return AddressClass::Broadcast;
    }
    if (inRange(address, 0x7F000000, 8)) {
        return AddressClass::Loopback;
    }
    if (isRfc1918(address)) {
        return AddressClass::Private;
    }
    if (inRange(address, 0xA9FE0000, 16)) {
        return AddressClass::LinkLocal;
    }
    if (inRange(address, 0x64400000, 10)) {
        return AddressClass::Shared;
    }
    if (inRange(address, 0xE0000000, 4)) {
        return AddressClass::Multicast;
    }
    return AddressClass::Other;
}

bool isServable(std::uint32_t address) {
    const AddressClass c = classify(address);
    return c == AddressClass::Loopback || c == AddressClass::Private ||
           c == AddressClass::LinkLocal;
}

std::size_t formatAddress(std::uint32_t address, char* buffer, std::size_t capacity) {
    char text[16];
    std::size_t length = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned octet = (address >> shift) & 0xFF;
        if (octet >= 100) {
            text[length++] = static_cast<char>('0' + octet / 100);
        }
        if (octet >= 10) {
            // The last % 10 drops the hundreds: 205 gives 20, then 0, so the inner zero is kept.
            text[length++] = static_cast<char>('0' + octet / 10 % 10);
        }
        text[length++] = static_cast<char>('0' + octet % 10);
        if (shift > 0) {
            text[length++] = '.';
        }
    }
    if (buffer == nullptr || capacity < length + 1) {
        return 0;
    }
    std::copy(text, text + length, buffer);
    buffer[length] = '\0';
    return length;
}

std::vector<std::uint32_t> orderInterfaces(const std::vector<AdapterAddress>& adapters) {
    std::vector<std::uint32_t> list{kLoopbackAddress};
    std::vector<AdapterAddress> candidates;
    for (const AdapterAddress& a : adapters) {
        if (!a.up || !isServable(a.address)) {
            continue;
        }
        if (std::find(list.begin(), list.end(), a.address) != list.end()) {
            continue;
        }
        list.push_back(a.address);
        candidates.push_back(a);
    }

    std::uint32_t preferred = kLoopbackAddress;
    bool havePrivate = false;
    for (const AdapterAddress& c : candidates) {
        if (!isRfc1918(c.address)) {
            continue;
        }
        if (c.hasGateway) {
            preferred = c.address;
            break;
        }
        if (!havePrivate) {
            preferred = c.address;
            havePrivate = true;
        }
    }

    // preferred is loopback or a candidate, both already in the list, so chosen is never end() and
    // chosen + 1 is valid.
    const auto chosen = std::find(list.begin(), list.end(), preferred);
    std::rotate(list.begin(), chosen, chosen + 1);
    return list;
}

std::uint32_t chooseBindAddress(const std::vector<std::uint32_t>& list) {
    for (std::uint32_t address : list) {
        // Link-local addresses are passed over here although they are servable, so a list without
        // a private address falls back to loopback.
        if (classify(address) == AddressClass::Private) {
            return address;
        }
    }
    return kLoopbackAddress;
}

}  // namespace vellantro::net
