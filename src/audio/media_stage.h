// A voice input for the cable: one period of voice (phone pipeline or PC microphone)
// through the voice chain, mixed with the soundboard's sounds.
//
// Threads: read on the cable stream's audio thread (no allocation, lock or system
// call); pump on the media pump thread (phone stage only); start, stop, isRunning and
// inputPeak on the main thread. read and pump share no buffer; the pipeline between
// them is single-producer single-consumer.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "audio/receive_pipeline.h"
#include "device/voice_input.h"
#include "dsp/voice_chain.h"
#include "net/audio_ring.h"
#include "playback/soundboard.h"

namespace vellantro::audio {

class MediaStage final : public device::VoiceInput {
  public:
    static constexpr std::size_t kMaxBlockSamples = 4096;
    static constexpr std::size_t kMixSources = playback::kSoundboardVoices;  // one per voice

    // The phone stage passes no capture; the PC stage passes the microphone. Nothing is
    // owned: every referenced object must outlive the stage.
    MediaStage(net::AudioRing& ring, ReceivePipeline& pipeline, dsp::VoiceChain& chain,
               playback::Soundboard& soundboard, device::VoiceInput* capture = nullptr);
    MediaStage(const MediaStage&) = delete;
    MediaStage& operator=(const MediaStage&) = delete;

    // Starts the capture first when there is one; false (stage stays stopped) when it
    // does not start.
    bool start() override;
    void stop() override;
    bool isRunning() const override { return running_.load(std::memory_order_acquire); }

    // Exactly out.size() processed samples, or 0 (out untouched) when stopped or the
    // block is empty or longer than 4096. A refused chain block yields silence.
    std::uint64_t read(std::span<float> out) override;

    // Moves everything waiting in the ring into the pipeline, one datagram at a time.
    // Returns the number of samples read from the ring.
    std::uint64_t pump();

    // s / 32768: -32768 is exactly -1.0.
    static constexpr float pcmToFloat(std::int16_t s) { return static_cast<float>(s) / 32768.0f; }

    // Largest |voice sample| of the last period, 0 after stop.
    float inputPeak() const { return inputPeak_.load(std::memory_order_acquire); }

  private:
    net::AudioRing& ring_;
    ReceivePipeline& pipeline_;
    dsp::VoiceChain& chain_;
    playback::Soundboard& soundboard_;
    device::VoiceInput* capture_;

    // Audio thread.
    std::array<std::int16_t, kMaxBlockSamples> pcmBlock_{};
    std::array<float, kMaxBlockSamples> voiceBlock_{};
    std::array<dsp::MixSource, kMixSources> sources_{};
    // Pump thread.
    std::array<std::int16_t, kMaxBlockSamples> pumpBlock_{};

    std::atomic<bool> running_{false};
    std::atomic<float> inputPeak_{0.0f};
};

}  // namespace vellantro::audio
