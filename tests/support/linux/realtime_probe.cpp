// Linux probe: a fresh thread under a seccomp filter that traps system calls.
#include "support/realtime_probe.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <thread>

namespace vellantro::testing {

namespace {

// The handler may only touch lock-free state; the probe thread is the only one whose
// calls are trapped, so plain thread-locals suffice.
thread_local bool tCountingSyscalls = false;
thread_local std::uint64_t tSyscalls = 0;
thread_local long tFirstSyscall = -1;

void onSigsys(int, siginfo_t* info, void* context) {
    if (tCountingSyscalls) {
        if (tSyscalls == 0) {
            tFirstSyscall = info->si_syscall;
        }
        ++tSyscalls;
    }
    auto* uc = static_cast<ucontext_t*>(context);
    uc->uc_mcontext.gregs[REG_RAX] = -ENOSYS;
}

// Allowed: what thread exit and signal return need. Everything else traps.
bool installTrapFilter() {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_exit, 7, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_exit_group, 6, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_sigreturn, 5, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_sigprocmask, 4, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_madvise, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_munmap, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_sigaltstack, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])),
                                 filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return false;
    }
    // Without SECCOMP_FILTER_FLAG_TSYNC the filter binds this thread only.
    return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// Sanitizer runtimes map memory when a thread ends, which the filter would trap (and
// their reports need write); sanitizer builds count allocations only, and the release
// build checks system calls for the same code.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kTrapSystemCalls = false;
#else
constexpr bool kTrapSystemCalls = true;
#endif

}  // namespace

RealtimeReport runRealtimeProbe(const std::function<void()>& body) {
    struct sigaction action {};
    action.sa_sigaction = onSigsys;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    sigaction(SIGSYS, &action, &previous);

    RealtimeReport report;
    std::thread probe([&] {
        bool trapped = kTrapSystemCalls && installTrapFilter();
        armAllocationCounting(true);
        std::uint64_t before = allocationsOnThisThread();
        tCountingSyscalls = trapped;
        body();
        tCountingSyscalls = false;
        report.allocations = allocationsOnThisThread() - before;
        armAllocationCounting(false);
        report.syscalls = tSyscalls;
        report.firstSyscall = tFirstSyscall;
        report.syscallsChecked = trapped;
    });
    probe.join();
    sigaction(SIGSYS, &previous, nullptr);
    return report;
}

}  // namespace vellantro::testing
