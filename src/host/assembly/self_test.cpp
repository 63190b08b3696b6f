// The self-test's checks: the catalog, the audio path's building blocks run for real on
// a synthetic tone, and the audio server answers (a connection, no stream). No network
// is opened.
#include "host/assembly/self_test.h"

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "audio/receive_pipeline.h"
#include "audio/stream_resampler.h"
#include "device/audio_backend.h"
#include "device/audio_streams.h"
#include "dsp/voice_chain.h"
#include "dsp/voice_params.h"

namespace vellantro {

namespace {

constexpr std::size_t kPeriodFrames = device::kStreamPeriodFrames;
constexpr int kShiftedBlocks = 40;  // enough for the shifter to engage and warm up
// The shifter takes its delay in a pause, so the tone follows a short silence.
constexpr int kPauseBlocks = 10;
constexpr double kToneHz = 220.0;
constexpr double kSampleRateHz = device::kStreamSampleRateHz;

bool catalogLoaded(const core::LocaleCatalog& catalog) {
    return !catalog.text(core::MessageKey::cli_self_test).empty() &&
           !catalog.text(core::MessageKey::value_yes).empty() &&
           !catalog.text(core::MessageKey::value_no).empty();
}

float toneSample(std::size_t n) {
    return 0.25f *
           static_cast<float>(std::sin(2.0 * std::numbers::pi * kToneHz * n / kSampleRateHz));
}

// A voice-chain block with noise suppression and the pitch shifter engaged gives finite,
// non-silent output.
bool voiceChainWorks() {
    dsp::VoiceParams params;
    params.pitchSemitones = 4.0;
    params.formantSemitones = -2.0;
    params.noiseSuppressionOn = 1;
    dsp::VoiceChain chain;
    chain.configure(params);
    std::array<float, kPeriodFrames> in{};
    std::array<float, kPeriodFrames> out{};
    bool finite = true;
    float peak = 0.0f;
    std::size_t n = 0;
    for (int block = 0; block < kShiftedBlocks; ++block) {
        for (float& s : in) {
            s = block < kPauseBlocks ? 0.0f : toneSample(n++);
        }
        if (!chain.process(in, {}, out)) {
            return false;
        }
        for (float s : out) {
            finite = finite && std::isfinite(s);
            peak = std::max(peak, std::fabs(s));
        }
    }
    return finite && peak > 0.0f && chain.status().shifterLatencySamples > 0;
}

// The receive pipeline configures, takes a tone and pulls a full period back.
bool receivePipelineWorks() {
    audio::ReceivePipeline pipeline;
    if (pipeline.configure(audio::ReceivePipelineConfig{}) != audio::PipelineStatus::Ok ||
        pipeline.reset() != audio::PipelineStatus::Ok) {
        return false;
    }
    std::vector<std::int16_t> tone(4 * kPeriodFrames);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = static_cast<std::int16_t>(toneSample(i) * 32767.0f);
    }
    pipeline.push(tone.data(), tone.size());
    std::array<std::int16_t, kPeriodFrames> out{};
    const audio::PullResult result = pipeline.pull(out.data(), out.size());
    return result.status == audio::PipelineStatus::Ok && result.frames == kPeriodFrames;
}

// The drift resampler converts at a ratio away from 1.
bool resamplerWorks() {
    audio::StreamResampler resampler;
    if (resampler.create({1, kPeriodFrames, 64, 0.5}) != audio::ResamplerStatus::Done) {
        return false;
    }
    std::vector<std::int16_t> in(resampler.inputCapacity());
    for (std::size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<std::int16_t>(toneSample(i) * 32767.0f);
    }
    std::array<std::int16_t, kPeriodFrames> out{};
    std::uint64_t generated = 0;
    for (int call = 0; call < 4; ++call) {
        const audio::ResampleResult r =
            resampler.process(in.data(), in.size(), out.data(), out.size(), 1.01);
        if (r.status != audio::ResamplerStatus::Done) {
            return false;
        }
        generated += r.generated;
    }
    return generated > 0;
}

}  // namespace

SelfTestResult runSelfTest(const core::LocaleCatalog& catalog) {
    SelfTestResult result;
    result.audioBackend = device::audioBackendDescription();
    // The audio server last: it is the one check that may wait (a few seconds at most).
    result.passed = catalogLoaded(catalog) && !result.audioBackend.empty() && voiceChainWorks() &&
                    receivePipelineWorks() && resamplerWorks() && device::audioServerReachable();
    return result;
}

}  // namespace vellantro
