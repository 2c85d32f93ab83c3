// The decoder kept ready for a next file, as the device asks for it: only
// while it is told that a next file is in sight, and at once when a file is
// expected.

#include "media/DecoderProcess.h"
#include "media/gst/DecoderSource.h"
#include "tests/integration/DeviceFixture.h"

namespace vidora::test {
namespace {

using media::DecoderProcess;

TEST_F(DeviceTest, ADecoderIsKeptReadyOnlyWhileANextFileIsInSight) {
    const std::string clip = MakeClip(Clip(Container::Avi, 2.0));
    media::PrestartDecoder({});
    bool inSight = false;
    device->KeepDecoderReadyWhile([&] { return inSight; });

    // The one started ahead takes the file; with no next file none follows
    // it, neither once the picture shows nor while the file plays.
    OpenOk(clip);
    dispatcher.RunPending();
    EXPECT_EQ(DecoderProcess::SparePid(), -1);
    ASSERT_EQ(device->Play(), media::kOk);
    Position();
    EXPECT_EQ(DecoderProcess::SparePid(), -1);

    // A next file comes into sight while this one plays: the next look at
    // the position starts one, and the next open takes it.
    inSight = true;
    Position();
    const pid_t kept = DecoderProcess::SparePid();
    ASSERT_GT(kept, 0);
    inSight = false;
    OpenOk(clip);
    dispatcher.RunPending();
    EXPECT_EQ(DecoderProcess::SparePid(), -1);

    // A file expected (the open dialog showing) gets one at once; the open
    // after a next file is in sight gets one once it shows.
    device->ExpectFile();
    const pid_t expected = DecoderProcess::SparePid();
    EXPECT_GT(expected, 0);
    EXPECT_NE(expected, kept);
    inSight = true;
    OpenOk(clip);
    EXPECT_EQ(DecoderProcess::SparePid(), -1);
    dispatcher.RunPending();
    EXPECT_GT(DecoderProcess::SparePid(), 0);

    device->EndingProgram();
    EXPECT_EQ(DecoderProcess::SparePid(), -1);
}

} // namespace
} // namespace vidora::test
