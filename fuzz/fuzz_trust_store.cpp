// Fuzzes the trust file grammar: any accepted file must hold valid, distinct, lowered
// identities and survive being written out and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "net/trust_store.h"

namespace net = vellantro::net;

// Parses the raw input as a trust file and aborts on a broken rule, which the fuzzer records as a
// crash. Accepted entries are checked one by one, then serialized and parsed again for comparison.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<net::TrustEntry> entries;
    if (!net::parseTrustFile(bytes, entries)) {
        // A refusal must not hand back the entries read before the bad one.
        if (!entries.empty()) {
            std::abort();
        }
        return 0;
    }
    std::set<std::string> seen;
    for (const net::TrustEntry& e : entries) {
        // Lowering an identity that is already lowered changes nothing, and insert reports false
        // for a duplicate.
        if (!net::isValidIdentity(e.identity) || net::lowerHexIdentity(e.identity) != e.identity ||
            !seen.insert(e.identity).second || entries.size() > net::kMaxTrustEntries) {
            std::abort();
        }
    }
    std::vector<net::TrustEntry> again;
    if (!net::parseTrustFile(net::serializeTrustFile(entries), again) ||
        again.size() != entries.size()) {
        std::abort();
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (again[i].identity != entries[i].identity || again[i].status != entries[i].status) {
            std::abort();
        }
    }
    return 0;
}
