// A log write that fails on the network thread is contained by the audit and reported
// by the next write on the main thread. The failure is made real with a file-size limit.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "core/logger.h"
#include "net/file_pairing_audit_log.h"
#include "support/temp_dir.h"

namespace vellantro::net {
namespace {

// Caps the size of files this process writes at `bytes` for the scope's life, with the
// signal the cap raises ignored, so that writes past it fail with EFBIG.
class ScopedFileSizeLimit {
  public:
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit capped = old_;
        capped.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~ScopedFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

  private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

TEST(FilePairingAuditLog, ContainsAFailedWriteOnTheNetworkThread) {
    testing::TempDir dir;
    testing::ScopedDataHome home(dir.path());
    core::Logger logger;
    FilePairingAuditLog audit(logger);
    audit.record(AuditKind::Approved, "before");
    {
        ScopedFileSizeLimit limit(std::filesystem::file_size(logger.path()));
        std::thread network([&] { audit.record(AuditKind::Blocked, std::string(150, 'x')); });
        network.join();  // the thread ended normally: nothing escaped it
    }
    EXPECT_EQ(audit.failedWrites(), 1u);
    EXPECT_THROW(logger.write(core::LogLevel::Info, "next main-thread record"), std::runtime_error);
}

}  // namespace
}  // namespace vellantro::net
