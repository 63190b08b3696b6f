// Windows instance marking: the named mutex "Local\Vellantro.Instance" that the running
// host holds for its whole life, and the manual-reset event "Local\Vellantro.Shutdown"
// that it polls. A mutex left by a host that died counts as released. The owner also
// makes the auto-reset event "Local\Vellantro.Raise", which a second start sets to have
// the window brought forward. Main thread.
#include <windows.h>

#include "host/instance_guard.h"

namespace vellantro {

namespace {

constexpr const wchar_t* kInstanceMutexName = L"Local\\Vellantro.Instance";
constexpr const wchar_t* kShutdownEventName = L"Local\\Vellantro.Shutdown";
constexpr const wchar_t* kRaiseEventName = L"Local\\Vellantro.Raise";

}  // namespace

struct InstanceGuard::Impl {
    HANDLE shutdownEvent = nullptr;  // null when the event could not be made
    HANDLE instanceMutex = nullptr;  // non-null only while this process owns the mutex
    HANDLE raiseEvent = nullptr;     // made only by the owner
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
    if (mutex != nullptr) {
        impl_->raiseEvent = CreateEventW(nullptr, FALSE, FALSE, kRaiseEventName);
    }
}

InstanceGuard::~InstanceGuard() {
    if (impl_->instanceMutex != nullptr) {
        ReleaseMutex(impl_->instanceMutex);
        CloseHandle(impl_->instanceMutex);
    }
    if (impl_->shutdownEvent != nullptr) {
        CloseHandle(impl_->shutdownEvent);
    }
    if (impl_->raiseEvent != nullptr) {
        CloseHandle(impl_->raiseEvent);
    }
}

bool InstanceGuard::shutdownRequested() {
    return impl_->shutdownEvent != nullptr &&
           WaitForSingleObject(impl_->shutdownEvent, 0) == WAIT_OBJECT_0;
}

bool InstanceGuard::ownsInstance() const {
    return impl_->instanceMutex != nullptr;
}

bool InstanceGuard::raiseRequested() {
    return impl_->raiseEvent != nullptr &&
           WaitForSingleObject(impl_->raiseEvent, 0) == WAIT_OBJECT_0;
}

void requestRaise() {
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, kRaiseEventName);
    if (event == nullptr) {
        return;
    }
    // Only the process the user just started may hand the foreground on.
    AllowSetForegroundWindow(ASFW_ANY);
    SetEvent(event);
    CloseHandle(event);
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
