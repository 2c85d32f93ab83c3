#include "ipc/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace vidora::ipc {
namespace {

std::string Why(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

std::unique_ptr<SharedMemory> SharedMemory::Create(size_t size, std::string& error) {
    UniqueFd fd(::memfd_create("vidora-frames", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd) {
        error = Why("memfd_create");
        return nullptr;
    }
    if (::ftruncate(fd.Get(), static_cast<off_t>(size)) != 0) {
        error = Why("ftruncate");
        return nullptr;
    }
    if (::fcntl(fd.Get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        error = Why("F_ADD_SEALS");
        return nullptr;
    }
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
    if (data == MAP_FAILED) {
        error = Why("mmap");
        return nullptr;
    }
    return std::unique_ptr<SharedMemory>(
        new SharedMemory(std::move(fd), static_cast<uint8_t*>(data), size, true));
}

std::shared_ptr<const SharedMemory> SharedMemory::MapSealed(const UniqueFd& fd, uint64_t size,
                                                            std::string& error) {
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        error = Why("fstat");
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "shared memory is no memfd";
        return nullptr;
    }
    // Files that are no memfd answer EINVAL here; shmem files made any other
    // way carry F_SEAL_SEAL alone.
    int seals = ::fcntl(fd.Get(), F_GET_SEALS);
    if (seals < 0) {
        error = "shared memory is no sealable memfd";
        return nullptr;
    }
    if ((seals & F_SEAL_SHRINK) == 0) {
        error = "shared memory can still shrink";
        return nullptr;
    }
    if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) != size) {
        error = "shared memory is not of the size claimed";
        return nullptr;
    }
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.Get(), 0);
    if (data == MAP_FAILED) {
        error = Why("mmap");
        return nullptr;
    }
    return std::shared_ptr<const SharedMemory>(
        new SharedMemory(UniqueFd(), static_cast<uint8_t*>(data), size, false));
}

SharedMemory::~SharedMemory() {
    ::munmap(data_, size_);
}

} // namespace vidora::ipc
