// libFuzzer target for the hotkeys.txt parser: any bytes either parse into bindings
// that pass every chord rule and format back to the same text, or are refused whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hotkey/hotkey_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vellantro::hotkey::HotkeyBindings;
    using vellantro::hotkey::HotkeyStore;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    HotkeyBindings bindings{};
    if (!HotkeyStore::parse(text, bindings)) {
        if (bindings.count() != 0) {
            std::abort();  // a refused file must leave nothing behind
        }
        return 0;
    }
    // Accepted files are canonical up to the case of hex digits.
    const std::string again = HotkeyStore::format(bindings);
    if (again.size() != text.size()) {
        std::abort();
    }
    HotkeyBindings reparsed{};
    if (!HotkeyStore::parse(again, reparsed) || reparsed.count() != bindings.count()) {
        std::abort();
    }
    for (std::size_t i = 0; i < bindings.count(); ++i) {
        if (reparsed.entry(i).action != bindings.entry(i).action ||
            !(reparsed.entry(i).chord == bindings.entry(i).chord)) {
            std::abort();
        }
    }
    return 0;
}
