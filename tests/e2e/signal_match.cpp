// Envelope alignment, waveform correlation and dropout search.
#include "signal_match.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace vellantro::e2e {

namespace {

// Finds where each window of a source signal turns up in a recording and how well it survived.
// matchWindows first aligns slow loudness envelopes, which is cheap and tolerates a pitch change,
// and on request refines the lag on the samples themselves. The resulting windows carry lags and
// raw sums, which combinedCorrelation, countDropouts and describeWindows then read. A positive lag
// means the sound sits later in the recording than in the source, in frames throughout, except
// inside the envelope search, which counts envelope steps.
constexpr long kFineSearchFrames = 96;     // +-2 ms around the envelope's lag
constexpr std::size_t kPieceFrames = 960;  // 20 ms
constexpr std::size_t kEnvelopeSmoothingSteps = 10;
constexpr std::size_t kBlockFrames = 480;  // 10 ms
constexpr double kAudibleRms = 0.02;

// Mean magnitude over 10 ms, one value per millisecond: smooth enough that the pitch
// periods (and so a pitch shift) leave it alone, fine enough to place words.
std::vector<double> envelope(const std::vector<float>& x) {
    // A last step that is not full is dropped.
    std::vector<double> steps(x.size() / kEnvelopeStepFrames);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        double sum = 0.0;
        for (std::size_t k = 0; k < kEnvelopeStepFrames; ++k) {
            sum += std::fabs(x[i * kEnvelopeStepFrames + k]);
        }
        steps[i] = sum / kEnvelopeStepFrames;
    }
    std::vector<double> env(steps.size(), 0.0);
    double running = 0.0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        running += steps[i];
        // Drops the step that leaves the ten-step sum. The first nine values are also divided by
        // ten and so ramp up, in the same way for both signals.
        if (i >= kEnvelopeSmoothingSteps) {
            running -= steps[i - kEnvelopeSmoothingSteps];
        }
        env[i] = running / kEnvelopeSmoothingSteps;
    }
    return env;
}

// Normalised correlation of a[from, from+n) with b[from+lag, from+lag+n), means removed.
double envelopeCorrelation(const std::vector<double>& a, const std::vector<double>& b,
                           std::size_t from, std::size_t n, long lag) {
    const long start = static_cast<long>(from) + lag;
    // Lags that would read outside either envelope get the lowest possible correlation, as do flat
    // stretches below, where the division would be by zero.
    if (start < 0 || static_cast<std::size_t>(start) + n > b.size() || from + n > a.size()) {
        return -1.0;
    }
    double ma = 0.0, mb = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        ma += a[from + i];
        mb += b[static_cast<std::size_t>(start) + i];
    }
    ma /= static_cast<double>(n);
    mb /= static_cast<double>(n);
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double da = a[from + i] - ma;
        const double db = b[static_cast<std::size_t>(start) + i] - mb;
        ab += da * db;
        aa += da * da;
        bb += db * db;
    }
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : -1.0;
}

// Leaves raw sums, not a ratio, so that pieces and windows can be added up later. It checks no
// bounds: the caller must make sure both ranges lie inside their signals.
void waveformProducts(const std::vector<float>& source, const std::vector<float>& recording,
                      std::size_t from, std::size_t n, long lag, WindowMatch& out) {
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double a = source[from + i];
        const double b = recording[static_cast<std::size_t>(static_cast<long>(from + i) + lag)];
        ab += a * b;
        aa += a * a;
        bb += b * b;
    }
    out.crossProduct = ab;
    out.sourceEnergy = aa;
    out.recordedEnergy = bb;
}

// The drift correction stretches time by up to a few tenths of a percent, which over a
// whole window is enough to put high frequencies out of phase: each 20 ms piece of the
// window gets its own lag, to the sample, within 2 ms of the envelope's. The window's
// lag becomes that of its first piece.
void refineOnWaveform(const std::vector<float>& source, const std::vector<float>& recording,
                      WindowMatch& window) {
    // Kept apart because the first piece overwrites window.lagFrames; later pieces must still
    // search around the envelope's lag.
    const long coarse = window.lagFrames;
    window.crossProduct = window.sourceEnergy = window.recordedEnergy = 0.0;
    for (std::size_t piece = window.sourceStart;
         piece + kPieceFrames <= window.sourceStart + window.frames; piece += kPieceFrames) {
        WindowMatch best;
        // Below the -1 given to silent pieces, so the first lag that fits inside the recording is
        // always taken.
        double bestScore = -2.0;
        for (long lag = coarse - kFineSearchFrames; lag <= coarse + kFineSearchFrames; ++lag) {
            const long start = static_cast<long>(piece) + lag;
            if (start < 0 || static_cast<std::size_t>(start) + kPieceFrames > recording.size()) {
                continue;
            }
            WindowMatch candidate;
            candidate.lagFrames = lag;
            waveformProducts(source, recording, piece, kPieceFrames, lag, candidate);
            const double energy = candidate.sourceEnergy * candidate.recordedEnergy;
            const double score = energy > 0.0 ? candidate.crossProduct / std::sqrt(energy) : -1.0;
            if (score > bestScore) {
                bestScore = score;
                best = candidate;
            }
        }
        if (piece == window.sourceStart) {
            window.lagFrames = best.lagFrames;
        }
        // Adding the sums weights each piece by its energy, so near-silent pieces hardly count.
        window.crossProduct += best.crossProduct;
        window.sourceEnergy += best.sourceEnergy;
        window.recordedEnergy += best.recordedEnergy;
    }
}

}  // namespace

double rms(const float* samples, std::size_t count) {
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    return count == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(count));
}

// Walks the source in windows that do not overlap and returns only those that are loud enough and
// were found, so the list can be shorter than the source suggests. windowFrames must be above
// zero, as it is also the loop's step, and a multiple of kEnvelopeStepFrames for the envelope
// positions to be exact.
std::vector<WindowMatch> matchWindows(const std::vector<float>& source,
                                      const std::vector<float>& recording,
                                      const MatchOptions& options) {
    const std::vector<double> a = envelope(source);
    const std::vector<double> b = envelope(recording);
    const auto step = static_cast<long>(kEnvelopeStepFrames);
    const std::size_t n = options.windowFrames / kEnvelopeStepFrames;
    std::vector<WindowMatch> matches;
    bool tracking = false;
    long previousLag = 0;
    for (std::size_t from = 0; from + options.windowFrames <= source.size();
         from += options.windowFrames) {
        if (rms(source.data() + from, options.windowFrames) < options.minSourceRms) {
            continue;
        }
        WindowMatch best;
        best.sourceStart = from;
        best.frames = options.windowFrames;
        auto search = [&](long lo, long hi) {
            // Reset on each call, so a search of the whole range replaces a weak result found near
            // the last lag.
            best.envelopeCorrelation = -2.0;
            for (long lag = lo / step; lag <= hi / step; ++lag) {
                const double c = envelopeCorrelation(a, b, from / kEnvelopeStepFrames, n, lag);
                if (c > best.envelopeCorrelation) {
                    best.envelopeCorrelation = c;
                    best.lagFrames = lag * step;
                }
            }
        };
        // Staying near the last lag saves time and keeps repeated sounds from matching at the
        // wrong repetition.
        if (tracking) {
            search(previousLag - options.trackFrames, previousLag + options.trackFrames);
        }
        // Not found near the last place (or nothing found yet): the whole range.
        if (!tracking || best.envelopeCorrelation < options.minEnvelopeMatch) {
            search(options.minLagFrames, options.maxLagFrames);
        }
        // A window that is not found leaves previousLag alone, so the next one still starts from
        // the last good match.
        if (best.envelopeCorrelation < options.minEnvelopeMatch) {
            continue;
        }
        if (options.waveform) {
            refineOnWaveform(source, recording, best);
        }
        matches.push_back(best);
        tracking = true;
        // After refinement this is the lag of the window's first piece.
        previousLag = best.lagFrames;
    }
    return matches;
}

// Correlation over all windows as if they were one signal. Products 8 and 0 with energies 10 and 1
// on both sides give 8 / 11, about 0.73, where a plain mean of 0.8 and 0 would give 0.4. Needs
// windows matched with the waveform option, which fills the sums; without energy the result is 0.
double combinedCorrelation(const std::vector<WindowMatch>& windows) {
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (const WindowMatch& w : windows) {
        ab += w.crossProduct;
        aa += w.sourceEnergy;
        bb += w.recordedEnergy;
    }
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// Counts 10 ms blocks that are audible in the source but below a tenth of that level, or outside
// the recording, at the window's lag. A block at 48000 with lag 2400 is compared with the
// recording at 50400; if sent at 0.2 rms, it is a dropout below 0.02. The windows must come from
// this same source and recording, and stretches without a matched window are not examined.
std::size_t countDropouts(const std::vector<float>& source, const std::vector<float>& recording,
                          const std::vector<WindowMatch>& windows, std::size_t fromSourceFrame) {
    std::size_t dropouts = 0;
    for (const WindowMatch& w : windows) {
        // A window that straddles fromSourceFrame is examined from there on, and one that ends
        // before it is passed over.
        for (std::size_t at = std::max(w.sourceStart, fromSourceFrame);
             at + kBlockFrames <= w.sourceStart + w.frames; at += kBlockFrames) {
            const long r = static_cast<long>(at) + w.lagFrames;
            const bool inside =
                r >= 0 && static_cast<std::size_t>(r) + kBlockFrames <= recording.size();
            const double sent = rms(source.data() + at, kBlockFrames);
            if (sent > kAudibleRms &&
                (!inside || rms(recording.data() + r, kBlockFrames) < 0.1 * sent)) {
                ++dropouts;
            }
        }
    }
    return dropouts;
}

std::string describeWindows(const std::vector<WindowMatch>& windows) {
    std::string text = "windows (source start s, lag frames, envelope, waveform):";
    for (const WindowMatch& w : windows) {
        // Zero when the waveform was not compared or one side is silent, so the ratio is printed
        // as 0.
        const double energy = std::sqrt(w.sourceEnergy * w.recordedEnergy);
        char line[96];
        std::snprintf(line, sizeof line, "\n  %.2f %ld %.3f %.3f",
                      static_cast<double>(w.sourceStart) / 48000.0, w.lagFrames,
                      w.envelopeCorrelation, energy > 0.0 ? w.crossProduct / energy : 0.0);
        text += line;
    }
    return text;
}

// Uses the same block length and loudness limit as countDropouts, so the two counts can be
// compared.
std::size_t countAudibleBlocks(const std::vector<float>& source, std::size_t fromSourceFrame) {
    std::size_t blocks = 0;
    for (std::size_t at = fromSourceFrame; at + kBlockFrames <= source.size(); at += kBlockFrames) {
        blocks += rms(source.data() + at, kBlockFrames) > kAudibleRms ? 1 : 0;
    }
    return blocks;
}

// One block in a hundred, rounded down: 250 audible blocks allow 2, and 99 allow none.
std::size_t gapsAllowedOnAStallingMachine(const std::vector<float>& source,
                                          std::size_t fromSourceFrame) {
    return countAudibleBlocks(source, fromSourceFrame) / 100;
}

// Nearest-rank quantile, always one of the given values: 0.5 of five values gives rank 3, the
// middle one. Takes a copy because it sorts. The fraction must not be negative; 0 gives the
// smallest value, and 1 or more the largest.
double quantile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const auto rank =
        static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

}  // namespace vellantro::e2e
