// PulseAudio subscription events for sinks, sources and server defaults, mapped to
// device events, and reconnection to a restarted server. Callbacks run on the libpulse
// loop thread (the notification thread).
#include "device/device_notifications.h"

#include <pulse/timeval.h>

#include <algorithm>
#include <map>
#include <string>

#include "device/linux/pulse_context.h"
#include "device/linux/pulse_listing.h"

namespace vellantro::device {
namespace {

constexpr const char* kClientName = "Vellantro device events";
constexpr const char* kThreadName = "device events";
// Reconnection attempts start quickly and back off to one a second, so a restarted
// server is found within about a second of answering.
constexpr int kRetryFirstMs = 100;
constexpr int kRetryMaxMs = 1000;
constexpr auto kSubscriptionMask = static_cast<pa_subscription_mask_t>(
    PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);

struct Known {
    std::u16string id;
    bool usable = true;
};

// Events for an unreadable name carry an empty id, which makes the manager list again.
std::u16string idOf(const char* name) {
    return name != nullptr ? pulseEndpointId(name).value_or(std::u16string()) : std::u16string();
}

}  // namespace

struct DeviceNotifications::Impl {
    PulseContext context;
    DeviceEventSink* sink = nullptr;
    // Loop thread only once subscribed: removal events carry only the index.
    std::map<std::uint32_t, Known> sinks;
    std::map<std::uint32_t, Known> sources;
    std::string defaultSink;
    std::string defaultSource;
    // Loop thread: the pending retry and its delay; list replies still awaited after a
    // reconnection (their devices are recorded without an event each).
    pa_time_event* retryTimer = nullptr;
    int retryDelayMs = kRetryFirstMs;
    int resyncReplies = 0;

    void emit(DeviceEventKind kind, const std::u16string& id) {
        if (sink != nullptr) {
            sink->onDeviceEvent(kind, id);
        }
    }

    // New or changed endpoint: Added the first time, then Activated/Deactivated when its
    // port availability flips.
    void seen(std::map<std::uint32_t, Known>& table, std::uint32_t index, const char* name,
              bool usable) {
        auto it = table.find(index);
        if (it == table.end()) {
            const Known& added = table.emplace(index, Known{idOf(name), usable}).first->second;
            if (resyncReplies == 0) {
                emit(DeviceEventKind::Added, added.id);
            }
            return;
        }
        if (it->second.usable != usable) {
            it->second.usable = usable;
            emit(usable ? DeviceEventKind::Activated : DeviceEventKind::Deactivated, it->second.id);
        }
    }

    void removed(std::map<std::uint32_t, Known>& table, std::uint32_t index) {
        auto it = table.find(index);
        std::u16string id;
        if (it != table.end()) {
            id = std::move(it->second.id);
            table.erase(it);
        }
        emit(DeviceEventKind::Removed, id);  // an unknown index gives an empty id: rescan
    }

    static void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* user) {
        auto* self = static_cast<Impl*>(user);
        if (eol == 0 && info != nullptr) {
            self->seen(self->sinks, info->index, info->name, pulsePortUsable(info->active_port));
        } else if (eol != 0) {
            self->resyncReplyDone();
        }
    }

    static void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* user) {
        auto* self = static_cast<Impl*>(user);
        if (eol == 0 && info != nullptr) {
            self->seen(self->sources, info->index, info->name, pulsePortUsable(info->active_port));
        } else if (eol != 0) {
            self->resyncReplyDone();
        }
    }

    // After a reconnection the manager is told once, when the whole listing is known:
    // an empty id makes it list again and resume what the lost server took with it.
    void resyncReplyDone() {
        if (resyncReplies > 0 && --resyncReplies == 0) {
            emit(DeviceEventKind::Added, std::u16string());
        }
    }

    static void onServerInfo(pa_context*, const pa_server_info* info, void* user) {
        auto* self = static_cast<Impl*>(user);
        if (info == nullptr) {
            self->resyncReplyDone();
            return;
        }
        if (self->resyncReplies > 0) {
            self->defaultSink = info->default_sink_name ? info->default_sink_name : "";
            self->defaultSource = info->default_source_name ? info->default_source_name : "";
            self->resyncReplyDone();
            return;
        }
        const std::string sinkName = info->default_sink_name ? info->default_sink_name : "";
        const std::string sourceName = info->default_source_name ? info->default_source_name : "";
        if (sinkName != self->defaultSink) {
            self->defaultSink = sinkName;
            self->emit(DeviceEventKind::DefaultChanged, idOf(sinkName.c_str()));
        }
        if (sourceName != self->defaultSource) {
            self->defaultSource = sourceName;
            self->emit(DeviceEventKind::DefaultChanged, idOf(sourceName.c_str()));
        }
    }

    static void onEvent(pa_context* c, pa_subscription_event_type_t event, std::uint32_t index,
                        void* user) {
        auto* self = static_cast<Impl*>(user);
        const unsigned facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const unsigned type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        pa_operation* op = nullptr;
        if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
            if (type == PA_SUBSCRIPTION_EVENT_REMOVE) {
                self->removed(self->sinks, index);
            } else {
                op = pa_context_get_sink_info_by_index(c, index, onSinkInfo, self);
            }
        } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
            if (type == PA_SUBSCRIPTION_EVENT_REMOVE) {
                self->removed(self->sources, index);
            } else {
                op = pa_context_get_source_info_by_index(c, index, onSourceInfo, self);
            }
        } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
            op = pa_context_get_server_info(c, onServerInfo, self);
        }
        if (op != nullptr) {
            pa_operation_unref(op);
        }
    }

    static void onContextState(pa_context* c, void* user) {
        auto* self = static_cast<Impl*>(user);
        const pa_context_state_t state = pa_context_get_state(c);
        if (state == PA_CONTEXT_READY) {
            self->resubscribe(c);
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            // A lost server may have taken the cable with it: an empty id makes the
            // manager list again. Then wait for the server to come back.
            self->emit(DeviceEventKind::Removed, std::u16string());
            self->scheduleRetry();
        }
    }

    // Loop thread, on a context that has just connected (again).
    void resubscribe(pa_context* c) {
        retryDelayMs = kRetryFirstMs;
        sinks.clear();
        sources.clear();
        pa_context_set_subscribe_callback(c, &Impl::onEvent, this);
        resyncReplies = 3;
        pa_operation* ops[] = {pa_context_subscribe(c, kSubscriptionMask, nullptr, nullptr),
                               pa_context_get_sink_info_list(c, onSinkInfo, this),
                               pa_context_get_source_info_list(c, onSourceInfo, this),
                               pa_context_get_server_info(c, onServerInfo, this)};
        for (pa_operation* op : ops) {
            if (op != nullptr) {
                pa_operation_unref(op);
            }
        }
    }

    void scheduleRetry() {
        if (retryTimer != nullptr) {
            return;
        }
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(context.loop());
        timeval when{};
        pa_gettimeofday(&when);
        pa_timeval_add(&when, static_cast<pa_usec_t>(retryDelayMs) * PA_USEC_PER_MSEC);
        retryTimer = api->time_new(api, &when, &Impl::onRetry, this);
        retryDelayMs = std::min(retryDelayMs * 2, kRetryMaxMs);
    }

    static void onRetry(pa_mainloop_api* api, pa_time_event* timer, const timeval*, void* user) {
        auto* self = static_cast<Impl*>(user);
        api->time_free(timer);
        self->retryTimer = nullptr;
        pa_context* c = self->context.renewContext(kClientName);
        if (c == nullptr) {
            self->scheduleRetry();
            return;
        }
        // A refused connection reports itself through the state callback as well.
        pa_context_set_state_callback(c, &Impl::onContextState, self);
        if (pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            pa_context_set_state_callback(c, nullptr, nullptr);
            self->scheduleRetry();
        }
    }

    // Main thread, lock held: no retry fires after this.
    void cancelRetry() {
        if (retryTimer != nullptr) {
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(context.loop());
            api->time_free(retryTimer);
            retryTimer = nullptr;
        }
    }
};

DeviceNotifications::DeviceNotifications() : impl_(std::make_unique<Impl>()) {}

DeviceNotifications::~DeviceNotifications() {
    unregister();
}

bool DeviceNotifications::registered() const {
    return impl_->sink != nullptr;
}

bool DeviceNotifications::registerSink(DeviceEventSink* sink) {
    if (sink == nullptr) {
        return false;
    }
    if (impl_->sink != nullptr) {
        return true;
    }
    Impl& impl = *impl_;
    if (!impl.context.connect(kClientName, kThreadName)) {
        return false;
    }
    PulseListing listing;
    if (!readPulseListing(impl.context, listing)) {
        impl.context.disconnect();
        return false;
    }
    bool subscribed = false;
    {
        PulseLock lock(impl.context);
        for (const PulseEndpoint& e : listing.endpoints) {
            auto& table = e.info.flow == EndpointFlow::Render ? impl.sinks : impl.sources;
            table[e.index] = Known{e.info.id, e.info.active};
        }
        impl.defaultSink = listing.defaultSink;
        impl.defaultSource = listing.defaultSource;
        impl.sink = sink;
        pa_context* c = impl.context.context();
        pa_context_set_subscribe_callback(c, &Impl::onEvent, &impl);
        pa_context_set_state_callback(c, &Impl::onContextState, &impl);
        subscribed = impl.context.waitOperation(
            pa_context_subscribe(c, kSubscriptionMask, nullptr, nullptr));
    }
    if (!subscribed) {
        unregister();
    }
    return subscribed;
}

void DeviceNotifications::unregister() {
    Impl& impl = *impl_;
    if (impl.context.loop() != nullptr) {
        {
            // The loop thread may be replacing the context: read it under the lock.
            PulseLock lock(impl.context);
            impl.cancelRetry();
            if (pa_context* c = impl.context.context()) {
                pa_context_set_state_callback(c, nullptr, nullptr);
                pa_context_set_subscribe_callback(c, nullptr, nullptr);
            }
        }
        impl.context.disconnect();
    }
    impl.resyncReplies = 0;
    impl.retryDelayMs = kRetryFirstMs;
    impl.sink = nullptr;
    impl.sinks.clear();
    impl.sources.clear();
}

}  // namespace vellantro::device
