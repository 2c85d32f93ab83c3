#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vidora::ipc {

// The byte order and field widths of the channel: every integer is little
// endian with the width of its C++ type, a bool is one byte that is 0 or 1,
// an enum is its underlying integer and must name one of its values, a text
// is a 32-bit length and that many bytes of UTF-8. Both ends walk a message's
// fields with the same visitor (`Fields`), so the encoding of a type is
// written once.

// The largest value an enum of the channel may take; each enum declares
// kLast as its last value.
template <typename E> constexpr auto EnumLimit() {
    return static_cast<std::underlying_type_t<E>>(E::kLast);
}

class WireWriter {
public:
    explicit WireWriter(std::vector<uint8_t>& out) : out_(out) {}

    template <typename T> bool operator()(const T& value) {
        if constexpr (std::is_enum_v<T>) {
            return (*this)(static_cast<std::underlying_type_t<T>>(value));
        } else if constexpr (std::is_same_v<T, bool>) {
            out_.push_back(value ? 1 : 0);
        } else {
            static_assert(std::is_integral_v<T>);
            auto bits = static_cast<std::make_unsigned_t<T>>(value);
            for (size_t i = 0; i < sizeof(T); ++i) {
                out_.push_back(static_cast<uint8_t>(bits >> (8 * i)));
            }
        }
        return true;
    }
    bool Text(const std::string& text, size_t limit) {
        (void)limit;
        return Bytes(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), limit);
    }
    bool Bytes(std::span<const uint8_t> bytes, size_t limit) {
        (void)limit;
        (*this)(static_cast<uint32_t>(bytes.size()));
        out_.insert(out_.end(), bytes.begin(), bytes.end());
        return true;
    }
    bool Bytes(const std::vector<uint8_t>& bytes, size_t limit) {
        return Bytes(std::span<const uint8_t>(bytes), limit);
    }

private:
    std::vector<uint8_t>& out_;
};

// Reads fields in order and fails, for good, at the first one that is short,
// out of its range or longer than its limit; `error` says which.
class WireReader {
public:
    explicit WireReader(std::span<const uint8_t> in) : in_(in) {}

    template <typename T> bool operator()(T& value) {
        if constexpr (std::is_enum_v<T>) {
            std::underlying_type_t<T> raw{};
            if (!(*this)(raw)) {
                return false;
            }
            if (raw < 0 || raw > EnumLimit<T>()) {
                return Fail("enum value out of range");
            }
            value = static_cast<T>(raw);
            return true;
        } else if constexpr (std::is_same_v<T, bool>) {
            uint8_t raw = 0;
            if (!(*this)(raw)) {
                return false;
            }
            if (raw > 1) {
                return Fail("bool neither 0 nor 1");
            }
            value = raw == 1;
            return true;
        } else {
            static_assert(std::is_integral_v<T>);
            if (!Take(sizeof(T))) {
                return false;
            }
            std::make_unsigned_t<T> bits = 0;
            for (size_t i = 0; i < sizeof(T); ++i) {
                bits |= static_cast<std::make_unsigned_t<T>>(in_[pos_ - sizeof(T) + i]) << (8 * i);
            }
            value = static_cast<T>(bits);
            return true;
        }
    }
    // Text must be valid UTF-8 and hold no NUL: it ends up in labels and
    // window titles, whose APIs take C strings.
    bool Text(std::string& text, size_t limit);
    bool Bytes(std::vector<uint8_t>& bytes, size_t limit);

    bool AtEnd() const { return pos_ == in_.size(); }
    bool Failed() const { return !error_.empty(); }
    const std::string& Error() const { return error_; }
    bool Fail(std::string_view why);

private:
    bool Take(size_t n);

    std::span<const uint8_t> in_;
    size_t pos_ = 0;
    std::string error_;
};

// Whether `bytes` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool IsUtf8(std::string_view bytes);

} // namespace vidora::ipc
