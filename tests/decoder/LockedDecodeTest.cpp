// The lock leaves GStreamer what decoding needs: in a child locked as the
// decoding process locks itself (at the kernel's ABI and at ABI 2), GStreamer
// starts from a registry made beforehand, loads its plugins, demuxes and
// decodes a clip from the descriptor it was given, with its streaming
// threads, to the end.

#include "LockedServer.h"
#include "Registry.h"
#include "decoder/DecoderLock.h"
#include "tests/support/MediaFiles.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace vidora {
namespace {

constexpr int kDecoded = 0;
constexpr int kNoPipeline = 10;
constexpr int kNoEnd = 11;
constexpr int kNoFrames = 12;
constexpr int kNotLocked = 13;

// Decodes the clip at fd 3 to fakesinks; the exit code says how it went.
int DecodeLocked(int abi) {
    decoder::LockOptions options;
    options.readable = decoder::GStreamerFolders();
    options.abiLimit = abi;
    const decoder::LockReport report = decoder::Lock(options);
    if (!report.Holds(options) || !report.landlock.applied) {
        return kNotLocked;
    }
    // A critical in the locked process ends it, and the test fails.
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL));
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        "fdsrc fd=3 ! decodebin name=d d. ! queue ! videoconvert ! fakesink name=video "
        "signal-handoffs=true d. ! queue ! audioconvert ! fakesink",
        &error);
    if (pipeline == nullptr) {
        return kNoPipeline;
    }
    int frames = 0;
    GstElement* video = gst_bin_get_by_name(GST_BIN(pipeline), "video");
    g_signal_connect(video, "handoff",
                     G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, gpointer count) {
                         ++*static_cast<int*>(count);
                     }),
                     &frames);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* m = gst_bus_timed_pop_filtered(
        bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ended = m != nullptr && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
    if (m != nullptr && !ended) {
        GError* e = nullptr;
        gst_message_parse_error(m, &e, nullptr);
        std::fprintf(stderr, "decoding failed: %s\n", e->message);
        g_error_free(e);
    }
    return !ended ? kNoEnd : frames < 25 ? kNoFrames : kDecoded;
}

TEST(LockedDecode, GStreamerDecodesAClipInsideTheLockAtEachAbi) {
    test::ScratchDir scratch("locked-decode");
    const std::string clip = test::MakeClip({});
    // The registry is made outside the lock, as the window's process makes it.
    setenv("GST_REGISTRY_1_0", (scratch.Path() + "/registry.bin").c_str(), 1);
    const pid_t maker = fork();
    if (maker == 0) {
        gst_init(nullptr, nullptr);
        _exit(0);
    }
    int status = 0;
    waitpid(maker, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    setenv("GST_REGISTRY_UPDATE", "no", 1);
    setenv("GST_REGISTRY_FORK", "no", 1);
    for (int abi : {INT_MAX, 2}) {
        SCOPED_TRACE(abi);
        const pid_t child = fork();
        if (child == 0) {
            const int fd = open(clip.c_str(), O_RDONLY);
            dup2(fd, 3);
            _exit(DecodeLocked(abi));
        }
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), kDecoded);
    }
    for (const char* name : {"GST_REGISTRY_1_0", "GST_REGISTRY_UPDATE", "GST_REGISTRY_FORK"}) {
        unsetenv(name);
    }
}

// The decoder's own server, locked at each ABI in a child, plays a clip to
// its end for a window played here by a channel and its parser: pictures
// through the pool's memfds, sound in packets, all of it checked.
TEST(LockedDecode, TheChannelServerPlaysAClipInsideTheLockAtEachAbi) {
    test::ScratchDir scratch("locked-server");
    const std::string clip = test::MakeClip({});
    const std::string registry = scratch.Path() + "/registry.bin";
    ASSERT_TRUE(test::MakeRegistry(registry));
    for (int abi : {INT_MAX, 2}) {
        SCOPED_TRACE(abi);
        test::LockedServer server(clip, registry, abi);
        test::LockedServer::Played played;
        server.PlayToEnd(played);
        EXPECT_GE(played.frames, 48);
        EXPECT_NEAR(played.pcmBytes / (44100.0 * 2 * sizeof(float)), 2.0, 0.08);
        const int status = server.Finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

} // namespace
} // namespace vidora
