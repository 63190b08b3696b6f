// The per-user hotkey file "config/hotkeys.txt": strict parsing, atomic saving.
// Main thread only. A file that breaks any rule is not used at all.
//
//   vellantro-hotkeys 1
//   bind 3 0070 0001        action 3 on key 0x70 (F1) with Ctrl
//
// Pad keys need version 2, which adds one line form; a file without pad keys is still
// written as version 1, byte for byte what earlier versions wrote and read:
//   vellantro-hotkeys 2
//   bind 3 0070 0001
//   pad 07 0071 0000        pad 7 (of 1..32) on key 0x71 (F2) alone
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "hotkey/hotkey_bindings.h"

namespace vellantro::hotkey {

enum class HotkeyStoreState : std::uint8_t {
    Clean = 0,        // loaded, or there was no file
    Corrupt = 1,      // the file broke a rule
    Unavailable = 2,  // could not be read, or the last save failed
};

inline constexpr std::string_view kHotkeyFileHeader = "vellantro-hotkeys 1";
inline constexpr std::string_view kHotkeyFileHeaderWithPads = "vellantro-hotkeys 2";
inline constexpr std::size_t kMaxHotkeyFileBytes = 1024;

class HotkeyStore {
  public:
    // Loads `path`. Never throws: every problem becomes a state.
    explicit HotkeyStore(std::filesystem::path path);

    // "hotkeys.txt" in "config" in the per-user data folder. Raises std::system_error
    // when the per-user folder cannot be found.
    static std::filesystem::path defaultPath();

    // False (out untouched) unless the state is Clean; otherwise copies the bindings.
    bool bindings(HotkeyBindings& out) const;

    // Writes the file atomically. True: the store holds `bindings` and is Clean.
    // False: the old file is intact and the state is Unavailable.
    bool save(const HotkeyBindings& bindings);

    HotkeyStoreState state() const { return state_; }
    const std::filesystem::path& path() const { return path_; }

    // The whole grammar: header line, then one 16-character line per binding ("pad"
    // lines only under the version 2 header), each line ended by LF, at most 1024
    // bytes. Every chord must pass assign's checks and each action may appear once.
    // False leaves `out` empty.
    static bool parse(std::string_view text, HotkeyBindings& out);

    // The file text for `bindings`, hex digits uppercase; version 1 unless a pad is bound.
    static std::string format(const HotkeyBindings& bindings);

  private:
    void load();

    std::filesystem::path path_;
    HotkeyBindings bindings_{};
    HotkeyStoreState state_ = HotkeyStoreState::Clean;
};

}  // namespace vellantro::hotkey
