// Adapter listing on Linux: getifaddrs for the IPv4 addresses of interfaces that are up
// and running, /proc/net/route for which interfaces have a gateway. Host thread.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "net/interface_selection.h"

namespace vellantro::net {

namespace {

// Interfaces named in /proc/net/route by at least one route through a gateway.
std::set<std::string> interfacesWithGateway() {
    std::set<std::string> names;
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line);  // column titles
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags;
        // A line with fewer than four fields is skipped, so a blank or cut-off row adds nothing.
        if (!(fields >> name >> destination >> gateway >> flags)) {
            continue;
        }
        // The flags column is hexadecimal text, hence base 16: "0003" gives 3, which has the
        // RTF_GATEWAY bit (2) set. Text that is not a number makes stoul throw, and listInterfaces
        // catches that.
        const unsigned long flagBits = std::stoul(flags, nullptr, 16);
        if ((flagBits & RTF_GATEWAY) != 0 && gateway != "00000000") {
            names.insert(name);
        }
    }
    return names;
}

std::uint32_t addressOf(const sockaddr* a) {
    return ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr);
}

}  // namespace

bool listInterfaces(std::vector<std::uint32_t>& list) {
    // Set before anything can fail, so a false return still leaves the caller a list holding just
    // the loopback address.
    list.assign(1, kLoopbackAddress);
    ifaddrs* head = nullptr;
    if (getifaddrs(&head) != 0) {
        return false;
    }
    std::vector<AdapterAddress> adapters;
    // The list from getifaddrs has no owner that frees it, so an exception from the route parsing
    // or an allocation has to end here, where it is freed.
    try {
        const std::set<std::string> gateways = interfacesWithGateway();
        for (const ifaddrs* i = head; i != nullptr; i = i->ifa_next) {
            // An entry may carry no address at all, so the null test must come before the family
            // is read.
            if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) {
                continue;
            }
            AdapterAddress a;
            a.address = addressOf(i->ifa_addr);
            // Interfaces that are down are kept and merely marked; orderInterfaces gets them along
            // with the rest.
            a.up = (i->ifa_flags & IFF_UP) != 0 && (i->ifa_flags & IFF_RUNNING) != 0;
            a.hasGateway = gateways.count(i->ifa_name) != 0;
            adapters.push_back(a);
        }
    } catch (const std::exception&) {
        freeifaddrs(head);
        return false;
    }
    freeifaddrs(head);
    list = orderInterfaces(adapters);
    return true;
}

bool findSubnetMask(std::uint32_t address, std::uint32_t& mask) {
    if (classify(address) == AddressClass::Loopback) {
        mask = 0xFF000000;
        return true;
    }
    ifaddrs* head = nullptr;
    if (getifaddrs(&head) != 0) {
        return false;
    }
    bool found = false;
    // A match ends the loop through `found` instead of returning, so freeifaddrs runs on both
    // outcomes. Without a match `mask` keeps its old value.
    for (const ifaddrs* i = head; i != nullptr && !found; i = i->ifa_next) {
        if (i->ifa_addr != nullptr && i->ifa_netmask != nullptr &&
            i->ifa_addr->sa_family == AF_INET && addressOf(i->ifa_addr) == address) {
            mask = addressOf(i->ifa_netmask);
            found = true;
        }
    }
    freeifaddrs(head);
    return found;
}

}  // namespace vellantro::net
