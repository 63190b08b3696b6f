// Membership of the calling thread in the multithreaded COM apartment, balanced on
// destruction. Created and destroyed on the same thread.
#pragma once

#include <objbase.h>
#include <winerror.h>

namespace vellantro::device {

class ComApartment {
  public:
    ComApartment() {
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        initialized_ = SUCCEEDED(hr);
        // A thread already in another apartment can still use COM.
        usable_ = initialized_ || hr == RPC_E_CHANGED_MODE;
    }
    ~ComApartment() {
        if (initialized_) {
            CoUninitialize();
        }
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    bool initialized() const { return initialized_; }
    bool usable() const { return usable_; }

  private:
    bool initialized_ = false;
    bool usable_ = false;
};

// Releases a COM interface at scope end.
template <typename T>
class ComPtr {
  public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T** put() {
        reset();
        return &p_;
    }
    explicit operator bool() const { return p_ != nullptr; }
    void reset() {
        if (p_ != nullptr) {
            p_->Release();
            p_ = nullptr;
        }
    }

  private:
    T* p_ = nullptr;
};

}  // namespace vellantro::device
