/*
 * Compares two readings of the kernel's running CPU counters, one kept at construction and one
 * taken at each query, so querying again leaves the mark where it was.
 */
#include "stolen_time.h"

#include <fstream>
#include <sstream>
#include <string>

namespace vellantro::e2e {

StolenTime::StolenTime() : mark_(read()) {}

double StolenTime::shareSinceMark() const {
    const Reading now = read();
    const std::uint64_t total = now.total - mark_.total;
    return total == 0 ? 0.0
                      : static_cast<double>(now.steal - mark_.steal) / static_cast<double>(total);
}

// The first line of /proc/stat: "cpu user nice system idle iowait irq softirq steal ...".
StolenTime::Reading StolenTime::read() {
    std::ifstream stat("/proc/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    Reading r;
    std::uint64_t value = 0;
    // Stops at the eighth number, steal: the guest times after it are already part of user and
    // nice and would count twice.
    for (int index = 1; index <= 8 && (fields >> value); ++index) {
        r.total += value;
        if (index == 8) {
            r.steal = value;
        }
    }
    return r;
}

}  // namespace vellantro::e2e
