// Media stage: voice, sounds and chain for one cable period (audio thread), and the
// ring-to-pipeline pump (pump thread).
#include "audio/media_stage.h"

#include <algorithm>
#include <cmath>

namespace vellantro::audio {

MediaStage::MediaStage(net::AudioRing& ring, ReceivePipeline& pipeline, dsp::VoiceChain& chain,
                       playback::Soundboard& soundboard, device::VoiceInput* capture)
    : ring_(ring), pipeline_(pipeline), chain_(chain), soundboard_(soundboard), capture_(capture) {}

bool MediaStage::start() {
    if (capture_ != nullptr && !capture_->start()) {
        return false;
    }
    running_.store(true, std::memory_order_release);
    return true;
}

void MediaStage::stop() {
    running_.store(false, std::memory_order_release);
    if (capture_ != nullptr) {
        capture_->stop();
    }
    inputPeak_.store(0.0f, std::memory_order_release);
}

std::uint64_t MediaStage::read(std::span<float> out) {
    const std::size_t n = out.size();
    if (n == 0 || n > kMaxBlockSamples || !running_.load(std::memory_order_acquire)) {
        return 0;
    }
    const std::span<float> voice(voiceBlock_.data(), n);
    if (capture_ == nullptr) {
        const PullResult pulled = pipeline_.pull(pcmBlock_.data(), n);
        // The pipeline fills all n; a short answer is still padded, never left stale.
        std::fill(pcmBlock_.begin() +
                      static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(pulled.frames, n)),
                  pcmBlock_.begin() + static_cast<std::ptrdiff_t>(n), std::int16_t{0});
        for (std::size_t i = 0; i < n; ++i) {
            voice[i] = pcmToFloat(pcmBlock_[i]);
        }
    } else {
        const std::uint64_t got = std::min<std::uint64_t>(capture_->read(voice), n);
        std::fill(voice.begin() + static_cast<std::ptrdiff_t>(got), voice.end(), 0.0f);
    }
    float peak = 0.0f;
    for (const float x : voice) {
        peak = std::max(peak, std::fabs(x));
    }
    inputPeak_.store(peak, std::memory_order_release);

    const std::size_t k = soundboard_.render(n, sources_);
    const bool ok = chain_.process(voice, std::span<const dsp::MixSource>(sources_.data(), k), out);
    if (!ok) {
        std::fill(out.begin(), out.end(), 0.0f);
    }
    return n;
}

std::uint64_t MediaStage::pump() {
    // What is waiting now, datagram by datagram (the pipeline needs their stamps); what
    // arrives meanwhile waits for the next pass.
    const std::uint64_t waiting = ring_.readable();
    std::uint64_t total = 0;
    while (total < waiting) {
        net::DatagramStamp stamp;
        const std::uint64_t got = ring_.readDatagram(stamp, pumpBlock_.data(), pumpBlock_.size());
        if (got == 0) {
            break;
        }
        pipeline_.pushDatagram(stamp, pumpBlock_.data(), got);
        total += got;
    }
    return total;
}

}  // namespace vellantro::audio
