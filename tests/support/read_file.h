// The whole content of a file, byte for byte; empty when it cannot be read. Tests only.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vellantro::testing {

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace vellantro::testing
