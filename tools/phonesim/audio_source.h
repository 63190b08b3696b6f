// What phonesim streams: a 48 kHz mono 16-bit WAV file read whole, or a sine tone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vellantro::phonesim {

// Reads a PCM 16-bit WAV file at 48000 Hz (channels are averaged to mono). On failure
// returns false and sets `error` to a one-line reason.
bool readWav(const std::filesystem::path& path, std::vector<std::int16_t>& samples,
             std::string& error);

// A sine of `frequencyHz` at `amplitude` (0..1 of full scale), `count` samples at 48 kHz.
std::vector<std::int16_t> makeTone(double frequencyHz, double amplitude, std::size_t count);

}  // namespace vellantro::phonesim
