// Frame reassembly for the control connection (network thread).
#include "net/stream_reassembler.h"

#include <cstring>

namespace vellantro::net {

bool StreamReassembler::append(const std::uint8_t* bytes, std::size_t count) {
    if (count > kCapacityBytes) {
        clear();
        return false;
    }
    if (kCapacityBytes - writeOffset_ < count) {
        const std::size_t unread = writeOffset_ - readOffset_;
        std::memmove(buffer_.data(), buffer_.data() + readOffset_, unread);
        readOffset_ = 0;
        writeOffset_ = unread;
        if (kCapacityBytes - writeOffset_ < count) {
            clear();
            return false;
        }
    }
    if (count > 0) {
        std::memcpy(buffer_.data() + writeOffset_, bytes, count);
        writeOffset_ += count;
    }
    return true;
}

bool StreamReassembler::next(Frame& out) {
    bool found = false;
    while (writeOffset_ - readOffset_ >= 3) {
        const std::uint8_t* at = buffer_.data() + readOffset_;
        if (at[0] == kFrameMagic0 && at[1] == kFrameMagic1 && at[2] == kProtocolVersion) {
            const ParseResult r = parseFrame(at, writeOffset_ - readOffset_);
            if (r.status == ParseStatus::Incomplete) {
                break;
            }
            if (r.status == ParseStatus::Complete) {
                out = r.frame;
                readOffset_ += kFrameHeaderBytes + r.frame.header.length;
                found = true;
                break;
            }
        }
        ++readOffset_;  // not a frame start: skip one byte
    }
    if (readOffset_ == writeOffset_) {
        // The returned payload (if any) ends at writeOffset_, so nothing it points to
        // is overwritten before the next append.
        readOffset_ = 0;
        writeOffset_ = 0;
    }
    return found;
}

void StreamReassembler::clear() {
    readOffset_ = 0;
    writeOffset_ = 0;
}

}  // namespace vellantro::net
