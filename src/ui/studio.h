// The studio: the state behind the studio window's pages, its own locale catalog, and
// the settings file "studio.settings" (which also records the pads of the host's pad
// bank). Main thread only: construction, frame, the pages (free functions taking
// Studio&), saveSettings, reportResult, loadPad, destruction.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/locale_catalog.h"
#include "device/endpoint_info.h"
#include "dsp/voice_params.h"
#include "net/browser_phone_link.h"
#include "playback/pad_bank.h"
#include "playback/soundboard.h"
#include "ui/first_run.h"
#include "ui/import_dialog.h"
#include "ui/link_health.h"

namespace vellantro::core {
class Logger;
}
namespace vellantro::audio {
class AudioControlSink;
class MediaStage;
class ReceivePipeline;
}  // namespace vellantro::audio
namespace vellantro::dsp {
class VoiceChain;
}
namespace vellantro::net {
class StudioPairingPrompt;
class TrustStore;
class Transport;
}  // namespace vellantro::net
namespace vellantro::device {
class CableMaker;
class DeviceManager;
}  // namespace vellantro::device
namespace vellantro::hotkey {
class HotkeyBindings;
class HotkeyRouter;
class HotkeyStore;
}  // namespace vellantro::hotkey

namespace vellantro::ui {

// The host's long-lived components; none is owned and all outlive the studio.
struct StudioContext {
    audio::MediaStage& phoneStage;
    audio::MediaStage& micStage;
    dsp::VoiceChain& voiceChain;
    playback::Soundboard& soundboard;
    audio::AudioControlSink& controlSink;
    playback::PadBank& pads;
    net::Transport& transport;
    device::DeviceManager& deviceManager;
    hotkey::HotkeyBindings& hotkeyBindings;
    hotkey::HotkeyRouter& hotkeyRouter;
    hotkey::HotkeyStore& hotkeyStore;
    core::Logger& logger;
    // The phone's receive pipeline, for the link health and the extra-buffer setting;
    // null where there is none.
    audio::ReceivePipeline* receivePipeline = nullptr;
};

// Page numbers of Studio::page.
enum StudioPage : int {
    kPageMixer = 0,
    kPageEffects = 1,
    kPagePhone = 2,
    kPageConnection = 3,
    kPageSettings = 4,
    kPageDiagnostics = 5,
};

inline constexpr std::size_t kPadCount = playback::kPadCount;
inline constexpr std::size_t kFavouriteSlots = 3;
inline constexpr std::size_t kFavouriteLabelBytes = 48;

// Pad options as the soundboard holds them; a new import or a pad the soundboard does
// not know uses these defaults.
using PadOptions = playback::SoundSettings;

// A struct-like class: the pages read and write the fields directly.
class Studio {
  public:
    // `settingsPath` empty: "config/studio.settings" in the per-user data folder.
    // `runLanguage` is this run's language, whose texts `catalog` holds; it wins over
    // the saved one and is what saves store. Empty: the saved language is loaded (English
    // with a notice when its catalog fails). Reads the settings file and never writes
    // it.
    Studio(const StudioContext& context, const core::LocaleCatalog& catalog,
           std::filesystem::path localeFolder, std::filesystem::path settingsPath = {},
           std::string runLanguage = {});
    ~Studio();
    Studio(const Studio&) = delete;
    Studio& operator=(const Studio&) = delete;

    // Builds one frame of the whole interface, between StudioWindow::beginFrame and
    // present. May raise when the settings page cannot load a catalog.
    void frame();

    // Writes the settings file atomically; a file the start could not read completely is
    // first copied aside (keepBadSettingsCopy). On failure commandMessage = ui.save_failed
    // (ui.settings_too_large when the text would pass what the loader reads) and one
    // ERROR record, and the file on disk is left as it was. Returns whether the file
    // was written.
    bool saveSettings();
    // Success clears commandMessage; failure shows ui.command_failed and logs it.
    void reportResult(bool ok);
    // Loads `path` into pad `pad` (0..31) of the pad bank under `id` (0: a new
    // identifier, interactive import), named `name` (empty: the file's name). Does
    // nothing when the pad is taken. The import's result line becomes commandMessage.
    // Returns whether the pad now holds an identifier.
    bool loadPad(int pad, const std::filesystem::path& path, PadOptions options, std::uint32_t id,
                 std::string_view name = {}, std::int32_t colour = playback::kNoPadColour);
    // Shows page `index`: restarts the fade when animations are on, else shows it whole.
    void selectPage(int index);
    // An animation is running, so frames are wanted at the full rate.
    bool animating() const { return pageFade < 1.0f; }
    // Replaces the catalog with `code`'s ("en" or "tr") from the locale folder and makes
    // it the language. A catalog that fails to load changes nothing but the notice
    // (ui.language_failed, logged) and returns false.
    bool switchLanguage(const std::string& code);
    // Adds a line to the message line below the navigation (empty: nothing).
    void showNotice(const std::string& notice);
    // Where the Linux pairing question is posted; null where a system dialog asks.
    void setPairingPrompt(net::StudioPairingPrompt* prompt) { pairingPrompt = prompt; }
    // The trust store behind the Known phones list (not owned). A trust file that was
    // moved aside at start-up, or a store that cannot be used, is said once, in the
    // message line and the log.
    void setTrustStore(net::TrustStore* store);
    // The platform's cable maker (not owned); null where cables come from a driver.
    void setCableMaker(device::CableMaker* maker) { cableMaker = maker; }
    // The browser phone server (not owned); null where the build has none.
    void setBrowserPhone(net::BrowserPhoneLink* link) { browserPhone = link; }

    // The options the soundboard currently holds for pad `pad`'s sound (defaults when
    // none).
    PadOptions padOptions(int pad) const;
    // Text of `key` in the current catalog.
    const std::string& text(core::MessageKey key) const { return catalog.text(key); }

    StudioContext context;
    core::LocaleCatalog catalog;
    std::filesystem::path localeFolder;
    std::filesystem::path settingsPath;
    dsp::VoiceParams voiceParams;
    bool paramsDirty = false;
    // The parameters came from the settings file: posting them is no reason to save.
    bool paramsFromFile = false;
    bool lightTheme = true;
    std::string language = "en";
    // The caller settled this run's language (the command line's, or the saved one it
    // read first), so the settings file's language is not loaded again.
    bool languageChosen = false;
    // The settings file was not read completely: a copy is kept before the next save.
    bool settingsCopyDue = false;
    std::size_t settingsBadLine = 0;  // 1-based: the first line that was left out
    std::string commandMessage;
    std::array<float, 3> accent{16.0f / 255.0f, 185.0f / 255.0f, 129.0f / 255.0f};
    int page = kPageMixer;
    float pageFade = 1.0f;
    bool animations = true;
    int selectedPad = 0;
    // The pad whose "replace" opened the import dialog, or -1.
    int replacingPad = -1;
    // The pad menu's name field.
    std::array<char, playback::kMaxPadNameBytes + 1> renameBuffer{};
    // Where each pad was drawn in the last frame (min x, min y, max x, max y), for drops.
    std::array<std::array<float, 4>, kPadCount> padRects{};
    // The chord each pad's hotkey shows on the pad ("F5", "Ctrl+1"), empty without one.
    std::array<std::string, kPadCount> padHotkeys;
    // The action whose binding field is capturing the next chord, or 0.
    std::uint8_t capturingAction = 0;
    float inputPeakHoldDb = -90.0f;
    playback::PadBank& pads;
    LinkHealth linkHealth;
    std::array<int, kFavouriteSlots> favouritePads{-1, -1, -1};
    std::array<std::array<char, kFavouriteLabelBytes + 1>, kFavouriteSlots> favouriteLabels{};
    FirstRunSteps firstRun;
    bool firstRunPending = false;
    net::StudioPairingPrompt* pairingPrompt = nullptr;
    std::uint64_t loggedPairingQuestion = 0;  // the last question said in the log as shown
    net::TrustStore* trustStore = nullptr;
    // An output that is not a virtual cable, chosen as the cable and awaiting the
    // user's confirmation.
    std::optional<device::CableCandidate> pendingOutput;
    device::CableMaker* cableMaker = nullptr;
    net::BrowserPhoneLink* browserPhone = nullptr;
    // The browser phone server's switch and port, as the settings file keeps them.
    bool browserPhoneEnabled = true;
    std::uint16_t browserPhonePort = net::kDefaultBrowserPhonePort;
    // The render endpoint id of the cable last bound without a click (tried once).
    std::u16string autoBoundCable;
    // The platform's file dialog for pad imports (replaceable, e.g. by tests).
    std::unique_ptr<ImportDialog> importDialog = makeImportDialog();

  private:
    void loadSettings();
    void markSettingsIncomplete(std::size_t lineNumber);
    void applyDeviceChoices(bool pcMicrophone, bool monitoring, float monitorVolume,
                            const std::string& endpointId, const std::string& microphoneId);
};

}  // namespace vellantro::ui
