// The decoding process's pipeline in this process, without its lock or its
// channel: how far it decodes ahead while nobody takes its pictures.

#include "decoder/DecodePipeline.h"
#include "ipc/Messages.h"
#include "tests/support/MediaFiles.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace vidora {
namespace {

using namespace std::chrono_literals;

GstPadProbeReturn CountBuffer(GstPad*, GstPadProbeInfo*, gpointer count) {
    static_cast<std::atomic<int>*>(count)->fetch_add(1);
    return GST_PAD_PROBE_OK;
}

void OnBranchAdded(GstBin*, GstElement* element, gpointer count) {
    if (g_strcmp0(GST_OBJECT_NAME(element), "video") != 0) {
        return;
    }
    GstPad* pad = gst_element_get_static_pad(element, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, CountBuffer, count, nullptr);
    gst_object_unref(pad);
}

// While the window holds every slot lent to it, the decoder goes on only as
// far as the picture branch holds: a few whole pictures, not a second of
// them, each of which would be memory of the decoder's own.
TEST(DecodePipelineTest, PicturesDecodedAheadOfTheChannelAreFew) {
    gst_init(nullptr, nullptr);
    // Long enough that a second of pictures is far past the bound.
    test::ClipRecipe recipe;
    recipe.seconds = 4.0;
    recipe.fps = 30;
    const std::string clip = test::MakeClip(recipe);
    const int media = open(clip.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(media, 0);
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(wake, 0);
    std::string error;
    auto slots = std::make_shared<decoder::SlotTable>(4, ipc::kMaxPoolBytes / 2);
    std::unique_ptr<decoder::DecodePipeline> pipeline =
        decoder::DecodePipeline::Create(media, wake, slots, error);
    ASSERT_TRUE(pipeline) << error;

    // The branch joins the pipeline once its stream is found.
    std::atomic<int> decoded{0};
    g_signal_connect(pipeline->Element(), "element-added", G_CALLBACK(OnBranchAdded), &decoded);

    ASSERT_TRUE(pipeline->SetState(GST_STATE_PLAYING));
    // Until the count has stood still for a while: the branch is full.
    int last = -1;
    for (auto waited = 0ms; waited < 10s && decoded.load() != last; waited += 500ms) {
        last = decoded.load();
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_GT(decoded.load(), 0);
    // The queue's and the sink's, one each thread holds while it waits to
    // hand it on.
    EXPECT_LE(decoded.load(), static_cast<int>(decoder::DecodePipeline::kQueuedPictures +
                                               decoder::DecodePipeline::kSinkPictures + 2));
    pipeline.reset();
    close(wake);
    close(media);
}

} // namespace
} // namespace vidora
