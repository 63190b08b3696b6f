// Finds a sent signal in a recording of the cable: window by window, where it lies (from
// the loudness envelopes, which survive pitch shifting and resampling), how well the
// waveform matches there, and where the recording dropped out. Test thread only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vellantro::e2e {

inline constexpr std::size_t kEnvelopeStepFrames = 48;  // 1 ms at 48 kHz

struct WindowMatch {
    std::size_t sourceStart = 0;  // first source frame of the window
    std::size_t frames = 0;
    long lagFrames = 0;  // recording index minus source index
    double envelopeCorrelation = 0.0;
    // Waveform products at the best fine lag (only when asked for).
    double crossProduct = 0.0;
    double sourceEnergy = 0.0;
    double recordedEnergy = 0.0;
};

struct MatchOptions {
    std::size_t windowFrames = 24000;  // 500 ms
    // The first window's search range (recording index minus source index).
    long minLagFrames = 0;
    long maxLagFrames = 48000;
    // Later windows are searched this far around the previous window's lag: enough for
    // a clock 0.5 % off plus the drift correction's steps.
    long trackFrames = 1440;
    bool waveform = true;           // refine each lag to the sample on the waveform
    double minSourceRms = 0.02;     // quieter windows are not matched
    double minEnvelopeMatch = 0.6;  // weaker envelope matches are dropped
};

// One entry per matched window, in source order.
std::vector<WindowMatch> matchWindows(const std::vector<float>& source,
                                      const std::vector<float>& recording,
                                      const MatchOptions& options);

// Waveform correlation over all matched windows together, each at its own lag.
double combinedCorrelation(const std::vector<WindowMatch>& windows);

// 10 ms blocks of the matched windows where the source is clearly audible (RMS above
// 0.02) but the recording at the window's lag holds less than a tenth of its level.
std::size_t countDropouts(const std::vector<float>& source, const std::vector<float>& recording,
                          const std::vector<WindowMatch>& windows, std::size_t fromSourceFrame);

// 10 ms blocks of the source from `fromSourceFrame` on that are clearly audible (RMS
// above 0.02): what countDropouts could count at most.
std::size_t countAudibleBlocks(const std::vector<float>& source, std::size_t fromSourceFrame);

// The gaps a test allows a machine that stalls now and then: 1 % of the audible blocks.
std::size_t gapsAllowedOnAStallingMachine(const std::vector<float>& source,
                                          std::size_t fromSourceFrame);

double rms(const float* samples, std::size_t count);

// One line per window (where it starts, its lag, how well it matched), for a failure's
// message: a lag that jumps shows a gap or a skip, a weak window alone a local fault.
std::string describeWindows(const std::vector<WindowMatch>& windows);

// The value below which `fraction` of `values` lie (nearest rank).
double quantile(std::vector<double> values, double fraction);

}  // namespace vellantro::e2e
