// MMDevice endpoint notifications forwarded to a DeviceEventSink. The callbacks run on
// the audio service's notification thread.
#include "device/device_notifications.h"

#include <atomic>
#include <cwchar>

#include "device/win32/mm_device_enumerator.h"

namespace vellantro::device {
namespace {

// Passes Windows endpoint notifications on to one DeviceEventSink. registerSink() creates a
// reference-counted client and registers it with the enumerator; Windows then calls the client,
// which turns each callback into an event kind and an id. unregister() undoes this in reverse, and
// the enumerator has to live until then. The sink is called directly on the notification thread.
class NotificationClient final : public IMMNotificationClient {
  public:
    explicit NotificationClient(DeviceEventSink* sink) : sink_(sink) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IMMNotificationClient)) {
            *out = static_cast<IMMNotificationClient*>(this);
            // COM rule: every interface pointer handed out carries its own reference.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the object may be gone by the time it is returned.
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, DWORD state) override {
        // Disabled, unplugged and not present all arrive as Deactivated.
        forward(state == DEVICE_STATE_ACTIVE ? DeviceEventKind::Activated
                                             : DeviceEventKind::Deactivated,
                id);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR id) override {
        forward(DeviceEventKind::Added, id);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) override {
        forward(DeviceEventKind::Removed, id);
        return S_OK;
    }
    // Data flow and role are dropped, so one change of default may reach the sink several times,
    // once for each role.
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR id) override {
        forward(DeviceEventKind::DefaultChanged, id);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override {
        return S_OK;
    }

  private:
    void forward(DeviceEventKind kind, LPCWSTR id) {
        // Windows passes a null id when no default device is left; the sink then gets an empty
        // view.
        const std::size_t length = id != nullptr ? std::wcslen(id) : 0;
        // wchar_t is 16 bits wide on Windows, hence the cast. The view points into the caller's
        // string, so a sink that keeps the id must copy it.
        sink_->onDeviceEvent(kind,
                             std::u16string_view(reinterpret_cast<const char16_t*>(id), length));
    }

    // Not owned: it must outlive the registration.
    DeviceEventSink* sink_;
    // Starts at one, the creator's reference, which unregister() or a failed registration
    // releases.
    std::atomic<ULONG> references_{1};
};

}  // namespace

struct DeviceNotifications::Impl {
    // Declared first and so destroyed last: COM stays joined until the enumerator is released.
    ComApartment apartment;
    ComPtr<IMMDeviceEnumerator> enumerator;
    NotificationClient* client = nullptr;  // one reference held while registered
};

DeviceNotifications::DeviceNotifications() : impl_(std::make_unique<Impl>()) {}

DeviceNotifications::~DeviceNotifications() {
    unregister();
    impl_->enumerator.reset();
}

bool DeviceNotifications::registered() const {
    return impl_->client != nullptr;
}

bool DeviceNotifications::registerSink(DeviceEventSink* sink) {
    Impl& impl = *impl_;
    if (!impl.apartment.usable() || sink == nullptr) {
        return false;
    }
    // A repeated call keeps the existing registration and its sink.
    if (impl.client != nullptr) {
        return true;
    }
    if (!ensureDeviceEnumerator(impl.enumerator)) {
        return false;
    }
    auto* client = new NotificationClient(sink);
    if (FAILED(impl.enumerator->RegisterEndpointNotificationCallback(client))) {
        // Drops the only reference, which deletes the client.
        client->Release();
        return false;
    }
    impl.client = client;
    return true;
}

void DeviceNotifications::unregister() {
    Impl& impl = *impl_;
    if (impl.client != nullptr) {
        // Unregistering comes before the release, so Windows stops using the client before our
        // reference goes.
        impl.enumerator->UnregisterEndpointNotificationCallback(impl.client);
        impl.client->Release();
        impl.client = nullptr;
    }
}

}  // namespace vellantro::device
