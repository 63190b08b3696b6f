// Sink, source, card and server queries folded into endpoint records.
#include "device/linux/pulse_listing.h"

#include <map>
#include <optional>

#include "platform/utf8.h"

namespace vellantro::device {
namespace {

// Turns four server queries into one list of endpoints. The callbacks copy what they need into
// Collected, because libpulse's structures are valid only during the callback; once the queries
// have ended, append() converts each device and leaves out those without a usable name. The work
// is split this way because a parent id can depend on a card or sink from another query's answer.
struct RawDevice {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    std::uint32_t card = PA_INVALID_INDEX;
    std::uint32_t monitorOfSink = PA_INVALID_INDEX;
    bool usable = true;
};

struct Collected {
    std::vector<RawDevice> sinks;
    std::vector<RawDevice> sources;
    std::map<std::uint32_t, std::string> cards;
    std::string defaultSink;
    std::string defaultSource;
};

std::string text(const char* s) {
    // libpulse leaves optional strings null, and building a std::string from null is undefined.
    return s != nullptr ? s : "";
}

void onSink(pa_context*, const pa_sink_info* info, int eol, void* user) {
    // List callbacks run once for each entry with eol 0, then once with a nonzero eol and no
    // entry, for the end of the list or an error.
    if (eol == 0 && info != nullptr) {
        static_cast<Collected*>(user)->sinks.push_back(
            RawDevice{info->index, text(info->name), text(info->description), info->card,
                      PA_INVALID_INDEX, pulsePortUsable(info->active_port)});
    }
}

void onSource(pa_context*, const pa_source_info* info, int eol, void* user) {
    if (eol == 0 && info != nullptr) {
        static_cast<Collected*>(user)->sources.push_back(
            RawDevice{info->index, text(info->name), text(info->description), info->card,
                      info->monitor_of_sink, pulsePortUsable(info->active_port)});
    }
}

void onCard(pa_context*, const pa_card_info* info, int eol, void* user) {
    if (eol == 0 && info != nullptr) {
        static_cast<Collected*>(user)->cards[info->index] = text(info->name);
    }
}

void onServer(pa_context*, const pa_server_info* info, void* user) {
    if (info != nullptr) {
        auto* collected = static_cast<Collected*>(user);
        collected->defaultSink = text(info->default_sink_name);
        collected->defaultSource = text(info->default_source_name);
    }
}

// "card:<name>" for a device of a known card.
std::optional<std::string> cardParent(const Collected& c, const RawDevice& device) {
    // A card number that the card query did not return is treated like no card, so the caller
    // falls back to a parent of its own.
    const auto card = c.cards.find(device.card);
    if (device.card == PA_INVALID_INDEX || card == c.cards.end()) {
        return std::nullopt;
    }
    return "card:" + card->second;
}

std::string sinkParent(const Collected& c, const RawDevice& sink) {
    return cardParent(c, sink).value_or("sink:" + sink.name);
}

// Chooses a parent that groups a source with the hardware or sink it belongs to: its card first,
// then the parent of the sink it monitors, then itself. For example, a monitor without a card
// whose monitorOfSink is 5 gets "sink:cable" when sink 5 is called cable and has no card either.
std::string sourceParent(const Collected& c, const RawDevice& source) {
    if (std::optional<std::string> card = cardParent(c, source)) {
        return *card;
    }
    if (source.monitorOfSink != PA_INVALID_INDEX) {
        for (const RawDevice& sink : c.sinks) {
            if (sink.index == source.monitorOfSink) {
                return sinkParent(c, sink);
            }
        }
    }
    return "source:" + source.name;
}

void append(PulseListing& listing, const RawDevice& raw, EndpointFlow flow, std::string parentId,
            const std::string& defaultName) {
    // The name is what a stream later connects by, so a device whose name cannot become an id is
    // left out. A bad description only costs the display name, which becomes empty.
    std::optional<std::u16string> id = pulseEndpointId(raw.name);
    if (!id) {
        return;
    }
    PulseEndpoint entry;
    entry.index = raw.index;
    entry.info.flow = flow;
    entry.info.id = std::move(*id);
    entry.info.name = platform::isValidUtf8(raw.description) ? raw.description : std::string();
    entry.info.parentId = std::move(parentId);
    // The check for an empty default keeps an unanswered server query from marking a device as
    // default.
    entry.info.isDefault = !defaultName.empty() && raw.name == defaultName;
    entry.info.active = raw.usable;
    // Sinks are recorded with PA_INVALID_INDEX here, so only a source that monitors a sink is
    // marked as loopback.
    entry.info.loopback = raw.monitorOfSink != PA_INVALID_INDEX;
    listing.endpoints.push_back(std::move(entry));
}

}  // namespace

std::optional<std::u16string> pulseEndpointId(const std::string& name) {
    if (name.empty() || !platform::isValidUtf8(name)) {
        return std::nullopt;
    }
    return platform::utf8ToUtf16(name);
}

// Replaces the listing's old content even on failure. A false result can still come with entries,
// since the queries that did succeed are converted as usual.
bool readPulseListing(PulseContext& context, PulseListing& listing) {
    listing = PulseListing{};
    if (!context.connected()) {
        return false;
    }
    Collected collected;
    bool ok = true;
    {
        PulseLock lock(context);
        pa_context* c = context.context();
        // The query stands to the left of && ok, so each one runs even after an earlier one
        // failed, and a single failure still makes the result false.
        ok = context.waitOperation(pa_context_get_card_info_list(c, onCard, &collected)) && ok;
        ok = context.waitOperation(pa_context_get_sink_info_list(c, onSink, &collected)) && ok;
        ok = context.waitOperation(pa_context_get_source_info_list(c, onSource, &collected)) && ok;
        ok = context.waitOperation(pa_context_get_server_info(c, onServer, &collected)) && ok;
    }
    // Works on the local copies after the lock is released; each wait has finished or cancelled
    // its operation, so no callback is still adding to them. Sinks come before sources in the
    // result.
    for (const RawDevice& sink : collected.sinks) {
        append(listing, sink, EndpointFlow::Render, sinkParent(collected, sink),
               collected.defaultSink);
    }
    for (const RawDevice& source : collected.sources) {
        append(listing, source, EndpointFlow::Capture, sourceParent(collected, source),
               collected.defaultSource);
    }
    listing.defaultSink = collected.defaultSink;
    listing.defaultSource = collected.defaultSource;
    return ok;
}

}  // namespace vellantro::device
