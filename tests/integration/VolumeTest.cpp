// The volume as the samples carry it: a sink of the test's own measures what
// reaches it, for the pipeline the first open makes, for the files opened
// after it, for the pipeline made anew after one was given up to a sink that
// hung, and for changes while the sound plays.

#include "DeviceFixture.h"

#include <gst/base/gstbasesink.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace vidora::test {
namespace {

// The RMS of the samples rendered since the last Reset, in full scale.
class Meter {
public:
    static Meter& Get() {
        static Meter m;
        return m;
    }
    void Reset() {
        std::lock_guard lock(mutex_);
        sum_ = 0;
        count_ = 0;
    }
    void Add(const int16_t* samples, size_t n) {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < n; ++i) {
            const double v = samples[i] / 32768.0;
            sum_ += v * v;
        }
        count_ += n;
    }
    size_t Count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    double Rms() {
        std::lock_guard lock(mutex_);
        return count_ == 0 ? -1.0 : std::sqrt(sum_ / static_cast<double>(count_));
    }
    // While held, a sink that leaves PLAYING hangs there, as a sink whose
    // sound server stopped answering does.
    void Hold(bool on) {
        {
            std::lock_guard lock(mutex_);
            held_ = on;
        }
        released_.notify_all();
    }
    void WaitWhileHeld() {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this] { return !held_; });
    }

    std::atomic<int> sinksMade{0};

private:
    std::mutex mutex_;
    std::condition_variable released_;
    double sum_ = 0;
    size_t count_ = 0;
    bool held_ = false;
};

struct MeterSink {
    GstBaseSink parent;
};

struct MeterSinkClass {
    GstBaseSinkClass parent_class;
};

GType meter_sink_get_type();
G_DEFINE_TYPE(MeterSink, meter_sink, GST_TYPE_BASE_SINK)

GstFlowReturn Render(GstBaseSink*, GstBuffer* buffer) {
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        Meter::Get().Add(reinterpret_cast<const int16_t*>(map.data), map.size / 2);
        gst_buffer_unmap(buffer, &map);
    }
    return GST_FLOW_OK;
}

GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition) {
    if (transition == GST_STATE_CHANGE_PLAYING_TO_PAUSED) {
        Meter::Get().WaitWhileHeld();
    }
    return GST_ELEMENT_CLASS(meter_sink_parent_class)->change_state(element, transition);
}

void meter_sink_class_init(MeterSinkClass* klass) {
    auto* element = GST_ELEMENT_CLASS(klass);
    element->change_state = ChangeState;
    static GstStaticPadTemplate sink =
        GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                                GST_STATIC_CAPS("audio/x-raw,format=S16LE,layout=interleaved"));
    gst_element_class_add_static_pad_template(element, &sink);
    gst_element_class_set_static_metadata(element, "Level meter", "Sink/Audio",
                                          "Measures the sound it is given", "Vidora tests");
    GST_BASE_SINK_CLASS(klass)->render = Render;
}

void meter_sink_init(MeterSink* self) {
    gst_base_sink_set_sync(GST_BASE_SINK(self), TRUE);
    ++Meter::Get().sinksMade;
}

// audiotestsrc's default: a sine of amplitude 0.8.
const double kFullRms = 0.8 / std::sqrt(2.0);

class VolumeTest : public DeviceTest {
protected:
    void SetUp() override {
        static const bool registered =
            gst_element_register(nullptr, "vidorametersink", GST_RANK_NONE, meter_sink_get_type());
        ASSERT_TRUE(registered);
        device = std::make_unique<media::GstMediaDevice>(
            dispatcher, media::GstDeviceOptions{
                            .audioSink = "vidorametersink", .afterClose = {}, .decoder = {}});
        device->SetNotifyHandler([this](media::NotifyResult r) { notifications.push_back(r); });
    }

    // The level over about a fifth of a second of sound rendered from now.
    double Measure() {
        Meter::Get().Reset();
        // 0.2 s of stereo at 44.1 kHz.
        dispatcher.RunUntil([] { return Meter::Get().Count() >= 17640; }, std::chrono::seconds(20));
        EXPECT_GE(Meter::Get().Count(), 17640u) << "no sound reached the sink";
        return Meter::Get().Rms();
    }

    // Plays `path` from the start and gives the level once the change made
    // before it has passed the buffers queued ahead of the sink.
    double PlayAndMeasure(const std::string& path) {
        OpenOk(path);
        EXPECT_EQ(device->Play(), media::kOk);
        Measure();
        return Measure();
    }

    static media::Volume At(int32_t percent, bool muted = false) {
        media::Volume v;
        v.SetPercent(percent);
        if (muted)
            v.ToggleMute();
        return v;
    }
};

TEST_F(VolumeTest, TheFirstPipelineAndEveryLaterFilePlayAtTheVolumeSet) {
    const std::string first = MakeClip(Clip(Container::Wav, 6));
    const std::string second = MakeClip(Clip(Container::Avi, 6));
    // Set before any pipeline exists: the one the open makes takes it.
    device->SetVolume(At(50));
    EXPECT_NEAR(PlayAndMeasure(first), kFullRms * 0.125, 0.01);
    // A file with a picture, in the same pipeline with its sound chain made
    // anew.
    EXPECT_NEAR(PlayAndMeasure(second), kFullRms * 0.125, 0.01);
    EXPECT_EQ(device->Close(), media::kOk);
    device->SetVolume(At(100));
    EXPECT_NEAR(PlayAndMeasure(first), kFullRms, 0.02);
}

TEST_F(VolumeTest, APipelineMadeAnewAfterAHungSinkPlaysAtTheVolumeSet) {
    const std::string clip = MakeClip(Clip(Container::Wav, 6));
    device->SetVolume(At(50));
    EXPECT_NEAR(PlayAndMeasure(clip), kFullRms * 0.125, 0.01);
    // The close waits for the sink in vain and gives the pipeline up.
    Meter::Get().Hold(true);
    EXPECT_EQ(device->Close(), media::kOk);
    Meter::Get().Hold(false);
    device->SetVolume(At(25));
    const int made = Meter::Get().sinksMade;
    EXPECT_NEAR(PlayAndMeasure(clip), kFullRms * 0.015625, 0.005);
    EXPECT_EQ(Meter::Get().sinksMade, made + 1) << "the open made no new pipeline";
}

TEST_F(VolumeTest, ChangesWhilePlayingAreHeardAndTheMuteIsSilence) {
    const std::string clip = MakeClip(Clip(Container::Wav, 10));
    const double full = PlayAndMeasure(clip);
    EXPECT_NEAR(full, kFullRms, 0.02);
    const struct {
        media::Volume volume;
        double rms;
    } steps[] = {
        {At(75), kFullRms * 0.421875}, {At(25), kFullRms * 0.015625},
        {At(75, true), 0.0},           {At(0), 0.0},
        {At(100), kFullRms},
    };
    for (const auto& s : steps) {
        device->SetVolume(s.volume);
        Measure();
        EXPECT_NEAR(Measure(), s.rms, 0.01)
            << s.volume.Percent() << " %" << (s.volume.Muted() ? " muted" : "");
    }
}

} // namespace
} // namespace vidora::test
