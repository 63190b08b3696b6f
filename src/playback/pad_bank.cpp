// Loading, replacing, removing and naming pads, and the streaming worker's loop. Main
// thread, except streamingLoop, which runs on the bank's streaming worker.
#include "playback/pad_bank.h"

#include <algorithm>
#include <chrono>

#include "platform/thread_name.h"
#include "playback/pad_file_name.h"

namespace vellantro::playback {
namespace {

// Keeps each pad, its library sound and its soundboard registration in step, while a worker thread
// tops up streaming sounds. A load imports, sets the source's pointer and calls assignPad, and
// only then fills the pad's fields, the load order and the refill entry; a refused registration
// undoes the first steps. Removal unregisters, takes the sound from the audio thread and the
// worker, frees it and clears the fields. A nonzero id marks a pad as loaded. Main thread and
// worker meet in the refill table and the sweep mutex.
constexpr std::int32_t kMaxPadColour = 0xFFFFFF;

bool isSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A UTF-8 lead byte or a single-byte character: where a sequence may be cut before.
bool startsCharacter(unsigned char c) {
    // Continuation bytes have the form 10xxxxxx: 0xA9 gives 0x80 and is refused, while 0xC3 gives
    // 0xC0 and passes.
    return (c & 0xC0) != 0x80;
}

}  // namespace

// Control characters go first, so blanks hidden behind one are still trimmed. A name with nothing
// else in it comes back empty, which callers replace with the file's name.
std::string cleanPadName(std::string_view name) {
    std::string out;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            continue;
        }
        out += c;
    }
    std::size_t first = 0;
    while (first < out.size() && isSpace(static_cast<unsigned char>(out[first])))
        ++first;
    std::size_t last = out.size();
    while (last > first && isSpace(static_cast<unsigned char>(out[last - 1])))
        --last;
    out = out.substr(first, last - first);
    if (out.size() > kMaxPadNameBytes) {
        std::size_t cut = kMaxPadNameBytes;
        // out[cut] is the first byte dropped, and exists because the name is longer than the
        // limit. With a two-byte character at bytes 127 and 128, cut steps back from 128 to 127
        // and the whole character goes.
        while (cut > 0 && !startsCharacter(static_cast<unsigned char>(out[cut])))
            --cut;
        out.resize(cut);
    }
    return out;
}

PadBank::PadBank(SoundboardControl& control, const Soundboard& soundboard,
                 std::uint64_t budgetBytes)
    : control_(control), soundboard_(soundboard), library_(budgetBytes) {
    for (auto& entry : refilled_)
        entry.store(nullptr, std::memory_order_relaxed);
    // Started last, when every member the loop touches has been built; the destructor joins it
    // before any of them goes.
    streamingWorker_ = std::jthread([this](std::stop_token stop) {
        platform::setCurrentThreadName("streaming");
        streamingLoop(stop);
    });
}

PadBank::~PadBank() {
    streamingWorker_.request_stop();
    if (streamingWorker_.joinable())
        streamingWorker_.join();
}

void PadBank::streamingLoop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        bool any = false;
        {
            // Held for the whole sweep but not for the sleep, so releaseSound waits for running
            // refills and not for the pause after them.
            const std::lock_guard<std::mutex> sweep(sweepMutex_);
            for (auto& entry : refilled_) {
                if (LibrarySound* sound = entry.load(std::memory_order_acquire)) {
                    sound->refill();
                    any = true;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(any ? kStreamingWorkerPeriodMs
                                                                  : kStreamingWorkerIdlePeriodMs));
    }
}

LibrarySound* PadBank::sound(std::size_t pad) const {
    return pad < kPadCount ? pads_[pad].source.sound() : nullptr;
}

SoundSettings PadBank::options(std::size_t pad) const {
    return loaded(pad) ? soundboard_.settingsOf(pads_[pad].id).value_or(SoundSettings{})
                       : SoundSettings{};
}

bool PadBank::isPlaying(std::size_t pad) const {
    return loaded(pad) && soundboard_.isPlaying(pads_[pad].id);
}

float PadBank::progress(std::size_t pad) const {
    const LibrarySound* playing = sound(pad);
    if (playing == nullptr || playing->length48k() == 0 || !isPlaying(pad))
        return 0.0f;
    const double at = static_cast<double>(soundboard_.positionOf(pads_[pad].id));
    return static_cast<float>(std::min(1.0, at / static_cast<double>(playing->length48k())));
}

std::size_t PadBank::padOfId(std::int32_t id) const {
    for (std::size_t pad = 0; pad < kPadCount; ++pad) {
        // Empty pads hold id 0, so without the zero check an id of 0 would find the first empty
        // pad.
        if (id != 0 && pads_[pad].id == id)
            return pad;
    }
    return kPadCount;
}

PadLoad PadBank::load(std::size_t pad, const std::filesystem::path& path, SoundSettings options,
                      std::int32_t id, std::string_view name, std::int32_t colour) {
    PadLoad out;
    if (pad >= kPadCount || loaded(pad) || id < 0)
        return out;
    out.import = library_.import(path);
    if (out.import.sound == nullptr && id == 0)
        return out;
    Pad& p = pads_[pad];
    // The soundboard may read the source as soon as it is registered.
    p.source.setSound(out.import.sound);
    const std::int32_t assigned = control_.assignPad(padIdOf(pad), &p.source, options, id);
    if (assigned <= 0) {
        p.source.setSound(nullptr);
        library_.remove(out.import.sound);
        out.import.sound = nullptr;
        return out;
    }
    p.id = assigned;
    p.path = path;
    p.name = cleanPadName(name);
    if (p.name.empty())
        p.name = cleanPadName(padFileName(path));
    p.colour = colour >= 0 && colour <= kMaxPadColour ? colour : kNoPadColour;
    // Stays within the array: a loaded pad is refused above and forget takes a pad out, so a pad
    // is listed once at most.
    order_[orderCount_++] = pad;
    refilled_[pad].store(out.import.sound, std::memory_order_release);
    out.registered = true;
    return out;
}

PadLoad PadBank::replace(std::size_t pad, const std::filesystem::path& path) {
    PadLoad out;
    if (!loaded(pad))
        return out;
    // Imported before the old sound is touched, so a failed import changes nothing on the pad;
    // until releaseSound both sounds exist side by side.
    out.import = library_.import(path);
    if (out.import.sound == nullptr)
        return out;
    Pad& p = pads_[pad];
    // Read before removeSound, since afterwards the soundboard may hold no settings for this id
    // and the defaults would come back.
    const SoundSettings options = this->options(pad);
    if (!control_.removeSound(p.id)) {
        library_.remove(out.import.sound);
        out.import.sound = nullptr;
        return out;
    }
    releaseSound(pad);
    // Registered again under the same id, so favourites and the phone keep playing it.
    p.source.setSound(out.import.sound);
    const std::int32_t assigned = control_.assignPad(padIdOf(pad), &p.source, options, p.id);
    if (assigned != p.id) {
        // The queue was full between two commands: the pad ends up empty, not wrong.
        p.source.setSound(nullptr);
        library_.remove(out.import.sound);
        out.import.sound = nullptr;
        forget(pad);
        return out;
    }
    // Compared while p.path is still the old file: a pad named Kick from Kick.wav becomes Snare
    // with Snare.wav, but one renamed Boom keeps its name.
    if (p.name == cleanPadName(padFileName(p.path)))
        p.name = cleanPadName(padFileName(path));
    p.path = path;
    refilled_[pad].store(out.import.sound, std::memory_order_release);
    out.registered = true;
    return out;
}

// The caller must have unregistered the sound first. The pointer is saved before detach clears it,
// and goes to the library only after both the audio thread and the worker have let go. The id
// stays, which lets replace register the pad again.
void PadBank::releaseSound(std::size_t pad) {
    Pad& p = pads_[pad];
    LibrarySound* held = p.source.sound();
    p.source.detach();
    refilled_[pad].store(nullptr, std::memory_order_release);
    {
        // Once a sweep started after the store above, the worker cannot reach it.
        const std::lock_guard<std::mutex> sweep(sweepMutex_);
    }
    library_.remove(held);
}

void PadBank::forget(std::size_t pad) {
    Pad& p = pads_[pad];
    p.id = 0;
    p.path.clear();
    p.name.clear();
    p.colour = kNoPadColour;
    // std::remove closes the gap and keeps the order: 4, 9, 2 without 9 becomes 4, 2 and the count
    // drops to 2.
    orderCount_ = static_cast<std::size_t>(
        std::remove(order_.begin(), order_.begin() + orderCount_, pad) - order_.begin());
}

bool PadBank::remove(std::size_t pad) {
    if (!loaded(pad) || !control_.removeSound(pads_[pad].id))
        return false;
    releaseSound(pad);
    forget(pad);
    return true;
}

bool PadBank::rename(std::size_t pad, std::string_view name) {
    if (!loaded(pad))
        return false;
    std::string clean = cleanPadName(name);
    pads_[pad].name = clean.empty() ? cleanPadName(padFileName(pads_[pad].path)) : clean;
    return true;
}

bool PadBank::setColour(std::size_t pad, std::int32_t colour) {
    if (!loaded(pad) || colour < kNoPadColour || colour > kMaxPadColour)
        return false;
    pads_[pad].colour = colour;
    return true;
}

bool PadBank::play(std::size_t pad) {
    return loaded(pad) && control_.play(pads_[pad].id);
}

bool PadBank::setOptions(std::size_t pad, SoundSettings options) {
    return loaded(pad) && control_.updateSoundSettings(pads_[pad].id, options);
}

}  // namespace vellantro::playback
