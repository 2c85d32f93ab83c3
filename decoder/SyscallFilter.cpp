#include "decoder/SyscallFilter.h"

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace vidora::decoder {
namespace {

// What a decoding process does all day, without conditions: memory, threads
// waiting on each other, time, reading the descriptors it holds and writing
// to the channel and the shared memory it was given. Landlock decides which
// files an open may reach; the descriptors held from the start are the media
// file (read-only), the channel and the shared memory.
// clang-format off
constexpr const char* kAllowed[] = {
    // Memory, including code that ORC writes at run time.
    "brk", "mmap", "munmap", "mremap", "mprotect", "madvise", "msync", "mincore", "membarrier",
    // Threads and their waits.
    "futex", "futex_waitv", "set_robust_list", "get_robust_list", "rseq", "set_tid_address",
    "gettid", "sched_yield", "sched_getaffinity", "sched_getparam", "sched_getscheduler",
    "sched_get_priority_max", "sched_get_priority_min", "exit", "exit_group", "restart_syscall",
    // Signals within the process.
    "rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "sigaltstack", "rt_sigtimedwait",
    // Time.
    "clock_gettime", "clock_getres", "clock_nanosleep", "nanosleep", "gettimeofday", "time",
    // Who and where it is.
    "getpid", "getppid", "getuid", "geteuid", "getgid", "getegid", "getresuid", "getresgid",
    "getgroups", "uname", "sysinfo", "getrusage", "times", "getrandom", "getcwd",
    // Descriptors it holds and the files Landlock lets it read.
    "read", "readv", "pread64", "preadv", "preadv2", "write", "writev", "pwrite64", "lseek",
    "close", "close_range", "fstat", "newfstatat", "stat", "lstat", "statx", "fstatfs", "statfs",
    "getdents64", "readlink", "readlinkat", "access", "faccessat", "faccessat2", "dup",
    "dup2", "dup3", "fadvise64",
    // Waking and waiting: GLib's and GStreamer's own wake-ups.
    "pipe", "pipe2", "eventfd2", "poll", "ppoll", "select", "pselect6", "epoll_create1",
    "epoll_ctl", "epoll_wait", "epoll_pwait", "epoll_pwait2",
    // The channel: messages, with descriptors, over the socket it was given.
    "recvmsg", "sendmsg", "recvfrom", "sendto", "shutdown", "getsockopt", "getsockname",
    "getpeername",
    // Frames in shared memory.
    "memfd_create", "ftruncate",
};
// clang-format on

// The terminal and descriptor requests GLib and GStreamer make; TIOCSTI, which
// types into a terminal, is not among them.
constexpr unsigned long kIoctls[] = {TCGETS, TIOCGWINSZ, FIONREAD, FIONBIO, FIOCLEX, FIONCLEX};

// What may be asked of a descriptor: its flags, copies and seals. Not
// F_SETOWN or F_SETSIG, with which a socket's I/O signals another process.
constexpr unsigned long kFcntls[] = {F_GETFD,         F_SETFD, F_GETFL,     F_SETFL,
                                     F_DUPFD_CLOEXEC, F_DUPFD, F_GET_SEALS, F_ADD_SEALS};

// Opening for reading only: the flags that write, make or empty a file.
constexpr uint64_t kWritingOpen =
    O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND | (O_TMPFILE & ~O_DIRECTORY);

// A thread shares everything; any new namespace or a clone without
// CLONE_THREAD (a new process) is refused.
constexpr uint64_t kCloneChecked = CLONE_THREAD | CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS |
                                   CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;

struct Release {
    void operator()(scmp_filter_ctx ctx) const { seccomp_release(ctx); }
};

// The rules as they are added; the first failure is kept.
class Rules {
public:
    explicit Rules(scmp_filter_ctx ctx) : ctx_(ctx) {}

    // Calls this architecture lacks (open on arm64, say) are skipped.
    void Add(uint32_t action, const char* name, std::initializer_list<scmp_arg_cmp> args = {}) {
        const int nr = seccomp_syscall_resolve_name(name);
        if (nr == __NR_SCMP_ERROR || failed_ != 0) {
            return;
        }
        failed_ = seccomp_rule_add_array(ctx_, action, nr, static_cast<unsigned>(args.size()),
                                         std::data(args));
        if (failed_ != 0) {
            what_ = name;
        }
    }
    void Allow(const char* name, std::initializer_list<scmp_arg_cmp> args = {}) {
        Add(SCMP_ACT_ALLOW, name, args);
    }
    // Empty, or the call whose rule failed and why.
    std::string Failure() const {
        return failed_ == 0 ? std::string()
                            : "seccomp_rule_add " + what_ + ": " + std::strerror(-failed_);
    }

private:
    scmp_filter_ctx ctx_;
    int failed_ = 0;
    std::string what_;
};

} // namespace

std::string ApplySyscallFilter() {
    // EPERM rather than a kill: a refused call then fails as any denied call
    // does, and a library that tries something it can do without (a plugin
    // that asks for a socket, say) goes on. Nothing refused has a way round,
    // so a kill would only turn a failed attempt into a crash. Calls of
    // another architecture's table are the exception: the process never
    // makes them, and they stay killed (libseccomp's default).
    const std::unique_ptr<void, Release> filter(seccomp_init(SCMP_ACT_ERRNO(EPERM)));
    if (!filter) {
        return "seccomp_init failed";
    }
    if (const int rc = seccomp_attr_set(filter.get(), SCMP_FLTATR_CTL_TSYNC, 1); rc != 0) {
        return std::string("seccomp_attr_set: ") + std::strerror(-rc);
    }
    Rules rules(filter.get());
    for (const char* name : kAllowed) {
        rules.Allow(name);
    }
    for (unsigned long request : kIoctls) {
        rules.Allow("ioctl", {SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffffU, request)});
    }
    for (unsigned long command : kFcntls) {
        rules.Allow("fcntl", {SCMP_A1(SCMP_CMP_EQ, command)});
    }
    rules.Allow("openat", {SCMP_A2(SCMP_CMP_MASKED_EQ, kWritingOpen, 0)});
    rules.Allow("open", {SCMP_A1(SCMP_CMP_MASKED_EQ, kWritingOpen, 0)});
    rules.Allow("clone", {SCMP_A0(SCMP_CMP_MASKED_EQ, kCloneChecked, CLONE_THREAD)});
    // GStreamer's wake-ups (GstPoll, under every bus and fdsrc) are an
    // unnamed pair of Unix sockets: connected to nothing but each other.
    rules.Allow("socketpair", {SCMP_A0(SCMP_CMP_EQ, AF_UNIX)});
    // Signals to itself only (abort, raise); Landlock's signal scope says the
    // same where the kernel has it.
    const auto self = static_cast<uint64_t>(getpid());
    rules.Allow("kill", {SCMP_A0(SCMP_CMP_EQ, self)});
    rules.Allow("tgkill", {SCMP_A0(SCMP_CMP_EQ, self)});
    // Reading its limits, never setting them.
    rules.Allow("prlimit64", {SCMP_A2(SCMP_CMP_EQ, 0)});
    rules.Allow("getrlimit");
    for (uint64_t option : {PR_SET_NAME, PR_GET_NAME, PR_SET_VMA}) {
        rules.Allow("prctl", {SCMP_A0(SCMP_CMP_EQ, option)});
    }
    // clone3 passes its flags in memory, where a filter cannot read them;
    // ENOSYS makes the C library fall back to clone.
    rules.Add(SCMP_ACT_ERRNO(ENOSYS), "clone3");
    if (std::string failed = rules.Failure(); !failed.empty()) {
        return failed;
    }
    const int rc = seccomp_load(filter.get());
    return rc == 0 ? std::string() : std::string("seccomp_load: ") + std::strerror(-rc);
}

} // namespace vidora::decoder
