// The studio's state: construction (settings, first-run, shortcuts), the settings file,
// pad loading and the common result handler. Main thread.
#include "ui/studio.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <system_error>

#include "audio/audio_control_sink.h"
#include "core/logger.h"
#include "device/cable_detection.h"
#include "device/device_manager.h"
#include "hotkey/hotkey_bindings.h"
#include "hotkey/hotkey_store.h"
#include "net/transport.h"
#include "net/trust_store.h"
#include "platform/atomic_file.h"
#include "platform/thread_name.h"
#include "platform/utf8.h"
#include "ui/phone_commands.h"
#include "ui/studio_settings.h"
#include "ui/system_animations.h"

namespace vellantro::ui {
namespace {

// Restores the studio's state at start-up, writes it back on a save, and turns the outcome of
// loads and commands into the message line. loadSettings and saveSettings mirror each other line
// by line and field by field, so a change to the layout has to be made in both, with older files
// told apart by the version or by where a line ends. Values are read into locals first and reach
// the studio, pad bank, transport or device manager only when their line was whole. A bad line
// merely marks the file; the next save makes the copy before it replaces anything.
constexpr std::int64_t kMaxIdentifier = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t kMaxPadColour = 0xFFFFFF;
static_assert(kMaxSettingsPadNameBytes == playback::kMaxPadNameBytes,
              "the settings file holds every name a pad keeps");

// Brings a colour channel into 0 to 1: 1.7 becomes 1 and -0.2 becomes 0. NaN has to be caught
// first, because both comparisons are false for it and it would pass through unchanged.
float sanitizeAccent(float value) {
    if (!std::isfinite(value)) {
        return 0.5f;
    }
    return value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
}

// Even loudness closes a pad line. Pads saved before it existed were balanced by ear
// with their volume alone, so they load with it off and sound as they did.
bool readNormalise(SettingsReader& in, bool& normalise) {
    // Reaching the end here counts as success, so a shorter pad line from an older file still
    // passes as whole.
    if (in.atEnd()) {
        normalise = false;
        return true;
    }
    return in.readBool(normalise);
}

// Text that cannot be converted gives an empty path instead of an exception, so one bad pad line
// does not end the start-up.
std::filesystem::path pathFromSavedText(const std::string& utf8) {
    try {
        return platform::pathFromUtf8(utf8);
    } catch (const std::system_error&) {
        return {};
    }
}

// The reverse direction, with the same rule: a path that cannot be expressed as UTF-8 becomes
// empty text and the caller carries on.
std::string savedTextOf(const std::filesystem::path& path) {
    try {
        return platform::pathToUtf8(path);
    } catch (const std::system_error&) {
        return {};
    }
}

// An id that cannot be converted becomes empty text. applyDeviceChoices looks for a cable only
// when the saved id is not empty, so such an id never matches by accident.
std::string endpointText(const std::u16string& id) {
    try {
        return platform::utf16ToUtf8(id);
    } catch (const std::system_error&) {
        return {};
    }
}

}  // namespace

// The order of the steps matters: the path and this run's language are settled before loadSettings
// uses them, and notices and pad hotkeys come after it. languageChosen is set in the initialiser
// list, before the body moves runLanguage away.
Studio::Studio(const StudioContext& context, const core::LocaleCatalog& catalog,
               std::filesystem::path localeFolder, std::filesystem::path settingsPath,
               std::string runLanguage)
    : context(context),
      catalog(catalog),
      localeFolder(std::move(localeFolder)),
      settingsPath(std::move(settingsPath)),
      languageChosen(!runLanguage.empty()),
      pads(context.pads) {
    if (this->settingsPath.empty()) {
        this->settingsPath = defaultSettingsPath();
    }
    if (languageChosen) {
        language = std::move(runLanguage);
    }
    firstRunPending = firstRunNeeded(firstRunMarkerPath());
    loadSettings();
    // The link settings live beside the settings file, which is why an empty settingsPath has to
    // be replaced by the default before this point.
    linkHealth.attach(context.receivePipeline, this->settingsPath.parent_path() / "link.settings");
    if (settingsCopyDue) {
        // Shown after loadSettings, because the loads and commands in there overwrite the message
        // line. The member catalog is named through this, since the parameter of the same name
        // still holds the texts from before a saved language was loaded.
        showNotice(this->catalog.format(core::MessageKey::ui_settings_incomplete,
                                        {{"line", std::to_string(settingsBadLine)},
                                         {"file", savedTextOf(this->settingsPath)}}));
        context.logger.write(
            core::LogLevel::Warning,
            "settings file not read completely; first bad line " + std::to_string(settingsBadLine));
    }
    if (firstRunPending) {
        page = kPageConnection;
    }
    animations = systemAnimationsEnabled();
    refreshPadHotkeys(*this);
}

// Both components belong to the host and outlive the studio, so they are stopped here and not
// destroyed.
Studio::~Studio() {
    context.transport.stop();
    context.deviceManager.stop();
}

// The new catalog is loaded completely before it is assigned. If loading throws, the old catalog
// is still in place and supplies the text of the failure notice, and the language stays as it was.
bool Studio::switchLanguage(const std::string& code) {
    try {
        catalog = core::LocaleCatalog::load(localeFolder, code);
    } catch (const std::exception& error) {
        const std::string notice = catalog.format(core::MessageKey::ui_language_failed,
                                                  {{"language", code}, {"reason", error.what()}});
        context.logger.write(core::LogLevel::Error, notice);
        showNotice(notice);
        return false;
    }
    language = code;
    return true;
}

void Studio::setTrustStore(net::TrustStore* store) {
    trustStore = store;
    if (store == nullptr) {
        return;
    }
    std::string notice;
    // A store that was set aside gets only this notice, even if it is not usable either; the state
    // is looked at only when there is no aside path.
    if (const std::filesystem::path aside = store->setAsidePath(); !aside.empty()) {
        notice = catalog.format(core::MessageKey::pairing_store_set_aside,
                                {{"path", platform::pathToUtf8(aside)}});
    } else if (store->state() != net::TrustState::Usable) {
        notice = catalog.format(core::MessageKey::pairing_store_unavailable,
                                {{"path", platform::pathToUtf8(store->path())}});
    }
    if (!notice.empty()) {
        context.logger.write(core::LogLevel::Warning, notice);
        showNotice(notice);
    }
}

// Appends where reportResult replaces: notices "A" and "B" give two lines, and a later
// reportResult(true) removes both.
void Studio::showNotice(const std::string& notice) {
    if (notice.empty()) {
        return;
    }
    commandMessage = commandMessage.empty() ? notice : commandMessage + "\n" + notice;
}

void Studio::reportResult(bool ok) {
    if (ok) {
        commandMessage.clear();
        return;
    }
    commandMessage = text(core::MessageKey::ui_command_failed);
    context.logger.write(core::LogLevel::Error, commandMessage);
}

// Only a negative pad means "no pad" here; other values go to the bank as an index.
PadOptions Studio::padOptions(int pad) const {
    return pad < 0 ? PadOptions{} : pads.options(static_cast<std::size_t>(pad));
}

// Runs from cheap refusals to the real load: a pad number out of range fails, and a taken pad
// returns true with its sound, options and message line untouched. Only after that does the bank
// import the file and register the pad.
bool Studio::loadPad(int pad, const std::filesystem::path& path, PadOptions options,
                     std::uint32_t id, std::string_view name, std::int32_t colour) {
    if (pad < 0 || pad >= static_cast<int>(kPadCount)) {
        return false;
    }
    const auto index = static_cast<std::size_t>(pad);
    if (pads.loaded(index)) {
        return true;
    }
    // The bank takes a signed 32-bit identifier. 2147483647 is the largest that fits; 2147483648
    // would turn negative in the cast below, so it is refused.
    if (id > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        reportResult(false);
        return false;
    }
    const playback::PadLoad load =
        pads.load(index, path, options, static_cast<std::int32_t>(id), name, colour);
    commandMessage = pads.library().resultLine(catalog, load.import);
    // A missing sound is final only for a new import, where id is 0. A pad with a saved identifier
    // goes on to the registration check, so it can keep its place and identifier while its file
    // cannot be loaded.
    if (load.import.sound == nullptr) {
        context.logger.write(core::LogLevel::Error, commandMessage);
        if (id == 0) {
            return false;
        }
    }
    // This replaces the import's result line with the general failure text.
    if (!load.registered) {
        reportResult(false);
        return false;
    }
    return true;
}

// Only the first call counts, so the notice names the first bad line; later ones change nothing.
void Studio::markSettingsIncomplete(std::size_t lineNumber) {
    if (!settingsCopyDue) {
        settingsCopyDue = true;
        settingsBadLine = lineNumber;
    }
}

// The file is read line by line: a line that does not parse is left out (and the file
// marked for a copy) while the lines after it are still read, as long as the layout
// stays known. Nothing here writes the file.
void Studio::loadSettings() {
    std::string bytes;
    const SettingsFileRead read = readSettingsFile(settingsPath, bytes);
    // No file is an ordinary first start: the defaults stay and no copy is due. An unreadable
    // file, below, is marked, so that a save does not replace it without a copy.
    if (read == SettingsFileRead::Missing) {
        return;
    }
    if (read == SettingsFileRead::Unreadable) {
        markSettingsIncomplete(1);
        return;
    }
    // The lines are views, so the bytes they were split from must stay alive and unchanged until
    // the last line is read.
    const std::vector<std::string_view> lines = splitSettingsLines(bytes);
    std::size_t at = 0;
    // Past the last line this gives a reader on empty text and leaves the counter alone, so a file
    // that ends early needs no separate check at each step.
    const auto nextLine = [&] { return SettingsReader(at < lines.size() ? lines[at++] : ""); };
    // Whether the line just read was whole; marks the file otherwise.
    const auto lineRead = [&](SettingsReader& in, bool ok) {
        // Fields left over at the end of a line count as damage too. The counter has already moved
        // past the line, so it is the line's 1-based number: after the first line it is 1.
        if (ok && in.atEnd()) {
            return true;
        }
        markSettingsIncomplete(at);
        return false;
    };

    SettingsReader header = nextLine();
    std::int64_t version = 0;
    // The header goes into locals, so a damaged one leaves theme, language and accent at their
    // defaults.
    bool light = lightTheme;
    std::string savedLanguage;
    std::array<float, 3> colour{};
    if (!lineRead(header, header.readInteger(version, 1, kSettingsVersion) &&
                              header.readBool(light) &&
                              header.readQuoted(savedLanguage, kMaxSettingsFileBytes) &&
                              header.readFloat(colour[0]) && header.readFloat(colour[1]) &&
                              header.readFloat(colour[2]))) {
        // An unknown version or a damaged first line: nothing else can be trusted.
        return;
    }
    lightTheme = light;
    for (std::size_t i = 0; i < accent.size(); ++i) {
        accent[i] = sanitizeAccent(colour[i]);
    }
    // A language settled by the caller wins, and the saved one is then ignored. Otherwise "tr"
    // selects Turkish and any other text English.
    if (!languageChosen) {
        const std::string code = savedLanguage == "tr" ? "tr" : "en";
        if (!switchLanguage(code)) {
            language = code;  // kept as the user's choice; English stands in
        }
    }

    // A working copy for the voice and gate lines. A failed read can leave it half filled, so each
    // line copies over only its own fields, and only when it was whole.
    dsp::VoiceParams p = voiceParams;
    SettingsReader voice = nextLine();
    // The line may end after four, six or seven fields. With four, suppression and automatic level
    // are off and the strength keeps its present value; a suppression switch without a strength
    // makes the line bad.
    bool voiceRead = voice.readNumber(p.gain) && voice.readNumber(p.duckAmount) &&
                     voice.readNumber(p.pitchSemitones) && voice.readNumber(p.formantSemitones);
    // Noise suppression closes the line; files written before it existed end at the
    // formant and load with it off.
    bool suppress = false;
    if (voiceRead && !voice.atEnd()) {
        voiceRead = voice.readBool(suppress) && voice.readNumber(p.noiseSuppressionStrength);
    }
    // The automatic level follows; files written before it existed load with it off.
    bool autoLevel = false;
    if (voiceRead && !voice.atEnd()) {
        voiceRead = voice.readBool(autoLevel);
    }
    if (lineRead(voice, voiceRead)) {
        voiceParams.gain = p.gain;
        voiceParams.duckAmount = p.duckAmount;
        voiceParams.pitchSemitones = p.pitchSemitones;
        voiceParams.formantSemitones = p.formantSemitones;
        voiceParams.noiseSuppressionOn = suppress ? 1 : 0;
        voiceParams.noiseSuppressionStrength =
            dsp::limitParam(p.noiseSuppressionStrength, dsp::kNoiseSuppressionStrengthLimits);
        voiceParams.autoLevelOn = autoLevel ? 1 : 0;
    }
    SettingsReader gate = nextLine();
    if (lineRead(gate, gate.readNumber(p.gateThresholdDb) && gate.readNumber(p.gateHysteresisDb) &&
                           gate.readNumber(p.gateAttackMs) && gate.readNumber(p.gateHoldMs) &&
                           gate.readNumber(p.gateReleaseMs))) {
        voiceParams.gateThresholdDb = p.gateThresholdDb;
        voiceParams.gateHysteresisDb = p.gateHysteresisDb;
        voiceParams.gateAttackMs = p.gateAttackMs;
        voiceParams.gateHoldMs = p.gateHoldMs;
        voiceParams.gateReleaseMs = p.gateReleaseMs;
    }
    // The file does not store how many bands there are: one line is read for each band in
    // voiceParams, so another number of bands would shift every line after them. Before version 3
    // a band line has no presence field, and the band keeps the value it had.
    for (dsp::EqBand& band : voiceParams.bands) {
        SettingsReader in = nextLine();
        dsp::EqBand read = band;
        bool present = read.present != 0;
        if (lineRead(in, in.readNumber(read.frequencyHz) && in.readNumber(read.gainDb) &&
                             in.readNumber(read.q) && (version < 3 || in.readBool(present)))) {
            read.present = present ? 1 : 0;
            band = read;
        }
    }
    // Set even if a voice, gate or band line was left out; those parameters keep their earlier
    // values.
    paramsDirty = true;
    paramsFromFile = true;

    SettingsReader count = nextLine();
    std::int64_t padCount = 0;
    if (!lineRead(count, count.readInteger(padCount, 0, static_cast<std::int64_t>(kPadCount)))) {
        return;  // without the count the lines that follow cannot be told apart
    }
    for (std::int64_t line = 1; line <= padCount; ++line) {
        SettingsReader in = nextLine();
        std::int64_t pad = 0;
        // Version 1 files hold no identifiers, so the pad's place in the list serves: the first
        // pad line gets 1, the second 2. Counting from 1 matters because loadPad takes 0 as a
        // request for a new identifier.
        std::int64_t id = line;
        std::string pathText;
        std::string name;
        std::int64_t colour = playback::kNoPadColour;
        PadOptions options;
        if (lineRead(in, in.readInteger(pad, 0, static_cast<std::int64_t>(kPadCount) - 1) &&
                             (version < 2 || in.readInteger(id, 0, kMaxIdentifier)) &&
                             in.readQuoted(pathText, kMaxSettingsPathBytes) &&
                             in.readFloat(options.gain) && in.readBool(options.loop) &&
                             in.readBool(options.ducks) &&
                             (version < 5 ||
                              (in.readQuoted(name, kMaxSettingsPadNameBytes) &&
                               in.readInteger(colour, playback::kNoPadColour, kMaxPadColour))) &&
                             readNormalise(in, options.normalise))) {
            // The result is not used here, so a pad that cannot be loaded does not keep the
            // following ones from loading.
            loadPad(static_cast<int>(pad), pathFromSavedText(pathText), options,
                    static_cast<std::uint32_t>(id), name, static_cast<std::int32_t>(colour));
        }
    }

    // Favourites come after the pads because a slot is sent to the transport by the identifier of
    // a loaded pad.
    for (std::uint32_t slot = 0; slot < kFavouriteSlots; ++slot) {
        SettingsReader in = nextLine();
        std::int64_t pad = -1;
        std::string label;
        if (!lineRead(in, in.readInteger(pad, -1, static_cast<std::int64_t>(kPadCount) - 1) &&
                              in.readQuoted(label, kFavouriteLabelBytes))) {
            continue;
        }
        // The studio's own slot and label change only once the transport has accepted the
        // favourite, so the two agree. The test for -1 comes first, since the cast would make it a
        // huge index.
        if (pad != -1 && pads.loaded(static_cast<std::size_t>(pad)) &&
            context.transport.setFavourite(slot, pads.id(static_cast<std::size_t>(pad)), label)) {
            favouritePads[slot] = static_cast<int>(pad);
            storeFavouriteLabel(*this, static_cast<int>(slot), label);
        }
    }

    // Starts from the current state so that everything but the actions goes back unchanged.
    net::ControlState state = context.transport.controlState();
    SettingsReader actions = nextLine();
    bool actionsRead = true;
    // After the first failed read the remaining codes become 0, but only in this local copy; the
    // line then counts as bad and replaceState is not called. The range 0 to 255 makes the
    // narrowing cast exact.
    for (std::uint8_t& action : state.actions) {
        std::int64_t code = 0;
        actionsRead = actionsRead && actions.readInteger(code, 0, 255);
        action = static_cast<std::uint8_t>(code);
    }
    if (lineRead(actions, actionsRead)) {
        reportResult(context.transport.replaceState(state));
    }

    if (version >= 4) {
        SettingsReader in = nextLine();
        bool pcMicrophone = false;
        bool monitoring = false;
        float monitorVolume = 0.0f;
        std::string endpointId;
        std::string microphoneId;
        // Covers the fields up to the cable's endpoint. The volume has to be finite and between 0
        // and 1, or the whole line is left out and no device choice is applied.
        const bool read =
            in.readBool(pcMicrophone) && in.readBool(monitoring) && in.readFloat(monitorVolume) &&
            in.readQuoted(endpointId, kMaxSettingsEndpointBytes) && std::isfinite(monitorVolume) &&
            monitorVolume >= 0.0f && monitorVolume <= 1.0f;
        // The recording device closes the line; files written before it existed end
        // at the cable's endpoint.
        if (read && !in.atEnd() && !in.readQuoted(microphoneId, kMaxSettingsEndpointBytes)) {
            microphoneId.clear();
        }
        if (lineRead(in, read)) {
            applyDeviceChoices(pcMicrophone, monitoring, monitorVolume, endpointId, microphoneId);
        }
    }
    // The second test lets a version 4 file that stops before this line keep the default switch
    // and port without being marked as damaged.
    if (version >= 4 && at < lines.size()) {
        // The browser phone server's switch and port; older files have no such line.
        SettingsReader in = nextLine();
        bool enabled = true;
        std::int64_t port = net::kDefaultBrowserPhonePort;
        // The lower bound rules out port 0, and the upper one makes the value fit the 16-bit
        // field.
        if (lineRead(in, in.readBool(enabled) && in.readInteger(port, 1, 65535))) {
            browserPhoneEnabled = enabled;
            browserPhonePort = static_cast<std::uint16_t>(port);
        }
    }
    while (at < lines.size()) {
        SettingsReader rest = nextLine();
        lineRead(rest, true);  // anything after the known lines would be lost on a save
    }
}

void Studio::applyDeviceChoices(bool pcMicrophone, bool monitoring, float monitorVolume,
                                const std::string& endpointId, const std::string& microphoneId) {
    device::DeviceManager& devices = context.deviceManager;
    // Before the source: a PC microphone starts on the remembered device.
    if (!microphoneId.empty() && platform::isValidUtf8(microphoneId)) {
        devices.setPreferredMicrophone(platform::utf8ToUtf16(microphoneId));
    }
    reportResult(devices.setInputSource(pcMicrophone ? device::InputSource::Pc
                                                     : device::InputSource::Phone));
    if (!endpointId.empty()) {
        // The cable is found again by its endpoint id among the devices present now. If none
        // matches, the loop ends without a switch and without a message.
        for (const device::CableCandidate& candidate : devices.listCandidates()) {
            if (endpointText(candidate.render.id) == endpointId) {
                reportResult(devices.switchTo(device::cableKeyOf(candidate)));
                break;
            }
        }
    }
    // The volume is set before monitoring is switched, so monitoring does not start at another
    // level.
    devices.setMonitorVolume(monitorVolume);
    reportResult(devices.setMonitoring(monitoring));
}

bool Studio::saveSettings() {
    // What the loader would refuse is not written: the file on disk stays as it was.
    std::uint64_t longestPath = 0;
    // Measured as UTF-8 bytes, the form in which the path is written, so "ü" counts as two.
    for (const std::size_t pad : pads.order()) {
        longestPath = std::max<std::uint64_t>(longestPath, savedTextOf(pads.path(pad)).size());
    }
    SettingsWriter out;
    // The whole text is built in memory in the order loadSettings reads it, and the current
    // version is written whatever version was loaded. Every later return before the write
    // therefore leaves the file on disk alone.
    out.integer(kSettingsVersion)
        .boolean(lightTheme)
        .quoted(language)
        .number(accent[0])
        .number(accent[1])
        .number(accent[2])
        .endLine();
    const dsp::VoiceParams& p = voiceParams;
    out.number(p.gain)
        .number(p.duckAmount)
        .number(p.pitchSemitones)
        .number(p.formantSemitones)
        .boolean(p.noiseSuppressionOn != 0)
        .number(p.noiseSuppressionStrength)
        .boolean(p.autoLevelOn != 0)
        .endLine();
    out.number(p.gateThresholdDb)
        .number(p.gateHysteresisDb)
        .number(p.gateAttackMs)
        .number(p.gateHoldMs)
        .number(p.gateReleaseMs)
        .endLine();
    for (const dsp::EqBand& band : p.bands) {
        out.number(band.frequencyHz)
            .number(band.gainDb)
            .number(band.q)
            .boolean(band.present != 0)
            .endLine();
    }
    // The loader needs this count to know where the pad lines end and the favourites begin.
    out.integer(static_cast<std::int64_t>(pads.order().size())).endLine();
    for (const std::size_t pad : pads.order()) {
        const PadOptions options = pads.options(pad);
        // The normalise switch has to stay the last field, because readNormalise takes the end of
        // the line to mean an older file.
        out.integer(static_cast<std::int64_t>(pad))
            .integer(pads.id(pad))
            .quoted(savedTextOf(pads.path(pad)))
            .number(options.gain)
            .boolean(options.loop)
            .boolean(options.ducks)
            .quoted(pads.name(pad))
            .integer(pads.colour(pad))
            .boolean(options.normalise)
            .endLine();
    }
    for (std::size_t slot = 0; slot < kFavouriteSlots; ++slot) {
        // An empty slot is written as -1, the value the loader skips; its line is still needed to
        // keep the following lines in place.
        out.integer(favouritePads[slot])
            .quoted(favouriteLabel(*this, static_cast<int>(slot)))
            .endLine();
    }
    // One line for all codes: actions 3, 1 and 2 become "3 1 2 ", with a space after the last one
    // as well.
    for (std::uint8_t action : context.transport.controlState().actions) {
        out.raw(std::to_string(action)).raw(" ");
    }
    out.endLine();
    const device::DeviceStatus status = context.deviceManager.status();
    const auto cable = context.deviceManager.boundCable();
    // Without a bound cable the endpoint is written as empty text, which applyDeviceChoices takes
    // as nothing to bind.
    out.boolean(status.inputSource == device::InputSource::Pc)
        .boolean(status.monitorRequested)
        .number(status.monitorVolume)
        .quoted(cable ? endpointText(cable->render.id) : std::string())
        .quoted(endpointText(context.deviceManager.preferredMicrophone()))
        .endLine();
    out.boolean(browserPhoneEnabled).integer(browserPhonePort).endLine();

    // Checked before the copy and the write, so a refusal has no effect on disk. A size exactly at
    // a limit still passes.
    if (out.text().size() > kMaxSettingsFileBytes || longestPath > kMaxSettingsPathBytes) {
        commandMessage = catalog.format(
            core::MessageKey::ui_settings_too_large,
            {{"bytes", std::to_string(std::max<std::uint64_t>(out.text().size(), longestPath))},
             {"limit",
              std::to_string(longestPath > kMaxSettingsPathBytes ? kMaxSettingsPathBytes
                                                                 : kMaxSettingsFileBytes)}});
        context.logger.write(core::LogLevel::Error, commandMessage);
        return false;
    }
    // The mark is cleared only after the copy exists. If copying fails the save stops, and the
    // next save tries again.
    if (settingsCopyDue) {
        // What the start could not read is kept before this save replaces it.
        const std::filesystem::path copy = keepBadSettingsCopy(settingsPath);
        if (copy.empty()) {
            commandMessage = text(core::MessageKey::ui_save_failed);
            context.logger.write(core::LogLevel::Error, commandMessage);
            return false;
        }
        settingsCopyDue = false;
        context.logger.write(core::LogLevel::Warning,
                             "settings file not read completely kept as " + savedTextOf(copy));
    }
    // The error is dropped because a folder that could not be made shows up as a failed write just
    // below, which is reported.
    std::error_code ignored;
    std::filesystem::create_directories(settingsPath.parent_path(), ignored);
    if (platform::writeFileAtomically(settingsPath, out.text())) {
        return true;
    }
    commandMessage = text(core::MessageKey::ui_save_failed);
    context.logger.write(core::LogLevel::Error, commandMessage);
    return false;
}

}  // namespace vellantro::ui
