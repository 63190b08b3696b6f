// The voice path's noise suppression over the speech DSP library's preprocessor.
#include "dsp/noise_suppressor.h"

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>

namespace vellantro::dsp {

namespace {

std::int16_t toPcm(float sample) {
    const float scaled = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
    return static_cast<std::int16_t>(std::lrint(scaled));
}

}  // namespace

NoiseSuppressor::~NoiseSuppressor() {
    if (state_ != nullptr) {
        speex_preprocess_state_destroy(state_);
    }
}

int NoiseSuppressor::attenuationDb(float strength) {
    const float s = std::isnan(strength) ? 0.5f : std::clamp(strength, 0.0f, 1.0f);
    return static_cast<int>(std::lround(kWeakestDb + s * (kStrongestDb - kWeakestDb)));
}

bool NoiseSuppressor::configure(float strength) {
    if (state_ != nullptr) {
        speex_preprocess_state_destroy(state_);
        state_ = nullptr;
    }
    pcm_.assign(kBlockFrames, 0);
    state_ = speex_preprocess_state_init(static_cast<int>(kBlockFrames),
                                         static_cast<int>(kSampleRateHz));
    if (state_ == nullptr) {
        return false;
    }
    // Only the suppressor: level control and reverberation removal stay off (voice
    // detection is off by default), so the rest of the chain sees the voice at its level.
    int on = 1;
    int off = 0;
    speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_DEREVERB, &off);
    setStrength(strength);
    return true;
}

void NoiseSuppressor::setStrength(float strength) {
    if (state_ == nullptr) {
        return;
    }
    int suppressDb = -attenuationDb(strength);
    speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppressDb);
}

void NoiseSuppressor::process(std::span<float> block) {
    if (state_ == nullptr || block.size() % kBlockFrames != 0) {
        return;
    }
    for (std::size_t at = 0; at < block.size(); at += kBlockFrames) {
        float* samples = block.data() + at;
        std::transform(samples, samples + kBlockFrames, pcm_.begin(), toPcm);
        speex_preprocess_run(state_, pcm_.data());
        std::transform(pcm_.begin(), pcm_.end(), samples,
                       [](std::int16_t s) { return static_cast<float>(s) / 32767.0f; });
    }
}

}  // namespace vellantro::dsp
