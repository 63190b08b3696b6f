// Device manager: cable binding, stream control on the main thread, the device event
// queue and the two fill callbacks.
#include "device/device_manager.h"

#include <algorithm>
#include <cmath>

namespace vellantro::device {

// Keeps the cable output, the voice inputs and the optional monitor in step with the devices that
// are listed. The cable's callback fills each period from the active input or with silence, and
// copies it into a ring that the monitor's callback drains. The main thread steers both callbacks
// through atomics for the mode, the input, the monitor switch and the volume. Device events are
// only queued when they arrive; tick takes them, lists the endpoints again and restarts or
// suspends streams. The order of calls is configure, refresh, select, start, and after stop the
// manager cannot be used again.
const char* monitorIssueName(MonitorIssue issue) {
    switch (issue) {
        case MonitorIssue::None:
            return "none";
        case MonitorIssue::OnlyCable:
            return "only the cable";
        case MonitorIssue::WaitingForDevice:
            return "waiting for its device";
    }
    return "unknown";
}

DeviceManager::~DeviceManager() {
    if (state_ != DeviceState::Stopped) {
        stop();
    }
}

bool DeviceManager::usable() const {
    return state_ != DeviceState::Unconfigured && state_ != DeviceState::Stopped;
}

bool DeviceManager::isRunning() const {
    return state_ == DeviceState::RunningSilent || state_ == DeviceState::RunningVoice;
}

VoiceInput* DeviceManager::inputFor(InputSource source) const {
    return source == InputSource::Phone ? config_.phone : config_.pc;
}

// Accepted once only. `monitor` and `microphone` may be null: without the first, monitoring is
// refused; without the second, the Pc input starts with no endpoint chosen for it.
bool DeviceManager::configure(const DeviceManagerConfig& config) {
    if (state_ != DeviceState::Unconfigured || config.enumerator == nullptr ||
        config.cable == nullptr || config.phone == nullptr || config.pc == nullptr) {
        return false;
    }
    config_ = config;
    state_ = DeviceState::NoCable;
    monitorVolume_.store(1.0f, std::memory_order_release);
    renderMode_.store(RenderMode::Off, std::memory_order_release);
    return true;
}

// Listing, binding and monitor endpoint are renewed together so that they describe the same
// moment. Only NoCable and Ready change here; leaving a running or suspended state involves
// streams and is up to the caller.
bool DeviceManager::refresh() {
    if (!usable() || config_.enumerator == nullptr) {
        return false;
    }
    endpoints_ = config_.enumerator->listEndpoints();
    binding_ = cableKey_ ? resolveCable(endpoints_, *cableKey_) : std::nullopt;
    monitorEndpoint_ = binding_ ? chooseMonitorEndpoint(endpoints_, *binding_) : std::nullopt;
    if (state_ == DeviceState::NoCable && binding_) {
        state_ = DeviceState::Ready;
    } else if (state_ == DeviceState::Ready && !binding_) {
        state_ = DeviceState::NoCable;
    }
    return true;
}

// True means that the listing was renewed, not that a suspended cable came back; the state tells
// that.
bool DeviceManager::refreshAndResume() {
    if (!refresh()) {
        return false;
    }
    if (state_ == DeviceState::Suspended && binding_ && startCableOutput()) {
        enterRunning();
    }
    return true;
}

std::vector<CableCandidate> DeviceManager::listCandidates() const {
    return findCableCandidates(endpoints_);
}

// Changes nothing unless the key resolves in the last listing. The key is stored beside the
// binding because refresh needs it to find the cable again after it has vanished. Running streams
// are not moved; switchTo does that.
bool DeviceManager::select(const CableKey& key) {
    if (!usable()) {
        return false;
    }
    std::optional<CableBinding> found = resolveCable(endpoints_, key);
    if (!found) {
        return false;
    }
    cableKey_ = key;
    binding_ = std::move(found);
    monitorEndpoint_ = chooseMonitorEndpoint(endpoints_, *binding_);
    if (state_ == DeviceState::NoCable) {
        state_ = DeviceState::Ready;
    }
    return true;
}

// Call only after startCableOutput has succeeded. The mode is stored last: until then fillCable
// sees Off and returns 0.
void DeviceManager::enterRunning() {
    // A monitor that cannot start now keeps its request: it starts once its device is
    // listed again, and status() says why it is silent meanwhile.
    if (monitorRequested_) {
        startMonitor();
    }
    state_ = voiceRouting_ ? DeviceState::RunningVoice : DeviceState::RunningSilent;
    renderMode_.store(voiceRouting_ ? RenderMode::Voice : RenderMode::Silence,
                      std::memory_order_release);
}

// Works from Ready only; a released manager comes back through switchTo.
bool DeviceManager::start() {
    if (state_ != DeviceState::Ready || !binding_) {
        return false;
    }
    if (!startCableOutput()) {
        return false;
    }
    enterRunning();
    return true;
}

bool DeviceManager::startCableOutput() {
    if (!binding_) {
        return false;
    }
    RenderBackend& cable = *config_.cable;
    // When the bound render endpoint will not open, other render endpoints of the same device are
    // tried in listing order, with keyMatches keeping the search on that device.
    if (!cable.open(binding_->render.id)) {
        const CableKey key{binding_->parentId, binding_->containerId};
        const EndpointInfo* opened = nullptr;
        for (const EndpointInfo& endpoint : endpoints_) {
            if (!endpoint.active || endpoint.flow == EndpointFlow::Capture ||
                endpoint.id == binding_->render.id || !keyMatches(key, endpoint)) {
                continue;
            }
            if (cable.open(endpoint.id)) {
                opened = &endpoint;
                break;
            }
        }
        if (opened == nullptr) {
            return false;
        }
        // The binding must name the endpoint really in use, since switchTo and eventIsRelevant
        // compare against it.
        binding_->render = *opened;
    }
    // The output starts before its input, which is harmless as the mode is still Off. If either
    // fails, the output is stopped and closed again, leaving nothing half started.
    if (cable.start()) {
        if (startInputStage()) {
            return true;
        }
        cable.stop();
    }
    cable.close();
    return false;
}

// Drains the ring from the reading side, so it must run only while the monitor's callback does
// not. The average goes back to zero with it, as it described samples that are gone.
void DeviceManager::emptyMonitorRing() {
    monitorRing_.discard(monitorRing_.readable());
    monitorAverageFill_ = 0.0f;
}

bool DeviceManager::startMonitor() {
    if (config_.monitor == nullptr || !monitorEndpoint_) {
        return false;
    }
    RenderBackend& monitor = *config_.monitor;
    // An already open monitor must be left alone, because emptying the ring below would compete
    // with its callback.
    if (monitor.isOpen()) {
        return true;
    }
    emptyMonitorRing();
    if (!monitor.open(monitorEndpoint_->id)) {
        return false;
    }
    if (monitor.start()) {
        // Raised only once the stream has started; from here fillCable writes to the ring and
        // fillMonitor reads from it.
        monitorActive_.store(true, std::memory_order_release);
        return true;
    }
    monitor.close();
    return false;
}

bool DeviceManager::switchTo(const CableKey& key) {
    if (!usable()) {
        return false;
    }
    const std::optional<CableBinding> found = resolveCable(endpoints_, key);
    if (!found) {
        return false;
    }
    // The cable already plays into this endpoint, so it goes on without a gap.
    if (isRunning() && binding_ && binding_->render.id == found->render.id) {
        return true;
    }
    // From here the old cable is given up: if the new one does not start, the manager stays in
    // Ready with the new key selected and no stream running.
    stopAll();
    // select lifts only NoCable to Ready, so a suspended, released or running state has to be
    // reset here for the test below to pass.
    state_ = DeviceState::Ready;
    if (select(key) && state_ == DeviceState::Ready && binding_ && startCableOutput()) {
        enterRunning();
        return true;
    }
    return false;
}

// Stops every stream but keeps the monitor request and the voice routing, so a later switchTo
// takes them up again.
bool DeviceManager::release() {
    if (!usable()) {
        return false;
    }
    if (state_ == DeviceState::Released) {
        return true;
    }
    stopAll();
    state_ = DeviceState::Released;
    return true;
}

bool DeviceManager::setInputSource(InputSource source) {
    if (!usable()) {
        return false;
    }
    if (source == inputSource_) {
        return true;
    }
    const InputSource previous = inputSource_;
    inputSource_ = source;
    inputRestored_ = false;
    // While nothing runs, the choice is just stored and the next startInputStage uses it.
    if (!isRunning() || restartRunningInput()) {
        return true;
    }
    // The cable must not stay silent behind a source that would not start.
    inputSource_ = previous;
    // The call fails either way, since the wanted source is not in use; this flag tells status()
    // whether the earlier one plays again.
    inputRestored_ = restartRunningInput();
    return false;
}

// The cable stops first so that its callback is not reading an input that is being stopped or
// replaced. It stays open, so the same endpoint carries on afterwards.
bool DeviceManager::restartRunningInput() {
    config_.cable->stop();
    if (!startInputStage()) {
        return false;
    }
    if (!config_.cable->start()) {
        // Withdraws the input that startInputStage has just published before stopping it.
        activeVoice_.store(nullptr, std::memory_order_release);
        inputFor(inputSource_)->stop();
        return false;
    }
    return true;
}

bool DeviceManager::setPreferredMicrophone(std::u16string_view endpointId) {
    if (!usable()) {
        return false;
    }
    preferredMicrophone_.assign(endpointId);
    if (!isRunning() || !microphoneInUse()) {
        return true;
    }
    const MicrophonePick pick = pickMicrophone();
    // The new preference may lead to the microphone already recording, for instance when the id is
    // not listed and the default is in use; a restart would only interrupt the cable.
    if (pick.endpoint && pick.endpoint->id == openMicrophone_) {
        return true;
    }
    return restartRunningInput();
}

std::vector<EndpointInfo> DeviceManager::listMicrophones() const {
    return microphoneCandidates(endpoints_, binding_ ? &*binding_ : nullptr);
}

MicrophonePick DeviceManager::pickMicrophone() const {
    return chooseMicrophone(endpoints_, binding_ ? &*binding_ : nullptr, preferredMicrophone_);
}

bool DeviceManager::microphoneInUse() const {
    return inputSource_ == InputSource::Pc && config_.microphone != nullptr;
}

bool DeviceManager::setMonitoring(bool on) {
    if (!usable()) {
        return false;
    }
    if (on) {
        if (config_.monitor == nullptr || !binding_) {
            return false;
        }
        if (!monitorEndpoint_) {
            // Only the cable is there to play into: remembered, and started as soon as
            // another output is listed.
            monitorRequested_ = true;
            return false;
        }
        // While running, a monitor that will not start fails the call and leaves the request as it
        // was. Otherwise the request is stored and enterRunning acts on it.
        if (isRunning() && !startMonitor()) {
            return false;
        }
        monitorRequested_ = true;
        return true;
    }
    // Stopping alone would not last, because recoverStreams starts a requested monitor again at
    // the next rescan.
    monitorRequested_ = false;
    stopMonitor();
    return true;
}

float DeviceManager::setMonitorVolume(float volume) {
    // NaN fails the comparison and lands on 0 with the negatives.
    const float stored = volume > 0.0f ? std::min(volume, 1.0f) : 0.0f;
    monitorVolume_.store(stored, std::memory_order_release);
    return stored;
}

// Only the mode changes, not the streams: the input keeps running during RunningSilent, so voice
// can begin with the next period. In other states the flag waits for enterRunning.
void DeviceManager::setVoiceRouting(bool on) {
    voiceRouting_ = on;
    if (state_ == DeviceState::RunningSilent && on) {
        state_ = DeviceState::RunningVoice;
        renderMode_.store(RenderMode::Voice, std::memory_order_release);
    } else if (state_ == DeviceState::RunningVoice && !on) {
        state_ = DeviceState::RunningSilent;
        renderMode_.store(RenderMode::Silence, std::memory_order_release);
    }
}

DeviceStatus DeviceManager::status() const {
    DeviceStatus status;
    status.state = state_;
    status.inputSource = inputSource_;
    status.cableBound = binding_.has_value();
    status.needsCable = needsCable();
    status.monitorRequested = monitorRequested_;
    status.monitorVolume = monitorVolume();
    status.monitorRunning = monitorActive_.load(std::memory_order_acquire);
    // A missing output is reported even before the start, whereas waiting is reported only while
    // running, as no monitor plays before that.
    if (monitorRequested_ && binding_ && !monitorEndpoint_) {
        status.monitorIssue = MonitorIssue::OnlyCable;
    } else if (monitorRequested_ && isRunning() && !status.monitorRunning) {
        status.monitorIssue = MonitorIssue::WaitingForDevice;
    }
    // Picked afresh from the last listing, so this is the microphone a start would use now and may
    // differ from the one open.
    const MicrophonePick pick = pickMicrophone();
    status.microphoneChoice = pick.choice;
    status.microphoneName = pick.endpoint ? pick.endpoint->name : std::string();
    status.microphoneWaiting = microphoneWaiting_;
    status.inputRestored = inputRestored_;
    return status;
}

// Publishes the input last, after it has started, and withdraws the old one before stopping it, so
// fillCable never picks up an input that is not running. On failure no input is published.
bool DeviceManager::startInputStage() {
    activeVoice_.store(nullptr, std::memory_order_release);
    stopStages();
    openMicrophone_.clear();
    VoiceInput* input = inputFor(inputSource_);
    if (input == nullptr) {
        return false;
    }
    if (microphoneInUse()) {
        // Never the system default blindly: it may be the cable's own capture side,
        // which would feed the cable back into itself.
        const MicrophonePick pick = pickMicrophone();
        if (!pick.endpoint) {
            return false;
        }
        // The endpoint has to be set before the start, as it applies to the next start only.
        config_.microphone->useEndpoint(pick.endpoint->id);
        if (!input->start()) {
            return false;
        }
        // Remembered so that later picks and events can be compared with what is really recording.
        openMicrophone_ = pick.endpoint->id;
        microphoneWaiting_ = false;
    } else if (!input->start()) {
        return false;
    }
    activeVoice_.store(input, std::memory_order_release);
    return true;
}

void DeviceManager::stopStages() {
    config_.phone->stop();
    config_.pc->stop();
}

// The mode and the input pointer are cleared first, so that callbacks still arriving produce
// nothing while the streams go down. The null tests matter for a manager destroyed before it was
// configured.
void DeviceManager::stopAll() {
    renderMode_.store(RenderMode::Off, std::memory_order_release);
    activeVoice_.store(nullptr, std::memory_order_release);
    if (config_.cable != nullptr) {
        config_.cable->stop();
    }
    if (config_.phone != nullptr) {
        config_.phone->stop();
    }
    if (config_.pc != nullptr) {
        config_.pc->stop();
    }
    openMicrophone_.clear();
    microphoneWaiting_ = false;
    stopMonitor();
    if (config_.cable != nullptr) {
        config_.cable->stop();
        config_.cable->close();
    }
}

// Lowering the flag first ends writes to the ring and makes fillMonitor return 0 while the stream
// closes. The request is untouched, so a monitor that died can be started again.
void DeviceManager::stopMonitor() {
    monitorActive_.store(false, std::memory_order_release);
    if (config_.monitor != nullptr) {
        config_.monitor->stop();
        config_.monitor->close();
    }
}

void DeviceManager::dropQueuedEvents() {
    events_.clear();
}

void DeviceManager::stop() {
    if (state_ == DeviceState::Stopped) {
        return;
    }
    stopAll();
    dropQueuedEvents();
    rescanRequested_.store(false, std::memory_order_release);
    emptyMonitorRing();
    voiceRouting_ = false;
    monitorRequested_ = false;
    state_ = DeviceState::Stopped;
}

void DeviceManager::onDeviceEvent(DeviceEventKind kind, std::u16string_view id) {
    EventSlot slot;
    // The slot holds at most kEventIdUnits units, so queueing an event needs no allocation for its
    // id.
    const std::size_t kept = std::min(id.size(), kEventIdUnits);
    slot.kind = kind;
    slot.idLength = kept;
    std::copy_n(id.data(), kept, slot.id.begin());
    // A full queue or a cut id loses what the event said: a full rescan stands in for it.
    if (!events_.push(slot) || id.size() > kEventIdUnits) {
        rescanRequested_.store(true, std::memory_order_release);
    }
}

// Decides whether an event is worth a new listing. A changed default can move the monitor or the
// microphone, with no binding any event may bring the cable, and an event without an id cannot be
// compared, so these always count.
bool DeviceManager::eventIsRelevant(const EventSlot& slot, bool streamWaiting) const {
    if (slot.kind == DeviceEventKind::DefaultChanged || !binding_ || slot.idLength == 0) {
        return true;
    }
    const std::u16string_view id(slot.id.data(), slot.idLength);
    if (id == binding_->render.id || id == binding_->capture.id) {
        return true;
    }
    // Any arrival may be the missing monitor output or microphone coming back.
    const bool arrival =
        slot.kind == DeviceEventKind::Added || slot.kind == DeviceEventKind::Activated;
    return (streamWaiting && arrival) ||
           (monitorRequested_ && monitorEndpoint_ && id == monitorEndpoint_->id) ||
           (!openMicrophone_.empty() && id == openMicrophone_) ||
           (microphoneInUse() && id == preferredMicrophone_);
}

// Finds streams that ended without a matching event, by asking the backends on each tick.
bool DeviceManager::noticeDeadStreams() {
    if (!isRunning()) {
        return false;
    }
    bool dead = false;
    if (!config_.cable->isStarted()) {
        dead = true;  // the rescan suspends and restarts the cable
    }
    if (monitorActive_.load(std::memory_order_acquire) && !config_.monitor->isStarted()) {
        stopMonitor();
        dead = true;
    }
    // The waiting flag makes a failure count once; without it every tick would list the endpoints
    // again until the microphone returned.
    if (microphoneInUse() && !microphoneWaiting_ && config_.microphone->failed()) {
        microphoneWaiting_ = true;
        dead = true;
    }
    return dead;
}

void DeviceManager::recoverStreams() {
    if (monitorRequested_ && !monitorActive_.load(std::memory_order_acquire)) {
        startMonitor();
    }
    if (microphoneInUse()) {
        const MicrophonePick pick = pickMicrophone();
        // True when the preferred microphone has come back or the default has changed. With
        // nothing to pick it is false, and a working microphone is left running.
        const bool moved = pick.endpoint && pick.endpoint->id != openMicrophone_;
        if ((microphoneWaiting_ || moved) && !restartRunningInput()) {
            microphoneWaiting_ = true;
        }
    }
}

// Returns how many events were taken from the queue, whether or not they mattered.
std::size_t DeviceManager::tick() {
    if (!usable()) {
        dropQueuedEvents();
        return 0;
    }
    // Reading and clearing in one step means that a request raised during this tick is kept for
    // the next.
    bool rescan = rescanRequested_.exchange(false, std::memory_order_acq_rel);
    std::size_t count = 0;
    const bool streamWaiting =
        microphoneWaiting_ ||
        (monitorRequested_ && isRunning() && !monitorActive_.load(std::memory_order_acquire));
    EventSlot slot;
    // The queue is drained to the end even once a rescan is certain, so a burst of events costs
    // one listing.
    for (; events_.pop(slot); ++count) {
        if (eventIsRelevant(slot, streamWaiting)) {
            rescan = true;
        }
    }
    // The call stands left of the || because its side effects are needed even when a rescan is
    // already due.
    rescan = noticeDeadStreams() || rescan;
    if (!rescan) {
        return count;
    }
    switch (state_) {
        case DeviceState::RunningSilent:
        case DeviceState::RunningVoice:
            refresh();
            if (!binding_) {
                // The cable is gone but its key remains, so a later listing that holds it lets
                // refreshAndResume start it again.
                stopAll();
                state_ = DeviceState::Suspended;
            } else if (config_.cable->isStarted()) {
                recoverStreams();
            } else {
                // The cable is listed again but its stream died with the old device
                // (removed and re-added between two ticks): start it afresh, or wait
                // suspended for the next event.
                stopAll();
                state_ = DeviceState::Suspended;
                if (startCableOutput()) {
                    enterRunning();
                }
            }
            break;
        case DeviceState::NoCable:
        case DeviceState::Ready:
        case DeviceState::Suspended:
            // Only Suspended starts streams here; NoCable and Ready merely follow the listing, and
            // playing waits for start().
            refreshAndResume();
            break;
        default:  // Released: events are consumed without effect.
            break;
    }
    return count;
}

// `user` must be the manager itself, as the cast is unchecked.
std::uint64_t DeviceManager::cableFill(void* user, std::span<float> out) {
    return static_cast<DeviceManager*>(user)->fillCable(out);
}

std::uint64_t DeviceManager::monitorFill(void* user, std::span<float> out) {
    return static_cast<DeviceManager*>(user)->fillMonitor(out);
}

std::uint64_t DeviceManager::fillCable(std::span<float> out) {
    const std::uint64_t n = out.size();
    const RenderMode mode = renderMode_.load(std::memory_order_acquire);
    if (mode == RenderMode::Off || n == 0) {
        return 0;
    }
    if (mode == RenderMode::Voice) {
        VoiceInput* voice = activeVoice_.load(std::memory_order_acquire);
        // The minimum keeps `got` inside the buffer. If 300 of 480 samples arrive, the last 180
        // are zeroed and one shortfall is counted for the period, not one for each sample.
        const std::uint64_t got = voice != nullptr ? std::min(voice->read(out), n) : 0;
        if (got < n) {
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(got), out.end(), 0.0f);
            voiceShortfalls_.fetch_add(1, std::memory_order_relaxed);
        }
    } else {
        std::fill(out.begin(), out.end(), 0.0f);
    }
    // The monitor receives just what the cable receives, silence included; the volume is applied
    // later in fillMonitor and never alters the cable.
    if (monitorActive_.load(std::memory_order_acquire)) {
        monitorRing_.write(out.data(), n);
    }
    return n;
}

// Two output devices run on separate clocks, so the ring slowly fills or empties. Dropping or
// repeating one sample in a period holds the fill in range without an audible jump.
std::uint64_t DeviceManager::fillMonitor(std::span<float> out) {
    const std::uint64_t n = out.size();
    if (!monitorActive_.load(std::memory_order_acquire) || n == 0) {
        return 0;
    }
    std::uint64_t fill = monitorRing_.readable();
    // Too far ahead for single samples to correct, so the backlog is cut to the low mark at once.
    // The average restarts from the new fill, or it would go on correcting an excess that is gone.
    if (fill > kMonitorTrimFillSamples) {
        fill -= monitorRing_.discard(fill - kMonitorLowFillSamples);
        monitorAverageFill_ = static_cast<float>(fill);
    }
    // Moves the average part of the way to the current fill, so one early or late period does not
    // set off a correction.
    monitorAverageFill_ += (static_cast<float>(fill) - monitorAverageFill_) * kMonitorFillSmoothing;
    if (fill < n) {
        std::fill(out.begin(), out.end(), 0.0f);  // kept for the next period
    } else if (monitorAverageFill_ > static_cast<float>(kMonitorHighFillSamples) && fill > n) {
        monitorRing_.read(out.data(), n);
        monitorRing_.discard(1);
    } else if (monitorAverageFill_ < static_cast<float>(kMonitorLowFillSamples) && n > 1) {
        monitorRing_.read(out.data(), n - 1);
        out[n - 1] = out[n - 2];
    } else {
        monitorRing_.read(out.data(), n);
    }
    const float volume = monitorVolume_.load(std::memory_order_acquire);
    for (float& sample : out) {
        sample *= volume;
    }
    return n;
}

}  // namespace vellantro::device
