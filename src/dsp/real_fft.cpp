// Half-bin real transform by packing: u[n] = (x[2n] + i x[2n+1]) e^(-i pi n / M) has the
// DFT U[k] = E[k] + i O[k], where E and O are the half-bin spectra of the even and odd
// samples; their symmetry E[M-1-k] = conj(E[k]) separates them again.
#include "dsp/real_fft.h"

#include <cmath>

namespace vellantro::dsp {

bool RealFft::isSupportedSize(std::size_t n) {
    return n >= 2 && n % 2 == 0 && Fft::isSupportedSize(n / 2);
}

bool RealFft::configure(std::size_t n) {
    size_ = 0;
    if (!isSupportedSize(n) || !fft_.configure(n / 2)) {
        return false;
    }
    const std::size_t half = n / 2;
    preRe_.assign(half, 0.0f);
    preIm_.assign(half, 0.0f);
    postRe_.assign(half, 0.0f);
    postIm_.assign(half, 0.0f);
    const double pi = 3.14159265358979323846;
    for (std::size_t i = 0; i < half; ++i) {
        const double pre = -pi * static_cast<double>(i) / static_cast<double>(half);
        const double post = -pi * static_cast<double>(2 * i + 1) / static_cast<double>(n);
        preRe_[i] = static_cast<float>(std::cos(pre));
        preIm_[i] = static_cast<float>(std::sin(pre));
        postRe_[i] = static_cast<float>(std::cos(post));
        postIm_[i] = static_cast<float>(std::sin(post));
    }
    packedRe_.assign(half, 0.0f);
    packedIm_.assign(half, 0.0f);
    binsRe_.assign(half, 0.0f);
    binsIm_.assign(half, 0.0f);
    size_ = n;
    return true;
}

RealFftRotations RealFft::rotations() const {
    return RealFftRotations{size_ / 2, preRe_.data(), preIm_.data(), postRe_.data(),
                            postIm_.data()};
}

// Each rotation runs on the vector kernels where they have a form for it, else on the
// scalar loop beside it.
void RealFft::forward(const float* __restrict time, std::complex<float>* __restrict spectrum) {
    const std::size_t half = size_ / 2;
    const RealFftRotations r = rotations();
    float* __restrict ur = packedRe_.data();
    float* __restrict ui = packedIm_.data();
    if (kernels_ == nullptr || !kernels_->packSamples(r, time, ur, ui)) {
        for (std::size_t i = 0; i < half; ++i) {
            const float a = time[2 * i];
            const float b = time[2 * i + 1];
            ur[i] = a * preRe_[i] - b * preIm_[i];
            ui[i] = a * preIm_[i] + b * preRe_[i];
        }
    }
    fft_.forward(ur, ui, binsRe_.data(), binsIm_.data());
    const float* __restrict vr = binsRe_.data();
    const float* __restrict vi = binsIm_.data();
    // std::complex<float> arrays may be read and written as interleaved float pairs.
    if (kernels_ != nullptr &&
        kernels_->unpackBands(r, vr, vi, reinterpret_cast<float*>(spectrum))) {
        return;
    }
    for (std::size_t k = 0; k < half; ++k) {
        const std::size_t j = half - 1 - k;
        // E = (U[k] + conj(U[j])) / 2, O = (U[k] - conj(U[j])) / 2i
        const float er = 0.5f * (vr[k] + vr[j]);
        const float ei = 0.5f * (vi[k] - vi[j]);
        const float orr = 0.5f * (vi[k] + vi[j]);
        const float oi = -0.5f * (vr[k] - vr[j]);
        spectrum[k] = {er + orr * postRe_[k] - oi * postIm_[k],
                       ei + orr * postIm_[k] + oi * postRe_[k]};
    }
}

void RealFft::inverse(const std::complex<float>* __restrict spectrum, float* __restrict time) {
    const std::size_t half = size_ / 2;
    const RealFftRotations r = rotations();
    float* __restrict ur = binsRe_.data();
    float* __restrict ui = binsIm_.data();
    const float* __restrict bins = reinterpret_cast<const float*>(spectrum);
    if (kernels_ == nullptr || !kernels_->packBands(r, bins, ur, ui)) {
        for (std::size_t k = 0; k < half; ++k) {
            const std::size_t j = half - 1 - k;
            const float xr = bins[2 * k], xi = bins[2 * k + 1];
            const float cr = bins[2 * j], ci = -bins[2 * j + 1];
            // E' = X[k] + conj(X[j]), O' = (X[k] - conj(X[j])) conj(t_k), U' = E' + i O'
            const float er = xr + cr, ei = xi + ci;
            const float dr = xr - cr, di = xi - ci;
            const float orr = dr * postRe_[k] + di * postIm_[k];
            const float oi = di * postRe_[k] - dr * postIm_[k];
            ur[k] = er - oi;
            ui[k] = ei + orr;
        }
    }
    fft_.inverse(ur, ui, packedRe_.data(), packedIm_.data());
    const float* __restrict vr = packedRe_.data();
    const float* __restrict vi = packedIm_.data();
    if (kernels_ != nullptr && kernels_->unpackSamples(r, vr, vi, time)) {
        return;
    }
    for (std::size_t i = 0; i < half; ++i) {
        time[2 * i] = vr[i] * preRe_[i] + vi[i] * preIm_[i];
        time[2 * i + 1] = vi[i] * preRe_[i] - vr[i] * preIm_[i];
    }
}

}  // namespace vellantro::dsp
