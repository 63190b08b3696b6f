// The Known phones list and its commands (main thread).
#include "ui/known_phones.h"

#include <ctime>
#include <vector>

#include "imgui.h"
#include "net/pairing_text.h"
#include "ui/studio.h"
#include "ui/widgets.h"

namespace vellantro::ui {

namespace {

// The first group of the identity (8 hex digits) tells phones without a label apart.
constexpr std::size_t kShortIdentityChars = 8;

}  // namespace

// The shortened form is for display: drawKnownPhones still passes the full identity to the trust
// store when a button is pressed.
std::string knownPhoneName(const net::KnownPhone& phone) {
    if (phone.label.empty()) {
        // substr stops at the end of the string, so an identity shorter than 8 characters is shown
        // whole and an empty one gives an empty name.
        return phone.identity.substr(0, kShortIdentityChars);
    }
    return net::displayPairingLabel(phone.label);
}

std::string lastSeenText(const core::LocaleCatalog& catalog, std::int64_t unixSeconds) {
    // Zero and negative times both count as never seen; without this check 0 would be formatted as
    // a date around the start of 1970.
    if (unixSeconds <= 0) {
        return catalog.text(core::MessageKey::pairing_never_seen);
    }
    const auto seconds = static_cast<std::time_t>(unixSeconds);
    // Main thread only, so the shared result of localtime is not raced.
    const std::tm* local = std::localtime(&seconds);
    // The format needs 17 bytes for a four-digit year ("2026-12-21 14:05" is 16 characters and the
    // terminator). When localtime cannot represent the time, or strftime returns 0, the buffer
    // holds no usable text, so the never-seen text is returned instead.
    char text[32] = {};
    if (local == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", local) == 0) {
        return catalog.text(core::MessageKey::pairing_never_seen);
    }
    return catalog.format(core::MessageKey::pairing_last_seen, {{"time", text}});
}

bool setPhoneTrust(Studio& studio, std::string_view identity, net::TrustStatus status) {
    // The null test comes first, so a missing store skips the call and still ends as false; that
    // failure is reported like a refused change.
    const bool ok = studio.trustStore != nullptr && studio.trustStore->set(identity, status);
    studio.reportResult(ok);
    return ok;
}

bool forgetPhone(Studio& studio, std::string_view identity) {
    const bool ok = studio.trustStore != nullptr && studio.trustStore->forget(identity);
    studio.reportResult(ok);
    return ok;
}

bool forgetBrowser(Studio& studio, const std::string& id) {
    // This goes through the browser server, not the trust store, so it works for a studio that has
    // no trust store.
    const bool ok = studio.browserPhone != nullptr && studio.browserPhone->forgetBrowser(id);
    studio.reportResult(ok);
    return ok;
}

namespace {

void drawBrowsers(Studio& studio, const std::vector<net::KnownBrowserPhone>& browsers) {
    for (const net::KnownBrowserPhone& browser : browsers) {
        // The Forget buttons share one label, and ImGui tells widgets apart by label and ID stack.
        // Pushing the browser's id keeps each button tied to its own row.
        ImGui::PushID(browser.id.c_str());
        const std::string line =
            browser.label + " (" + studio.text(core::MessageKey::pairing_browser) + ", " +
            (browser.connected ? studio.text(core::MessageKey::pairing_connected_now)
                               : lastSeenText(studio.catalog, browser.lastSeenUnixSeconds)) +
            ")";
        ImGui::TextUnformatted(line.c_str());
        if (ImGui::Button(studio.text(core::MessageKey::pairing_forget).c_str())) {
            forgetBrowser(studio, browser.id);
        }
        ImGui::PopID();
    }
}

}  // namespace

void drawKnownPhones(Studio& studio) {
    // One of the two sources is enough to show the section, so each is tested again below before
    // it is read.
    if (studio.trustStore == nullptr && studio.browserPhone == nullptr) {
        return;
    }
    ImGui::Separator();
    wrappedText(studio, studio.text(core::MessageKey::pairing_known_phones));
    // The rows are drawn from a local vector, so Block, Allow or Forget can change the store in
    // the middle of the loop without disturbing the iteration. The list is fetched again at the
    // next draw.
    const std::vector<net::KnownPhone> phones = studio.trustStore != nullptr
                                                    ? studio.trustStore->knownPhones()
                                                    : std::vector<net::KnownPhone>{};
    const std::vector<net::KnownBrowserPhone> browsers =
        studio.browserPhone != nullptr ? studio.browserPhone->knownBrowsers()
                                       : std::vector<net::KnownBrowserPhone>{};
    if (phones.empty() && browsers.empty()) {
        wrappedText(studio, studio.text(core::MessageKey::pairing_no_phones));
        return;
    }
    for (const net::KnownPhone& phone : phones) {
        ImGui::PushID(phone.identity.c_str());
        // Any status other than Allowed is shown as blocked and offered Allow.
        const bool allowed = phone.status == net::TrustStatus::Allowed;
        const std::string line = knownPhoneName(phone) + " (" +
                                 studio.text(allowed ? core::MessageKey::pairing_allowed
                                                     : core::MessageKey::pairing_blocked) +
                                 ", " + lastSeenText(studio.catalog, phone.lastSeenUnixSeconds) +
                                 ")";
        ImGui::TextUnformatted(line.c_str());
        // The one change that makes sense for this phone, then Forget.
        if (ImGui::Button(studio
                              .text(allowed ? core::MessageKey::pairing_block
                                            : core::MessageKey::pairing_allow)
                              .c_str())) {
            // The row's text was built before the click, so the new status shows from the next
            // draw.
            setPhoneTrust(studio, phone.identity,
                          allowed ? net::TrustStatus::Blocked : net::TrustStatus::Allowed);
        }
        ImGui::SameLine();
        if (ImGui::Button(studio.text(core::MessageKey::pairing_forget).c_str())) {
            forgetPhone(studio, phone.identity);
        }
        ImGui::PopID();
    }
    drawBrowsers(studio, browsers);
}

}  // namespace vellantro::ui
