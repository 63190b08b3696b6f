// MMDevice endpoint listing: property store for name and container id, Configuration
// Manager for the parent device node (main thread).
#include "device/win32/wasapi_endpoint_enumerator.h"

// clang-format off
#include <windows.h>
#include <cfgmgr32.h>
#include <mmdeviceapi.h>
#include <propidl.h>
#include <propkeydef.h>
// clang-format on

#include <string>
#include <vector>

#include "device/container_id.h"
#include "device/win32/mm_device_enumerator.h"
#include "device/win32/wasapi_stream_setup.h"
#include "platform/utf8.h"

namespace vellantro::device {
namespace {

// Declared here: older MinGW headers lack the container id key, and defining keys
// locally keeps <initguid.h> out of the build.
const PROPERTYKEY kFriendlyNameKey = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};
const PROPERTYKEY kContainerIdKey = {
    {0x8c7ed206, 0x3f8a, 0x4827, {0xb3, 0xab, 0xae, 0x9e, 0x1f, 0xae, 0xfc, 0x6c}}, 2};

// A null pointer gives an empty string; any other text is copied up to its first zero. The cast is
// valid only because both character types have the same width, which the assertion checks.
std::u16string toU16(const wchar_t* text) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide strings are UTF-16");
    return text != nullptr ? std::u16string(reinterpret_cast<const char16_t*>(text)) : u"";
}

// Catching here keeps one malformed name or id from ending the whole listing: the caller gets an
// empty string and goes on.
std::string toUtf8(const wchar_t* text) {
    try {
        return platform::utf16ToUtf8(toU16(text));
    } catch (const std::exception&) {
        return {};  // an unpaired surrogate: treated as unreadable
    }
}

// Frees a CoTaskMemAlloc'ed string at scope end.
struct TaskString {
    // GetId() writes its allocation here through &id.p. It stays null when the call fails, and
    // CoTaskMemFree accepts null. Use it only as a local: a copy would free the same string twice.
    LPWSTR p = nullptr;
    ~TaskString() { CoTaskMemFree(p); }
};

// Clears a PROPVARIANT at scope end.
struct PropValue {
    PROPVARIANT v;
    // Initialising to VT_EMPTY makes the clear in the destructor harmless even when GetValue()
    // never filled the value.
    PropValue() { PropVariantInit(&v); }
    ~PropValue() { PropVariantClear(&v); }
};

// The id is accepted either as a GUID or as its text form. Any other type, including VT_EMPTY for
// a missing property, and a null GUID pointer give kZeroContainerId.
ContainerId containerIdOf(const PROPVARIANT& value) {
    if (value.vt == VT_CLSID) {
        if (value.puuid == nullptr) {
            return kZeroContainerId;
        }
        const GUID& g = *value.puuid;
        const std::uint8_t data4[8] = {g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                                       g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]};
        return containerIdFromGuid(g.Data1, g.Data2, g.Data3, data4);
    }
    if (value.vt == VT_LPWSTR) {
        return containerIdFromText(toUtf8(value.pwszVal));
    }
    return kZeroContainerId;
}

// Goes from the endpoint id to its device node, then to that node's parent, and returns the
// parent's instance id as UTF-8. Any step that fails gives an empty string, so the endpoint is
// still listed without a parent.
std::string parentIdOf(const std::wstring& endpointId) {
    // An endpoint id {0.0.0.00000000}.{guid} becomes SWD\MMDEVAPI\{0.0.0.00000000}.{guid}, the
    // instance id under which Windows keeps the endpoint's software device.
    std::wstring instance = L"SWD\\MMDEVAPI\\" + endpointId;
    DEVINST node = 0;
    DEVINST parent = 0;
    if (CM_Locate_DevNodeW(&node, instance.data(), 0) != CR_SUCCESS ||
        CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) {
        return {};
    }
    ULONG size = 0;
    if (CM_Get_Device_ID_Size(&size, parent, 0) != CR_SUCCESS || size == 0) {
        return {};
    }
    // The reported size leaves out the terminating zero, so an id of 20 characters needs a buffer
    // of 21.
    std::vector<wchar_t> buffer(size + 1, L'\0');
    if (CM_Get_Device_IDW(parent, buffer.data(), static_cast<ULONG>(buffer.size()), 0) !=
        CR_SUCCESS) {
        return {};
    }
    buffer.back() = L'\0';
    return toUtf8(buffer.data());  // stops at the first zero
}

// Each property is read on its own: one that is missing or of an unexpected type leaves its field
// at the EndpointInfo default and does not stop the other.
void readProperties(IMMDevice* device, EndpointInfo& info) {
    ComPtr<IPropertyStore> store;
    if (FAILED(device->OpenPropertyStore(STGM_READ, store.put())) || !store) {
        return;
    }
    {
        PropValue name;
        if (SUCCEEDED(store->GetValue(kFriendlyNameKey, &name.v)) && name.v.vt == VT_LPWSTR) {
            info.name = toUtf8(name.v.pwszVal);
        }
    }
    PropValue container;
    if (SUCCEEDED(store->GetValue(kContainerIdKey, &container.v))) {
        info.containerId = containerIdOf(container.v);
    }
}

// Empty when the flow has no default endpoint for the console role or its id cannot be read;
// listFlow() then marks no entry as default.
std::wstring defaultIdOf(IMMDeviceEnumerator* enumerator, EDataFlow flow) {
    ComPtr<IMMDevice> device;
    if (FAILED(enumerator->GetDefaultAudioEndpoint(flow, eConsole, device.put())) || !device) {
        return {};
    }
    TaskString id;
    if (FAILED(device->GetId(&id.p)) || id.p == nullptr) {
        return {};
    }
    // The returned wstring copies the text before the TaskString destructor frees it.
    return id.p;
}

// Appends to `out` and never clears it, so both flows can share one vector. A failure of the
// collection itself is logged and ends this flow; a failure of a single device only skips that
// device.
void listFlow(IMMDeviceEnumerator* enumerator, EDataFlow flow, std::vector<EndpointInfo>& out,
              core::Logger* log) {
    const std::u16string_view what = flow == eRender ? u"render endpoints" : u"capture endpoints";
    ComPtr<IMMDeviceCollection> collection;
    if (const HRESULT hr =
            enumerator->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, collection.put());
        FAILED(hr) || !collection) {
        streamFailed(log, "IMMDeviceEnumerator::EnumAudioEndpoints", what, hresultText(hr));
        return;
    }
    UINT count = 0;
    if (const HRESULT hr = collection->GetCount(&count); FAILED(hr)) {
        streamFailed(log, "IMMDeviceCollection::GetCount", what, hresultText(hr));
        return;
    }
    // Looked up once before the loop, so every entry is compared with the same default even if the
    // user changes it meanwhile.
    const std::wstring defaultId = defaultIdOf(enumerator, flow);
    for (UINT i = 0; i < count; ++i) {
        ComPtr<IMMDevice> device;
        // An endpoint without a readable device or id is left out, since nothing could open it
        // later by id.
        if (FAILED(collection->Item(i, device.put())) || !device) {
            continue;
        }
        TaskString id;
        if (FAILED(device->GetId(&id.p)) || id.p == nullptr) {
            continue;
        }
        const std::wstring endpointId = id.p;
        EndpointInfo info;
        info.flow = flow == eRender ? EndpointFlow::Render : EndpointFlow::Capture;
        info.id = toU16(id.p);
        // The empty check keeps a failed default lookup from ever counting as a match.
        info.isDefault = !defaultId.empty() && defaultId == endpointId;
        info.active = true;
        readProperties(device.get(), info);
        info.parentId = parentIdOf(endpointId);
        out.push_back(std::move(info));
    }
}

}  // namespace

// `apartment` stands before `enumerator` because members are built in order and destroyed in
// reverse: COM is joined before the enumerator exists and left after it is gone.
struct WasapiEndpointEnumerator::Impl {
    core::Logger* log = nullptr;
    ComApartment apartment;
    ComPtr<IMMDeviceEnumerator> enumerator;
};

WasapiEndpointEnumerator::WasapiEndpointEnumerator(core::Logger* log)
    : impl_(std::make_unique<Impl>()) {
    impl_->log = log;
    // Without the enumerator every listing is empty.
    if (!impl_->apartment.usable() || !ensureDeviceEnumerator(impl_->enumerator)) {
        // The object stays usable after this: listEndpoints() tests the enumerator pointer and
        // returns an empty list.
        streamFailed(log, "COM apartment or device enumerator", u"endpoint listing",
                     "not available");
    }
}

WasapiEndpointEnumerator::~WasapiEndpointEnumerator() {
    impl_->enumerator.reset();  // before the apartment is left
}

std::vector<EndpointInfo> WasapiEndpointEnumerator::listEndpoints() {
    std::vector<EndpointInfo> endpoints;
    if (!impl_->enumerator) {
        return endpoints;
    }
    // Render endpoints come first, then capture. The two calls are independent, so a failing
    // render listing still leaves the capture endpoints.
    listFlow(impl_->enumerator.get(), eRender, endpoints, impl_->log);
    listFlow(impl_->enumerator.get(), eCapture, endpoints, impl_->log);
    return endpoints;
}

std::unique_ptr<EndpointEnumerator> makePlatformEndpointEnumerator(core::Logger* log) {
    return std::make_unique<WasapiEndpointEnumerator>(log);
}

}  // namespace vellantro::device
