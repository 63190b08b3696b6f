// Equal-power crossfade; kept out of line because it needs ParamRamp complete.
#include "dsp/sample_math.h"

#include "dsp/param_ramp.h"

namespace vellantro::dsp {

double equalPowerMix(ParamRamp& ramp, double dry, double wet) {
    const double p = ramp.advance();
    double mixed;
    if (p <= 0.0) {
        mixed = dry;
    } else if (p >= 1.0) {
        mixed = wet;
    } else {
        const double angle = p * kPi / 2.0;
        mixed = std::cos(angle) * sanitize(dry) + std::sin(angle) * sanitize(wet);
    }
    return sanitize(mixed);
}

}  // namespace vellantro::dsp
