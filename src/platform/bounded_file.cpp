// Bounded whole-file reads; shared by both platforms.
#include "platform/bounded_file.h"

#include <fstream>
#include <system_error>

namespace vellantro::platform {

std::string_view boundedReadName(BoundedRead result) {
    switch (result) {
        case BoundedRead::Read:
            return "read";
        case BoundedRead::Missing:
            return "missing";
        case BoundedRead::TooLarge:
            return "too large";
        case BoundedRead::Unreadable:
            return "unreadable";
    }
    return "?";
}

BoundedRead readBoundedFile(const std::filesystem::path& path, std::size_t maxBytes,
                            std::string& bytes) {
    bytes.clear();
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        return BoundedRead::Missing;
    }
    // Only a regular file: opening a FIFO or a device could block or never end.
    if (error || status.type() != std::filesystem::file_type::regular) {
        return BoundedRead::Unreadable;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        return BoundedRead::Unreadable;
    }
    // One byte more than allowed, so a file that grew past the limit is caught.
    bytes.resize(maxBytes + 1);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) {
        bytes.clear();
        return BoundedRead::Unreadable;
    }
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > maxBytes) {
        bytes.clear();
        return BoundedRead::TooLarge;
    }
    return BoundedRead::Read;
}

}  // namespace vellantro::platform
