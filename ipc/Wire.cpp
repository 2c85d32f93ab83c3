#include "ipc/Wire.h"

namespace vidora::ipc {

bool WireReader::Fail(std::string_view why) {
    if (error_.empty()) {
        error_ = why;
    }
    return false;
}

bool WireReader::Take(size_t n) {
    if (Failed()) {
        return false;
    }
    if (in_.size() - pos_ < n) {
        return Fail("message ends inside a field");
    }
    pos_ += n;
    return true;
}

bool WireReader::Bytes(std::vector<uint8_t>& bytes, size_t limit) {
    uint32_t length = 0;
    if (!(*this)(length)) {
        return false;
    }
    if (length > limit) {
        return Fail("field longer than its limit");
    }
    if (!Take(length)) {
        return false;
    }
    auto begin = in_.begin() + static_cast<std::ptrdiff_t>(pos_ - length);
    bytes.assign(begin, begin + length);
    return true;
}

bool WireReader::Text(std::string& text, size_t limit) {
    std::vector<uint8_t> bytes;
    if (!Bytes(bytes, limit)) {
        return false;
    }
    text.assign(bytes.begin(), bytes.end());
    if (text.find('\0') != std::string::npos) {
        return Fail("text holds a NUL");
    }
    if (!IsUtf8(text)) {
        return Fail("text is not UTF-8");
    }
    return true;
}

bool IsUtf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        auto lead = static_cast<uint8_t>(bytes[i]);
        size_t extra = 0;
        uint32_t code = 0;
        uint32_t least = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, code = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, code = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, code = lead & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (bytes.size() - i <= extra) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            auto next = static_cast<uint8_t>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

} // namespace vidora::ipc
