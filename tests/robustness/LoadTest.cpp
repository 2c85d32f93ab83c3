#include "tests/robustness/Chain.h"
#include "tests/support/PulseServer.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace vidora::robustness {
namespace {

// Busy loops in processes of their own, two for every core, at the priority
// everything else runs at: the machine of a user who plays a film while a
// build runs. They go with the object, or with this process should it die.
class CoreLoad {
public:
    CoreLoad() {
        const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
        for (long i = 0; i < 2 * cores; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                volatile unsigned long n = 0;
                for (;;) {
                    n = n + 1;
                }
            }
            if (pid > 0) {
                pids_.push_back(pid);
            }
        }
    }
    ~CoreLoad() {
        for (const pid_t pid : pids_) {
            kill(pid, SIGKILL);
        }
        for (const pid_t pid : pids_) {
            waitpid(pid, nullptr, 0);
        }
    }
    CoreLoad(const CoreLoad&) = delete;
    CoreLoad& operator=(const CoreLoad&) = delete;

    size_t Count() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

class BusyMachine : public ChainTest {
protected:
    void SetUp() override {
        // The sound goes to a real server, which the load starves as well:
        // its answers are as slow as everything else's.
        deviceOptions.audioSink.clear();
        ChainTest::SetUp();
    }
};

// An H.264 file in MP4 played to its end again and again by the playlist's
// advance, as a user's playlist of one goes round, while every core is busy:
// slow is never failed. Each round is the advance's load with play (the open,
// its preroll, the fresh sound sink, the play) and the poll seeing the end.
TEST_F(BusyMachine, AGoodFileNeverFailsWhileEveryCoreIsBusy) {
    const test::ScratchDir scratch("busy");
    test::PulseServer server(scratch.Path());
    ASSERT_TRUE(server.Answers(std::chrono::seconds(10)))
        << "the test's sound server did not start";
    server.SetClientEnvironment();
    test::ClipRecipe recipe = GoodClip(1.0, test::Container::Mp4);
    recipe.width = 640;
    recipe.height = 360;
    const std::string clip = test::MakeClip(recipe);

    const CoreLoad load;
    std::printf("%zu busy processes\n", load.Count());
    OpenFile(clip);
    ASSERT_TRUE(binding.boxes.empty()) << binding.boxes.back().text;
    Press(0);
    constexpr int kRounds = 20;
    int ends = 0;
    int loads = 0;
    bool atEnd = false;
    const auto start = Clock::now();
    // A round takes a second of playing and, on two busy cores, a few more
    // to open: the bound is far above that and keeps a hang from running on.
    const auto until = start + std::chrono::minutes(3);
    // The longest the window was held at once: a load, on a busy machine.
    Clock::duration longest{};
    while (loads < kRounds && binding.boxes.empty() && Clock::now() < until) {
        const auto step = Clock::now();
        RunFor(std::chrono::milliseconds(100));
        longest = std::max(longest, Clock::now() - step);
        const bool endSeen = w().ListBox.ItemIndex() == -1;
        if (endSeen && !atEnd) {
            ++ends;
        }
        if (!endSeen && atEnd) {
            ++loads;
        }
        atEnd = endSeen;
        ASSERT_NE(w().MediaPlayer.Mode(), media::MediaMode::NotReady)
            << "the file was closed after " << loads << " rounds";
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%d rounds, %d ends in %.1f s; the longest load held the window %.2f s\n", loads,
                ends, seconds, std::chrono::duration<double>(longest).count());
    EXPECT_TRUE(binding.boxes.empty()) << "after " << loads << " rounds: " << binding.boxes[0].text;
    EXPECT_EQ(loads, kRounds) << "in " << seconds << " s";
}

} // namespace
} // namespace vidora::robustness
