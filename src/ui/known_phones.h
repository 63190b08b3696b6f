// The Known phones list on the connection page: every allowed and blocked phone with its
// label and when it was last seen, and Allow / Block / Forget, all through the trust
// store (which saves each change atomically); below them the paired browsers with
// Forget, through the browser phone server. Main thread, inside the studio frame.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/locale_catalog.h"
#include "net/trust_store.h"

namespace vellantro::ui {

class Studio;

// The phone's label as the user should read it (displayPairingLabel), or the start of
// its identity when it sent none.
std::string knownPhoneName(const net::KnownPhone& phone);
// pairing.last_seen with the local date and time ("2026-12-21 14:05"), or
// pairing.never_seen for 0.
std::string lastSeenText(const core::LocaleCatalog& catalog, std::int64_t unixSeconds);

// Allow or block (`status`) or forget the phone; each reports its result through the
// studio. False when the studio has no trust store or the store refuses the change.
bool setPhoneTrust(Studio& studio, std::string_view identity, net::TrustStatus status);
bool forgetPhone(Studio& studio, std::string_view identity);
// Forgets a paired browser (`id` as KnownBrowserPhone::id): it must scan a code again,
// and a session it holds ends. Reports through the studio; false where there is no
// server or it does not know the browser.
bool forgetBrowser(Studio& studio, const std::string& id);

// The section itself; nothing when the studio has neither a trust store nor a browser
// phone server.
void drawKnownPhones(Studio& studio);

}  // namespace vellantro::ui
