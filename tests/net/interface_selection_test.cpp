// Address classes, formatting and the interface ordering rule.
#include <gtest/gtest.h>

#include <string>

#include "net/interface_selection.h"

namespace vellantro::net {
namespace {

// Packs four octets with the first in the highest byte, so ip(192, 168, 1, 10) is 0xC0A8010A. The
// tests follow an address through the selection rules: its class, which decides whether it can be
// served, its dotted text, its place in the ordered list, and the bind address picked from such a
// list. The last test uses the real interfaces of the machine, so it checks just what must hold on
// any host.
constexpr std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

TEST(InterfaceSelection, ClassifiesAddressesInRuleOrder) {
    struct Row {
        std::uint32_t address;
        AddressClass expected;
    };
    const Row rows[] = {
        {ip(0, 0, 0, 0), AddressClass::Unspecified},
        {ip(255, 255, 255, 255), AddressClass::Broadcast},
        {ip(127, 0, 0, 1), AddressClass::Loopback},
        {ip(127, 255, 255, 254), AddressClass::Loopback},
        {ip(10, 0, 0, 5), AddressClass::Private},
        {ip(172, 15, 255, 255), AddressClass::Other},
        {ip(172, 16, 0, 1), AddressClass::Private},
        {ip(172, 31, 255, 255), AddressClass::Private},
        {ip(172, 32, 0, 0), AddressClass::Other},
        {ip(192, 168, 1, 10), AddressClass::Private},
        {ip(169, 254, 3, 4), AddressClass::LinkLocal},
        {ip(100, 63, 255, 255), AddressClass::Other},
        {ip(100, 64, 0, 0), AddressClass::Shared},
        {ip(100, 127, 255, 255), AddressClass::Shared},
        {ip(224, 0, 0, 251), AddressClass::Multicast},
        {ip(239, 255, 255, 255), AddressClass::Multicast},
        {ip(240, 0, 0, 1), AddressClass::Other},
        {ip(8, 8, 8, 8), AddressClass::Other},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(classify(row.address), row.expected) << std::hex << row.address;
        // Servable follows from the class alone, so shared addresses are turned down along with
        // public ones.
        const bool servable = row.expected == AddressClass::Loopback ||
                              row.expected == AddressClass::Private ||
                              row.expected == AddressClass::LinkLocal;
        EXPECT_EQ(isServable(row.address), servable) << std::hex << row.address;
    }
}

TEST(InterfaceSelection, FormatsDottedDecimalWithinCapacity) {
    char buffer[16] = "untouched";
    // The text has 12 characters and needs a 13th byte for the terminator. With 12 the call
    // returns 0 and leaves the buffer as it was, rather than cutting the address short.
    EXPECT_EQ(formatAddress(ip(192, 168, 1, 10), buffer, 12), 0u);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(formatAddress(ip(192, 168, 1, 10), buffer, 13), 12u);
    EXPECT_STREQ(buffer, "192.168.1.10");
    EXPECT_EQ(formatAddress(ip(0, 0, 0, 0), buffer, sizeof buffer), 7u);
    EXPECT_STREQ(buffer, "0.0.0.0");
    // The longest address: 15 characters and the terminator fill the 16 bytes exactly.
    EXPECT_EQ(formatAddress(ip(255, 255, 255, 255), buffer, sizeof buffer), 15u);
    EXPECT_STREQ(buffer, "255.255.255.255");
}

TEST(InterfaceSelection, OrdersPreferredAddressFirst) {
    struct Row {
        const char* name;
        std::vector<AdapterAddress> adapters;
        std::vector<std::uint32_t> expected;
    };
    const std::uint32_t lo = ip(127, 0, 0, 1);
    // An adapter is given as address, has a gateway, is up. The expected list starts with the
    // private address that has a gateway, or else the first private one; then comes loopback, then
    // the rest in adapter order. A gateway doesn't lift a link-local address above loopback, and
    // loopback is listed even if no adapter reports it.
    const Row rows[] = {
        {"gateway wins over earlier private",
         {{ip(169, 254, 1, 2), false, true},
          {ip(10, 0, 0, 5), false, true},
          {ip(192, 168, 1, 10), true, true}},
         {ip(192, 168, 1, 10), lo, ip(169, 254, 1, 2), ip(10, 0, 0, 5)}},
        {"first private without gateways",
         {{ip(10, 0, 0, 5), false, true}, {ip(192, 168, 1, 10), false, true}},
         {ip(10, 0, 0, 5), lo, ip(192, 168, 1, 10)}},
        {"link-local only", {{ip(169, 254, 1, 2), true, true}}, {lo, ip(169, 254, 1, 2)}},
        {"adapter down contributes nothing", {{ip(192, 168, 1, 10), true, false}}, {lo}},
        {"unservable and duplicate addresses dropped",
         {{ip(8, 8, 8, 8), true, true},
          {ip(100, 64, 0, 1), true, true},
          {lo, false, true},
          {ip(172, 16, 0, 2), false, true},
          {ip(172, 16, 0, 2), true, true}},
         {ip(172, 16, 0, 2), lo}},
        {"no adapters", {}, {lo}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(orderInterfaces(row.adapters), row.expected) << row.name;
    }
}

TEST(InterfaceSelection, BindsFirstPrivateAddressElseLoopback) {
    // A link-local address is never picked for binding here, even though it is servable, so the
    // choice falls back to loopback.
    EXPECT_EQ(chooseBindAddress({ip(127, 0, 0, 1), ip(169, 254, 1, 2)}), ip(127, 0, 0, 1));
    EXPECT_EQ(chooseBindAddress({ip(127, 0, 0, 1), ip(169, 254, 1, 2), ip(10, 1, 2, 3)}),
              ip(10, 1, 2, 3));
}

TEST(InterfaceSelection, MachineListStartsWithServableAddressesAndHoldsLoopback) {
    std::vector<std::uint32_t> list;
    listInterfaces(list);
    ASSERT_FALSE(list.empty());
    EXPECT_NE(std::find(list.begin(), list.end(), kLoopbackAddress), list.end());
    // Adapters differ from machine to machine, so each entry is held to the rule and not to a
    // value.
    for (std::uint32_t address : list) {
        EXPECT_TRUE(isServable(address));
    }
    std::uint32_t mask = 0;
    ASSERT_TRUE(findSubnetMask(kLoopbackAddress, mask));
    EXPECT_EQ(mask, 0xFF000000u);
}

}  // namespace
}  // namespace vellantro::net
