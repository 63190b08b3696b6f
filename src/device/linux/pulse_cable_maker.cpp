// The Linux cable maker: loads module-null-sink through the PulseAudio protocol (which
// PipeWire's pulse server speaks too) and keeps it across logins in the configuration
// of whichever server answered. Main thread; bounded waits on the server.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "device/cable_maker.h"
#include "device/linux/pulse_context.h"
#include "platform/atomic_file.h"
#include "platform/home_folder.h"

namespace vellantro::device {
namespace {

// Creates a virtual audio cable by having the sound server load a null sink, and can write the
// same load command into the user's server configuration. Both requests go through one
// PulseContext: make() looks for the sink and loads the module, while keepAcrossLogins() asks
// which server answered, picks the file through keepFile() and writes it. The argument string
// built here feeds the live load and both file formats, so they describe the same sink.
constexpr const char* kClientName = "Vellantro cable maker";
constexpr const char* kSystemDefaultPa = "/etc/pulse/default.pa";
// The module arguments; the description is quoted for the module argument parser, its
// value again for the property list parser.
const std::string kModuleArguments = std::string("sink_name=") + kMadeCableSinkName +
                                     " sink_properties=\"device.description='" +
                                     kMadeCableDescription + "'\"";

std::filesystem::path configFolder() {
    // Only an absolute XDG_CONFIG_HOME counts; the XDG base directory rules call for relative
    // values to be ignored. An empty result means that no home folder is known either, and callers
    // must check for it.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    const std::filesystem::path home = platform::homeFolder();
    return home.empty() ? std::filesystem::path() : home / ".config";
}

// What the server says it is; PipeWire's pulse server names itself so.
bool serverIsPipeWire(PulseContext& pulse) {
    bool pipewire = false;
    // The callback runs on the loop thread and writes through a pointer to this local. That works
    // because waitOperation() returns only once the operation has ended or been cancelled, so
    // nothing writes to it after the return. A query that brings no answer leaves the result
    // false, which selects the PulseAudio format.
    PulseLock lock(pulse);
    pa_operation* op = pa_context_get_server_info(
        pulse.context(),
        [](pa_context*, const pa_server_info* info, void* data) {
            if (info != nullptr && info->server_name != nullptr) {
                *static_cast<bool*>(data) =
                    std::string(info->server_name).find("PipeWire") != std::string::npos;
            }
        },
        &pipewire);
    pulse.waitOperation(op);
    return pipewire;
}

bool sinkExists(PulseContext& pulse, const char* name) {
    bool found = false;
    PulseLock lock(pulse);
    pa_operation* op = pa_context_get_sink_info_by_name(
        pulse.context(), name,
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
            // A sink query calls back once for the entry with eol 0 and once more with a nonzero
            // eol and no entry, so only the first kind counts as found.
            if (eol == 0 && info != nullptr) {
                *static_cast<bool*>(data) = true;
            }
        },
        &found);
    pulse.waitOperation(op);  // "no such entity" ends the operation without an entry
    return found;
}

std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PulseCableMaker final : public CableMaker {
  public:
    CableMakeResult make() override {
        if (!pulse_.connect(kClientName)) {
            return CableMakeResult::NoServer;
        }
        // Checked before loading, so that a repeated request does not put a second null sink
        // beside the first.
        if (sinkExists(pulse_, kMadeCableSinkName)) {
            return CableMakeResult::AlreadyThere;
        }
        std::uint32_t index = PA_INVALID_INDEX;
        bool sent = false;
        {
            PulseLock lock(pulse_);
            pa_operation* op = pa_context_load_module(
                pulse_.context(), "module-null-sink", kModuleArguments.c_str(),
                [](pa_context*, std::uint32_t loaded, void* data) {
                    *static_cast<std::uint32_t*>(data) = loaded;
                },
                &index);
            sent = pulse_.waitOperation(op);
        }
        // A finished operation only means that the server replied. When it refuses the module, the
        // reply carries PA_INVALID_INDEX, so both conditions are needed for Made.
        return sent && index != PA_INVALID_INDEX ? CableMakeResult::Made : CableMakeResult::Refused;
    }

    // Changes only the file and loads nothing now; make() is the call for the running server. The
    // server is asked first because keepFile() chooses its path from pipewire_.
    CableKeepResult keepAcrossLogins() override {
        if (!pulse_.connect(kClientName)) {
            return CableKeepResult::NoServer;
        }
        pipewire_ = serverIsPipeWire(pulse_);
        const std::filesystem::path file = keepFile();
        if (file.empty()) {
            return CableKeepResult::WriteFailed;
        }
        std::error_code error;
        const bool exists = std::filesystem::exists(file, error);
        std::string text = exists ? readWholeFile(file) : std::string();
        // Both formats write this pair ahead of the quoted description, so one search recognises
        // an earlier entry in either of them.
        if (text.find(std::string("sink_name=") + kMadeCableSinkName) != std::string::npos) {
            return CableKeepResult::AlreadyKept;
        }
        if (pipewire_) {
            // The fragment has a file of its own, so its whole content is replaced; default.pa
            // below is shared with the user's settings and is only added to.
            text = pipeWireFragment();
        } else {
            // A per-user default.pa replaces the system one: a new file includes it.
            if (!exists && std::filesystem::exists(kSystemDefaultPa, error)) {
                text = std::string(".include ") + kSystemDefaultPa + "\n";
            }
            // Without this, a file ending in an unterminated line would have the load-module
            // command glued onto that line, spoiling both.
            if (!text.empty() && text.back() != '\n') {
                text += '\n';
            }
            text += "load-module module-null-sink " + kModuleArguments + "\n";
        }
        std::filesystem::create_directories(file.parent_path(), error);
        return platform::writeFileAtomically(file, text) ? CableKeepResult::Kept
                                                         : CableKeepResult::WriteFailed;
    }

    std::filesystem::path keepFile() const override {
        const std::filesystem::path config = configFolder();
        if (config.empty()) {
            return {};
        }
        return pipewire_ ? config / "pipewire" / "pipewire-pulse.conf.d" / "vellantro-cable.conf"
                         : config / "pulse" / "default.pa";
    }

    std::string command() const override {
        // Quoted for the shell, so that pactl receives the arguments above unchanged.
        return std::string("pactl load-module module-null-sink sink_name=") + kMadeCableSinkName +
               " \"sink_properties=\\\"device.description='" + kMadeCableDescription + "'\\\"\"";
    }

  private:
    // Wraps the module arguments in a quoted string of the PipeWire configuration. Quotes and
    // backslashes inside are escaped, so sink_properties="device... is written as
    // sink_properties=\"device... and the server's parser restores the original before the module
    // sees it.
    static std::string pipeWireFragment() {
        std::string args = "module-null-sink " + kModuleArguments;
        std::string escaped;
        for (char c : args) {
            if (c == '"' || c == '\\') {
                escaped += '\\';
            }
            escaped += c;
        }
        return "# Written by Vellantro on request: the virtual audio cable at every login.\n"
               "pulse.cmd = [\n"
               "    { cmd = \"load-module\" args = \"" +
               escaped + "\" flags = [ ] }\n]\n";
    }

    PulseContext pulse_;
    // Set by keepAcrossLogins() and read by keepFile(), which cannot ask the server itself; while
    // it is false the path is that of default.pa.
    bool pipewire_ = false;
};

}  // namespace

std::unique_ptr<CableMaker> makePlatformCableMaker() {
    return std::make_unique<PulseCableMaker>();
}

}  // namespace vellantro::device
