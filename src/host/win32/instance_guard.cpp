// Windows instance marking: the named mutex "Local\Vellantro.Instance" that the running
// host holds for its whole life, and the manual-reset event "Local\Vellantro.Shutdown"
// that it polls. A mutex left by a host that died counts as released. Main thread.
#include <windows.h>

#include "host/instance_guard.h"

namespace vellantro {

namespace {

constexpr const wchar_t* kInstanceMutexName = L"Local\\Vellantro.Instance";
constexpr const wchar_t* kShutdownEventName = L"Local\\Vellantro.Shutdown";

}  // namespace

struct InstanceGuard::Impl {
    HANDLE shutdownEvent = nullptr;  // null when the event could not be made
    HANDLE instanceMutex = nullptr;  // non-null only while this process owns the mutex
};

InstanceGuard::InstanceGuard() : impl_(std::make_unique<Impl>()) {
    impl_->shutdownEvent = CreateEventW(nullptr, TRUE, FALSE, kShutdownEventName);
    HANDLE mutex = CreateMutexW(nullptr, TRUE, kInstanceMutexName);
    if (mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        // Another host holds it; this one only polls the event.
        CloseHandle(mutex);
        mutex = nullptr;
    }
    impl_->instanceMutex = mutex;
}

InstanceGuard::~InstanceGuard() {
    if (impl_->instanceMutex != nullptr) {
        ReleaseMutex(impl_->instanceMutex);
        CloseHandle(impl_->instanceMutex);
    }
    if (impl_->shutdownEvent != nullptr) {
        CloseHandle(impl_->shutdownEvent);
    }
}

bool InstanceGuard::shutdownRequested() {
    return impl_->shutdownEvent != nullptr &&
           WaitForSingleObject(impl_->shutdownEvent, 0) == WAIT_OBJECT_0;
}

bool InstanceGuard::ownsInstance() const {
    return impl_->instanceMutex != nullptr;
}

ShutdownResult requestShutdown(std::uint32_t timeoutMs) {
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, kInstanceMutexName);
    if (mutex == nullptr) {
        return ShutdownResult::NotRunning;
    }
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, kShutdownEventName);
    if (event != nullptr) {
        SetEvent(event);
        CloseHandle(event);
    }
    const DWORD wait = WaitForSingleObject(mutex, timeoutMs);
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
        ReleaseMutex(mutex);
        CloseHandle(mutex);
        return ShutdownResult::Stopped;
    }
    CloseHandle(mutex);
    return ShutdownResult::StillRunning;
}

}  // namespace vellantro
