// The platform-free part of the held file: the import's path rules on the path as
// given, opening and closing around the platform's walk, the stream buffer. Main thread.
#include "playback/held_file.h"

#include <algorithm>
#include <new>

namespace vellantro::playback {

ImportCode HeldFile::open(const std::filesystem::path& path) {
    close();
    ImportCode result = ImportCode::Busy;
    try {
        result = walk(path);
    } catch (const std::bad_alloc&) {
        result = ImportCode::Budget;
    } catch (const std::exception&) {
        result = ImportCode::Path;
    }
    if (result != ImportCode::Ok)
        close();
    return result;
}

void HeldFile::close() {
    if (stream_ != nullptr) {
        std::fclose(stream_);  // closes the file's descriptor or handle too
        stream_ = nullptr;
    }
    buffer_.reset();
    releaseFolders();
    size_ = 0;
}

ImportCode HeldFile::adoptStream(std::FILE* stream, std::uint64_t size) {
    stream_ = stream;
    buffer_.reset(new char[kStreamBufferBytes]);
    if (std::setvbuf(stream_, buffer_.get(), _IOFBF, kStreamBufferBytes) != 0)
        return ImportCode::Busy;
    size_ = size;
    return ImportCode::Ok;
}

ImportCode checkPathElements(const std::filesystem::path& path) {
    using Char = std::filesystem::path::value_type;
    const auto& native = path.native();
    if (native.empty() || std::find(native.begin(), native.end(), Char{0}) != native.end()) {
        return ImportCode::Path;
    }
    for (const auto& element : path.relative_path()) {
        const auto& name = element.native();
        if (name.empty())
            return ImportCode::Path;  // a trailing separator
        if (name == std::filesystem::path::string_type(1, Char('.')) ||
            name == std::filesystem::path::string_type(2, Char('.'))) {
            return ImportCode::Path;
        }
        const Char last = name.back();
        if (last == Char('.') || last == Char(' '))
            return ImportCode::Path;
        for (const Char c : name) {
            if (c == Char(':') || c == Char('*') || c == Char('?') || c == Char('"')) {
                return ImportCode::Path;
            }
        }
    }
    return ImportCode::Ok;
}

}  // namespace vellantro::playback
