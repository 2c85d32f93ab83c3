#pragma once

#include "media/gst/GstMediaDevice.h"
#include "tests/support/CriticalLog.h"
#include "tests/support/GStreamerStart.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/QueueDispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vidora::test {

class DeviceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        StartGStreamer();
        CriticalLog::Get().Take();
    }

    void SetUp() override {
        // Sound is not what these tests look at; they must run without a
        // sound server.
        device = std::make_unique<media::GstMediaDevice>(
            dispatcher,
            media::GstDeviceOptions{.audioSink = "fakesink", .afterClose = {}, .decoder = {}});
        device->SetNotifyHandler([this](media::NotifyResult r) { notifications.push_back(r); });
    }

    void TearDown() override {
        device.reset();
        dispatcher.RunPending();
        for (const auto& m : CriticalLog::Get().Take()) {
            ADD_FAILURE() << "GLib critical: " << m;
        }
    }

    // Pumps the dispatcher until a notification arrives.
    std::optional<media::NotifyResult> WaitNotify(std::chrono::milliseconds timeout) {
        const size_t before = notifications.size();
        dispatcher.RunUntil([&] { return notifications.size() > before; }, timeout);
        if (notifications.size() > before) {
            return notifications.back();
        }
        return std::nullopt;
    }

    int32_t Position() {
        int32_t v = -1;
        EXPECT_EQ(device->GetPosition(v), media::kOk);
        return v;
    }
    int32_t Length() {
        int32_t v = -1;
        EXPECT_EQ(device->GetLength(v), media::kOk);
        return v;
    }
    media::MediaMode Mode() {
        media::MediaMode m = media::MediaMode::Open;
        EXPECT_EQ(device->GetMode(m), media::kOk);
        return m;
    }
    void OpenOk(const std::string& path) {
        const media::DeviceResult r = device->Open(path);
        ASSERT_EQ(r, media::kOk) << path << ": " << device->ErrorText(r);
    }

    QueueDispatcher dispatcher;
    std::unique_ptr<media::GstMediaDevice> device;
    std::vector<media::NotifyResult> notifications;
};

inline ClipRecipe Clip(Container c, double seconds = 2.0) {
    ClipRecipe s;
    s.container = c;
    s.seconds = seconds;
    s.video = c != Container::Wav && c != Container::Mp3;
    return s;
}

} // namespace vidora::test
