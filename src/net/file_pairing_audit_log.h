// Writes pairing decisions into the host log: "pairing.<kind>" and, with a label,
// ` label="<escaped label>"`. Runs on the network thread, where a failing log write
// must not end the process: the failure is contained and counted here, and the log's
// stream stays failed, so the next write on the main thread reports it.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/logger.h"
#include "net/pairing_audit.h"

namespace vellantro::net {

class FilePairingAuditLog final : public PairingAudit {
  public:
    explicit FilePairingAuditLog(core::Logger& logger) : logger_(logger) {}

    void record(AuditKind kind, std::string_view label) override;

    // Records that could not be written (any thread).
    std::uint64_t failedWrites() const { return failedWrites_.load(std::memory_order_relaxed); }

    // The record text for `kind` and an already escaped label.
    static std::string recordText(AuditKind kind, std::string_view label);

  private:
    core::Logger& logger_;
    std::atomic<std::uint64_t> failedWrites_{0};
};

}  // namespace vellantro::net
