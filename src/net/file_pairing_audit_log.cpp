// Pairing records in the host log (network thread).
#include "net/file_pairing_audit_log.h"

#include <exception>
#include <string>

namespace vellantro::net {

// Turns a pairing decision into one line of text and writes it to the host log, with approvals at
// Info and every other kind at Warning. record builds the text through recordText and counts a
// failed attempt instead of letting the exception leave the network thread.
std::string FilePairingAuditLog::recordText(AuditKind kind, std::string_view label) {
    std::string text = "pairing.";
    switch (kind) {
        case AuditKind::Approved:
            text += "approved";
            break;
        case AuditKind::Rejected:
            text += "rejected";
            break;
        case AuditKind::Blocked:
            text += "blocked";
            break;
        case AuditKind::StoreUnavailable:
            text += "store_unavailable";
            break;
        case AuditKind::Cancelled:
            text += "cancelled";
            break;
        case AuditKind::NotNow:
            text += "not_now";
            break;
    }
    if (!label.empty()) {
        text += " label=\"";
        // Appended as it is: a raw quote in the label would end the field early, so callers escape
        // it first.
        text += label;
        text += '"';
    }
    return text;
}

void FilePairingAuditLog::record(AuditKind kind, std::string_view label) {
    const core::LogLevel level =
        kind == AuditKind::Approved ? core::LogLevel::Info : core::LogLevel::Warning;
    // The text is built inside the try as well, because growing the string can throw too.
    try {
        logger_.write(level, recordText(kind, label));
    } catch (const std::exception&) {
        // Relaxed is enough, as the count orders no other data.
        failedWrites_.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace vellantro::net
