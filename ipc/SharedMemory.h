#pragma once

#include "ipc/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vidora::ipc {

// A memfd mapped into this process. The decoding process makes one
// writable and sealed; the window's process maps what it was sent read-only,
// once it has checked that it is a memfd of the size claimed that can no
// longer shrink: a file the sender could truncate would turn a read of the
// mapping into SIGBUS.
class SharedMemory {
public:
    // A new memfd of `size` bytes, sealed against shrinking, growing and
    // further seals, mapped read-write. Null on failure, `error` says why.
    static std::unique_ptr<SharedMemory> Create(size_t size, std::string& error);

    // Maps `fd` read-only if it is a memfd of exactly `size` bytes that
    // carries F_SEAL_SHRINK. The fd itself is not kept.
    static std::shared_ptr<const SharedMemory> MapSealed(const UniqueFd& fd, uint64_t size,
                                                         std::string& error);

    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    ~SharedMemory();

    const uint8_t* Data() const { return data_; }
    uint8_t* WritableData() { return writable_ ? data_ : nullptr; }
    size_t Size() const { return size_; }
    // The memfd, on the making side only.
    const UniqueFd& Fd() const { return fd_; }

private:
    SharedMemory(UniqueFd fd, uint8_t* data, size_t size, bool writable)
        : fd_(std::move(fd)), data_(data), size_(size), writable_(writable) {}

    UniqueFd fd_;
    uint8_t* data_;
    size_t size_;
    bool writable_;
};

} // namespace vidora::ipc
