#include "media/gst/ProgressWatch.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vidora::media {

namespace {

// The share of one core that counts as work. A process whose threads all
// wait (on a sound server that does not answer) spends well under a
// thousandth; a pipeline prerolling or stopping, however starved, far more.
constexpr double kWorkingShare = 0.01;
constexpr auto kSlice = std::chrono::milliseconds(250);

// Whether a thread of this process waits for the disk now. A machine busy
// with builds can hold a read of the file for seconds, with no CPU spent and
// nothing posted; a thread that waits on a sound server sleeps otherwise.
bool WaitsForDisk() {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The state follows the name, which is in parentheses and may hold any.
        const size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'D') {
            return true;
        }
    }
    return false;
}

// The CPU time of the children still running: the decoding process, whose
// work is the file's progress as much as this process's own. A child that
// ended takes its share with it, which reads as no progress.
std::chrono::nanoseconds ChildrenCpuTime() {
    static const long ticks = sysconf(_SC_CLK_TCK);
    std::chrono::nanoseconds total{0};
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream children(task.path() / "children");
        for (long pid = 0; children >> pid;) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            const size_t close = line.rfind(')');
            if (close == std::string::npos || ticks <= 0) {
                continue;
            }
            // After the name: the state and ten more fields, then the user
            // and system times.
            std::istringstream fields(line.substr(close + 2));
            std::string skip;
            for (int i = 0; i < 11 && fields >> skip; ++i) {
            }
            long long user = 0;
            long long system = 0;
            if (fields >> user >> system) {
                total += std::chrono::nanoseconds((user + system) * 1'000'000'000LL / ticks);
            }
        }
    }
    return total;
}

} // namespace

ProgressWatch::ProgressWatch(std::chrono::milliseconds quiet, std::chrono::milliseconds limit)
    : quiet_(quiet), limit_(std::max(quiet, limit)), start_(Clock::now()), lastProgress_(start_),
      lastCheck_(start_), lastCpu_(CpuTime()) {}

void ProgressWatch::Note() {
    lastProgress_ = Clock::now();
}

bool ProgressWatch::Going() {
    const Clock::time_point now = Clock::now();
    const std::chrono::nanoseconds cpu = CpuTime();
    if (static_cast<double>((cpu - lastCpu_).count()) >=
            kWorkingShare * static_cast<double>((now - lastCheck_).count()) ||
        WaitsForDisk()) {
        lastProgress_ = now;
    }
    lastCpu_ = cpu;
    lastCheck_ = now;
    return now - lastProgress_ < quiet_ && now - start_ < limit_;
}

std::chrono::milliseconds ProgressWatch::Slice() const {
    return std::min(kSlice, quiet_);
}

std::chrono::milliseconds ProgressWatch::Elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
}

std::chrono::nanoseconds ProgressWatch::CpuTime() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec) + ChildrenCpuTime();
}

} // namespace vidora::media
