/*
 * Drives a media button bar against a fake device that logs the commands it gets, and compares the
 * enabled buttons, the raised events, that log and the drawn picture with expected values. Rig
 * builds window, device and bar and names a file, but the device stays closed until a test calls
 * Open. Input then goes in as mouse presses, as keys through the form, or as direct calls on the
 * player. Tests that judge one step clear the device log just before it, so that set-up commands
 * don't count. The drawing tests paint into RecordingCanvas, which keeps the shapes for
 * comparison.
 */
#include "media/MediaPlayer.h"
#include "tests/support/fake/FakeMediaDevice.h"
#include "toolkit/Application.h"
#include "toolkit/Form.h"
#include "toolkit/headless/HeadlessBinding.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using vidora::media::btBack;
using vidora::media::btEject;
using vidora::media::btNext;
using vidora::media::btPause;
using vidora::media::btPlay;
using vidora::media::btPrev;
using vidora::media::btRecord;
using vidora::media::btStep;
using vidora::media::btStop;
using vidora::media::DeviceError;
using vidora::media::DisplayRect;
using vidora::media::MediaMode;
using vidora::media::MPBtnType;
using vidora::media::MPButtonSet;
using vidora::media::NotifyResult;
using vidora::media::TimeFormat;
using vidora::media::TMediaPlayer;
using vidora::testing::FakeMedia;
using vidora::testing::FakeMediaDevice;
namespace tk = vidora::toolkit;

// Indexed by the value of MPBtnType, so the entries must stay in the order of the enum. The event
// handlers and Enabled() both look names up here, and the expected strings in the tests use the
// same words.
const char* const kNames[] = {"Play", "Pause", "Stop",   "Next", "Prev",
                              "Step", "Back",  "Record", "Eject"};

// The seven buttons of the main window's design.
MPButtonSet Seven() {
    // The braces start every entry at false, so Record and Eject stay out of the set unless a test
    // adds them.
    MPButtonSet set{};
    // Counts in int because an enum has no ++, and relies on the values from btPlay to btBack
    // being consecutive.
    for (int b = btPlay; b <= btBack; ++b)
        set[b] = true;
    return set;
}

// A window hosting the bar as the main window does, over a fake device with a
// file "/m" of the media the test chooses.
struct Rig {
    tk::HeadlessBinding binding;
    tk::Application app{binding, "/usr/bin/vidora"};
    tk::Form form{app, "Vidora"};
    tk::Panel display{&form, "Display"};
    // Declared before the player and therefore destroyed after it. The player closes the device
    // and removes its notify handler when it goes, so the device must still exist then.
    FakeMediaDevice device;
    TMediaPlayer player{&form, "MediaPlayer", device};
    std::vector<std::string> events;

    // Leaves the device closed: the file is only named here, and no button is enabled until Open.
    // The default media is 10 s of video, 250 frames at 25 a second.
    explicit Rig(const FakeMedia& media = FakeMedia::Video(10000)) {
        device.AddMedia("/m", media);
        player.SetVisibleButtons(Seven());
        // This is the set that Space goes by, and that the mouse goes by too once AutoEnable is
        // off. With AutoEnable on, the mouse goes by the automatic set instead.
        player.SetEnabledButtons(Seven());
        // Seven buttons of 29 pixels that share their border pixels: 7 * 28 + 1 = 197. The
        // coordinates used in the mouse and drawing tests follow from this width and the height of
        // 20.
        player.SetDesignBounds(0, 0, 197, 20);
        player.SetDisplay(&display);
        player.SetFileName("/m");
        // The handlers keep a pointer to this Rig, so a Rig has to stay where it was built. Tests
        // that need other behaviour replace a handler, and then nothing is added to events unless
        // the new one does it.
        player.OnClick = [this](tk::Control*, MPBtnType b, bool&) {
            events.push_back(std::string("click ") + kNames[b]);
        };
        player.OnPostClick = [this](tk::Control*, MPBtnType b) {
            events.push_back(std::string("post ") + kNames[b]);
        };
        player.OnNotify = [this](tk::Control*) { events.push_back("notify"); };
        // Key() sends its keys to the form, which passes them to the active control. Without this
        // line they would not reach the bar.
        form.SetActiveControl(&player);
    }

    // Opening comes first because SetTimeFormat does nothing without a device. The switch to
    // milliseconds lets tests compare positions directly with media times, while the step count
    // stays in the unit the media was opened in.
    void Open() {
        player.Open();
        player.SetTimeFormat(TimeFormat::Milliseconds);
    }

    // A left click in the middle of visible button k, through the error display.
    void Mouse(int k) {
        // Neighbours overlap by one pixel, so button k starts at k * (w - 1). With w = 29, button
        // 2 starts at 56 and the click lands at 56 + 14 = 70. k counts visible buttons; it equals
        // the MPBtnType value only while no earlier button is hidden.
        const int32_t w = player.ButtonWidth();
        const int32_t x = k * (w - 1) + w / 2;
        player.UserMouseDown(tk::MouseButton::Left, x, 10, false);
        player.UserMouseUp(tk::MouseButton::Left, x, 10);
    }

    void Key(uint16_t key) { form.UserKeyDown(key, tk::ssNone); }

    // Space on button b: the focus mark walks there with the arrows first.
    void Space(MPBtnType b) {
        // Nine presses reach the left end from wherever the mark stands, since there are only nine
        // kinds of button and further presses at the end leave the mark there.
        for (int i = 0; i < 9; ++i)
            Key(tk::VK_LEFT);
        // One press for each step to the right, so btStop takes two. This lands on b only while
        // all buttons before it are visible, because the arrows skip hidden ones.
        for (int i = 0; i < b; ++i)
            Key(tk::VK_RIGHT);
        Key(tk::VK_SPACE);
    }

    std::string Enabled() const {
        std::string out;
        // The order of this list fixes the order of the words in the result, and the expected
        // strings must follow it. An empty result means that no button is enabled.
        for (int b : {btPlay, btPause, btStop, btNext, btPrev, btStep, btBack, btRecord, btEject}) {
            if (player.ButtonEnabled(static_cast<MPBtnType>(b)))
                out += (out.empty() ? "" : " ") + std::string(kNames[b]);
        }
        return out;
    }

    // The commands the device got since the log was last cleared, without the
    // queries around them.
    std::vector<std::string> Sent() const {
        std::vector<std::string> out;
        // Reads the log without clearing it, so a test has to call ClearLog before the step it
        // wants to judge. Tests that care about the queries compare device.Log() itself.
        for (const std::string& e : device.Log()) {
            if (e.rfind("Get", 0) != 0 && e != "Capabilities" && e.rfind("ErrorText", 0) != 0)
                out.push_back(e);
        }
        return out;
    }
};

// --- The automatic set -------------------------------------------------------

struct AutoSetCase {
    const char* name;
    FakeMedia media;
    // Brings a new Rig to the starting state. What it sends to the device is cleared from the log
    // before act runs.
    std::function<void(Rig&)> before;
    std::function<void(Rig&)> act;
    // The result of Enabled() after act, names in the order of that method; an empty string stands
    // for no enabled button.
    const char* enabled;
    // Exactly what Sent() gives for act alone, in order. An empty list demands that no command
    // reached the device.
    std::vector<std::string> sent;
};

// For cases whose act is the opening itself, which must start from a closed device.
void Nothing(Rig&) {}
void Open(Rig& r) {
    r.Open();
}
void OpenPlay(Rig& r) {
    r.Open();
    r.Mouse(btPlay);
}
// The second click works only because Play has put Pause into the automatic set; the mouse ignores
// a disabled button.
void OpenPlayPause(Rig& r) {
    OpenPlay(r);
    r.Mouse(btPause);
}
// Wraps the click so that it can stand in the table and run later on the Rig of its case. The
// button is captured by value because the parameter is gone by then.
std::function<void(Rig&)> Mouse(MPBtnType b) {
    return [b](Rig& r) { r.Mouse(b); };
}
std::function<void(Rig&)> Space(MPBtnType b) {
    return [b](Rig& r) { r.Space(b); };
}

// Sound offers no Step or Back, so Record and Eject are the only additions to the set that a plain
// sound gets.
FakeMedia SoundThatRecordsAndEjects() {
    FakeMedia m = FakeMedia::Sound(5000);
    m.canRecord = true;
    m.canEject = true;
    return m;
}

// Each case gets its own Rig, so no state carries over. Mouse and Space differ on purpose in the
// table: after a refused Stop the mouse leaves the set as it was, while Space changes it as if the
// command had worked. Space also reaches buttons that the automatic set has disabled, which is how
// Step on sound is tried.
TEST(MediaPlayerAutoSet, ChangesAtEachMoment) {
    const FakeMedia video = FakeMedia::Video(10000); // 250 frames: steps of 25
    const FakeMedia sound = FakeMedia::Sound(5000);
    const std::vector<AutoSetCase> cases = {
        {"open video",
         video,
         Nothing,
         Open,
         "Play Next Prev Step Back",
         {"Open /m", "SetWindow", "SetTimeFormat Milliseconds"}},
        {"open sound",
         sound,
         Nothing,
         Open,
         "Play Next Prev",
         {"Open /m", "SetTimeFormat Milliseconds"}},
        {"open a device that records and ejects",
         SoundThatRecordsAndEjects(),
         Nothing,
         Open,
         "Play Next Prev Record Eject",
         {"Open /m", "SetTimeFormat Milliseconds"}},
        {"open a device that is already playing",
         video,
         [](Rig& r) { r.device.ForceMode(MediaMode::Playing); },
         Open,
         "Pause Stop Next Prev Step Back",
         {"Open /m", "SetWindow", "SetTimeFormat Milliseconds"}},
        {"play", video, Open, Mouse(btPlay), "Pause Stop Next Prev Step Back", {"Play"}},
        {"play on a device that records",
         SoundThatRecordsAndEjects(),
         Open,
         Mouse(btPlay),
         "Pause Stop Next Prev Eject",
         {"Play"}},
        {"pause while playing",
         video,
         OpenPlay,
         Mouse(btPause),
         "Play Pause Stop Next Prev Step Back",
         {"Pause"}},
        {"pause while paused resumes",
         video,
         OpenPlayPause,
         Mouse(btPause),
         "Play Pause Stop Next Prev Step Back",
         {"Resume"}},
        {"pause while paused plays when resume is refused",
         video,
         [](Rig& r) {
             // The refusal has to come after the set-up, and it covers Resume alone. The log then
             // shows the refused Resume followed by the Play that replaces it.
             OpenPlayPause(r);
             r.device.Refuse("Resume");
         },
         Mouse(btPause),
         "Play Pause Stop Next Prev Step Back",
         {"Resume", "Play"}},
        {"pause with Space while stopped sends nothing",
         video,
         Open,
         Space(btPause),
         "Play Next Prev Step Back",
         {}},
        {"stop", video, OpenPlay, Mouse(btStop), "Play Next Prev Step Back", {"Stop"}},
        {"next", video, OpenPlay, Mouse(btNext), "Play Next Prev Step Back", {"SeekToEnd"}},
        {"prev", video, OpenPlay, Mouse(btPrev), "Play Next Prev Step Back", {"SeekToStart"}},
        {"step", video, OpenPlay, Mouse(btStep), "Play Next Prev Step Back", {"Step 25"}},
        {"back", video, OpenPlay, Mouse(btBack), "Play Next Prev Step Back", {"Step -25"}},
        {"step on sound sends nothing", sound, OpenPlay, Space(btStep), "Play Next Prev", {}},
        {"back on sound sends nothing", sound, OpenPlay, Space(btBack), "Play Next Prev", {}},
        {"mouse: a refused command leaves the set",
         video,
         [](Rig& r) {
             OpenPlay(r);
             r.device.Refuse("Stop");
         },
         Mouse(btStop),
         "Pause Stop Next Prev Step Back",
         {"Stop"}},
        {"Space: a refused command still changes the set",
         video,
         [](Rig& r) {
             OpenPlay(r);
             r.device.Refuse("Stop");
         },
         Space(btStop),
         "Play Next Prev Step Back",
         {"Stop"}},
        {"completion notification when stopped",
         video,
         OpenPlay,
         [](Rig& r) { r.device.Advance(10000); },
         "Play Next Prev Step Back",
         {}},
        {"completion notification in another mode",
         video,
         OpenPlay,
         [](Rig& r) { r.device.Notify(NotifyResult::Aborted); },
         "Pause Stop Next Prev Step Back",
         {}},
        {"close", video, OpenPlay, [](Rig& r) { r.player.Close(); }, "", {"Close"}},
    };
    for (const AutoSetCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.media);
        c.before(rig);
        // Without this the commands of the set-up, such as "Open /m", would appear in Sent() and
        // break each case that starts from an open device.
        rig.device.ClearLog();
        c.act(rig);
        EXPECT_EQ(rig.Enabled(), c.enabled);
        EXPECT_EQ(rig.Sent(), c.sent);
        // Holds for the refused commands too: a click whose command the device refuses shows no
        // error box, unlike Space with no device open.
        EXPECT_TRUE(rig.binding.boxes.empty());
    }
}

// Only clicks, notifications, opening and closing move the automatic set. A Play called from code
// starts the device, yet the set still reads as stopped, with Play enabled and Pause and Stop not.
TEST(MediaPlayerAutoSet, EmptyAtStartAndProgramPlayKeepsIt) {
    Rig rig;
    EXPECT_EQ(rig.Enabled(), "");
    EXPECT_EQ(rig.player.FocusMark(), btPlay);
    rig.Open();
    rig.player.Play();
    EXPECT_EQ(rig.device.RealMode(), MediaMode::Playing);
    EXPECT_EQ(rig.Enabled(), "Play Next Prev Step Back");
}

TEST(MediaPlayerAutoSet, NotifyRaisedAfterTheSetIsUpdated) {
    Rig rig;
    OpenPlay(rig);
    bool playEnabledInHandler = false;
    // Looks at the set from inside the handler, since a check after Advance could not tell whether
    // the update came before or after the event.
    rig.player.OnNotify = [&](tk::Control* sender) {
        EXPECT_EQ(sender, &rig.player);
        playEnabledInHandler = rig.player.ButtonEnabled(btPlay);
    };
    // One millisecond short of the 10000 ms, so the end has not been reached and the flag keeps
    // its starting value. The next millisecond completes the media.
    rig.device.Advance(9999);
    EXPECT_FALSE(playEnabledInHandler);
    rig.device.Advance(1);
    EXPECT_TRUE(playEnabledInHandler);
    EXPECT_EQ(rig.player.Position(), rig.player.Length());
}

// With AutoEnable off the set no longer follows the device: only Stop is enabled after opening,
// although the device is stopped, and it stays so after the click.
TEST(MediaPlayerAutoSet, AutoEnableOffGoesByEnabledButtons) {
    Rig rig;
    MPButtonSet some{};
    some[btStop] = true;
    rig.player.SetEnabledButtons(some);
    rig.player.SetAutoEnable(false);
    rig.Open();
    EXPECT_EQ(rig.Enabled(), "Stop");
    rig.Mouse(btPlay); // not in EnabledButtons
    rig.Mouse(btStop);
    EXPECT_EQ(rig.events, (std::vector<std::string>{"click Stop", "post Stop"}));
    EXPECT_EQ(rig.Enabled(), "Stop");
}

// --- Mouse ---------------------------------------------------------------------

TEST(MediaPlayerMouse, HitTestAtButtonBorders) {
    Rig rig;
    EXPECT_EQ(rig.player.ButtonWidth(), 29);
    // Button k starts at 28k and reaches 28k + 29; where two meet the left one wins.
    const std::vector<std::pair<int32_t, int>> hits = {
        {-1, -1},     {0, btPlay},   {28, btPlay},  {29, btPlay},  {30, btPause}, {57, btPause},
        {58, btStop}, {169, btStep}, {170, btBack}, {196, btBack}, {197, btBack}, {198, -1},
    };
    // Covers both sides of each kind of border. Pause spans 28 to 57 and Stop starts at 56, so 57
    // still belongs to Pause and 58 is the first pixel that gives Stop. The right edge, 197,
    // counts as Back; -1 means no button.
    for (const auto& [x, button] : hits)
        EXPECT_EQ(rig.player.HitTest(x), button) << "x = " << x;

    // Hidden buttons take no room: the second visible button is Stop.
    MPButtonSet two{};
    two[btPlay] = true;
    two[btStop] = true;
    rig.player.SetVisibleButtons(two);
    // Two buttons share the same 197 pixels: (197 - 1) / 2 + 1 = 99. Stop starts at 98, and the
    // shared pixels 98 and 99 go to Play.
    EXPECT_EQ(rig.player.ButtonWidth(), 99);
    EXPECT_EQ(rig.player.HitTest(99), btPlay);
    EXPECT_EQ(rig.player.HitTest(100), btStop);
}

TEST(MediaPlayerMouse, ClickOnASharedBorderPressesTheLeftButton) {
    Rig rig;
    rig.Open();
    // Pixel 56 lies in both buttons and goes to Pause. As that one is disabled nothing is pressed;
    // the press does not pass on to the neighbour.
    rig.player.UserMouseDown(tk::MouseButton::Left, 56, 5, false); // Pause | Stop
    EXPECT_EQ(rig.player.PressedButton(), -1);                     // Pause is disabled
    rig.player.UserMouseDown(tk::MouseButton::Left, 29, 5, false); // Play | Pause
    EXPECT_EQ(rig.player.PressedButton(), btPlay);
    rig.player.UserMouseUp(tk::MouseButton::Left, 29, 5);
    EXPECT_EQ(rig.events, (std::vector<std::string>{"click Play", "post Play"}));
}

TEST(MediaPlayerMouse, DisabledButtonsIgnoreTheMouse) {
    Rig rig;
    // No device: every button is disabled.
    rig.Mouse(btPlay);
    rig.Open();
    // Moves the mark off Play first, so that the check at the end can show that clicks on disabled
    // buttons don't move it.
    rig.Key(tk::VK_RIGHT);
    rig.Key(tk::VK_RIGHT); // focus mark on Stop
    rig.device.ClearLog();
    rig.Mouse(btPause);
    rig.Mouse(btStop);
    EXPECT_TRUE(rig.events.empty());
    EXPECT_TRUE(rig.Sent().empty());
    EXPECT_EQ(rig.player.FocusMark(), btStop);
    EXPECT_TRUE(rig.binding.boxes.empty());
}

// A press stays tied to the button it began on. Leaving that button only lifts it, returning
// presses it again, and the click depends on where the release happens. Here the release at x =
// 100 is over Next, so neither Play nor Next is clicked.
TEST(MediaPlayerMouse, PressedWhileOverAndClickOnlyOnReleaseOver) {
    Rig rig;
    rig.Open();
    rig.player.UserMouseDown(tk::MouseButton::Right, 14, 10, false);
    EXPECT_EQ(rig.player.PressedButton(), -1);

    rig.player.UserMouseDown(tk::MouseButton::Left, 14, 10, false);
    EXPECT_EQ(rig.player.PressedButton(), btPlay);
    rig.player.UserMouseMove(100, 10); // over another button
    EXPECT_EQ(rig.player.PressedButton(), -1);
    rig.player.UserMouseMove(14, 25); // below the bar
    EXPECT_EQ(rig.player.PressedButton(), -1);
    rig.player.UserMouseMove(14, 10);
    EXPECT_EQ(rig.player.PressedButton(), btPlay);
    rig.player.UserMouseUp(tk::MouseButton::Left, 100, 10);
    EXPECT_EQ(rig.player.PressedButton(), -1);
    EXPECT_TRUE(rig.events.empty());

    // A double click is a further press.
    rig.player.UserMouseDown(tk::MouseButton::Left, 14, 10, true);
    rig.player.UserMouseUp(tk::MouseButton::Left, 14, 10);
    EXPECT_EQ(rig.events, (std::vector<std::string>{"click Play", "post Play"}));
}

// --- Keys ----------------------------------------------------------------------

TEST(MediaPlayerKeys, SpaceWithNoDeviceClicksThenReportsTheError) {
    // Space goes by EnabledButtons, which holds Play even with no device. OnClick therefore runs,
    // then the action raises its error, so OnPostClick is not reached and the error ends in a
    // message box.
    Rig rig;
    rig.Key(tk::VK_SPACE);
    EXPECT_EQ(rig.events, std::vector<std::string>{"click Play"});
    ASSERT_EQ(rig.binding.boxes.size(), 1u);
    // The box adds a full stop to the text; the exception itself carries "No MCI device open"
    // without one.
    EXPECT_EQ(rig.binding.boxes[0].text, "No MCI device open.");
    EXPECT_EQ(rig.binding.boxes[0].icon, tk::BoxIcon::Stop);
    EXPECT_TRUE(rig.device.Log().empty());
    EXPECT_EQ(rig.Enabled(), "");
}

TEST(MediaPlayerKeys, SpaceGoesByEnabledButtons) {
    Rig rig;
    MPButtonSet noPlay = Seven();
    noPlay[btPlay] = false;
    rig.player.SetEnabledButtons(noPlay);
    rig.Open();
    rig.device.ClearLog();
    rig.Key(tk::VK_SPACE); // Play is in the automatic set, not in EnabledButtons
    EXPECT_TRUE(rig.events.empty());
    EXPECT_TRUE(rig.Sent().empty());
    rig.Space(btStop); // Stop is disabled in the automatic set, yet in EnabledButtons
    EXPECT_EQ(rig.events, (std::vector<std::string>{"click Stop", "post Stop"}));
    EXPECT_EQ(rig.Sent(), std::vector<std::string>{"Stop"});
}

TEST(MediaPlayerKeys, ArrowsStopAtTheEnds) {
    Rig rig;
    // Called on the player directly, because the return value matters: an arrow counts as handled
    // even at the end, where the mark can't move. The Up key further down is not handled.
    EXPECT_TRUE(rig.player.KeyDown(tk::VK_LEFT, tk::ssNone));
    EXPECT_EQ(rig.player.FocusMark(), btPlay);
    for (int i = 0; i < 10; ++i)
        rig.Key(tk::VK_RIGHT);
    EXPECT_EQ(rig.player.FocusMark(), btBack);
    EXPECT_TRUE(rig.player.KeyDown(tk::VK_RIGHT, tk::ssNone));
    EXPECT_EQ(rig.player.FocusMark(), btBack);
    rig.Key(tk::VK_LEFT);
    EXPECT_EQ(rig.player.FocusMark(), btStep);

    // Hidden buttons are skipped, and the last visible one is the end.
    MPButtonSet some{};
    some[btPlay] = some[btStop] = some[btNext] = true;
    rig.player.SetVisibleButtons(some);
    // The press of Space at the end of this walk also clicks Play with no device open, which
    // leaves an event and an error box behind. This test checks neither.
    rig.Space(btPlay); // walks left to Play
    rig.Key(tk::VK_RIGHT);
    EXPECT_EQ(rig.player.FocusMark(), btStop);
    rig.Key(tk::VK_RIGHT);
    rig.Key(tk::VK_RIGHT);
    EXPECT_EQ(rig.player.FocusMark(), btNext);
    EXPECT_FALSE(rig.player.KeyDown(tk::VK_UP, tk::ssNone));
}

// --- Events ----------------------------------------------------------------------

TEST(MediaPlayerEvents, ClearedDoDefaultSkipsActionAndPostClickNotTheSet) {
    // Clearing doDefault holds back the command and OnPostClick, but the automatic set still
    // changes as for a successful Play. Afterwards the set shows Pause and Stop while the device
    // is still stopped.
    Rig rig;
    rig.Open();
    rig.player.OnClick = [&](tk::Control*, MPBtnType b, bool& doDefault) {
        rig.events.push_back(std::string("click ") + kNames[b]);
        doDefault = false;
    };
    rig.device.ClearLog();
    rig.Mouse(btPlay);
    EXPECT_EQ(rig.events, std::vector<std::string>{"click Play"});
    EXPECT_TRUE(rig.Sent().empty());
    EXPECT_EQ(rig.device.RealMode(), MediaMode::Stopped);
    EXPECT_EQ(rig.Enabled(), "Pause Stop Next Prev Step Back");
}

TEST(MediaPlayerEvents, ClickThenActionThenPostClick) {
    Rig rig;
    rig.Open();
    rig.player.OnClick = [&](tk::Control* sender, MPBtnType, bool& doDefault) {
        EXPECT_EQ(sender, &rig.player);
        EXPECT_TRUE(doDefault);
        // The device's own mode is the proof of order: still stopped in OnClick, already playing
        // in OnPostClick.
        EXPECT_EQ(rig.device.RealMode(), MediaMode::Stopped);
    };
    rig.player.OnPostClick = [&](tk::Control*, MPBtnType b) {
        EXPECT_EQ(b, btPlay);
        EXPECT_EQ(rig.device.RealMode(), MediaMode::Playing);
        rig.events.push_back("post");
    };
    rig.Mouse(btPlay);
    EXPECT_EQ(rig.events, std::vector<std::string>{"post"});
}

// --- Operations -------------------------------------------------------------------

TEST(MediaPlayerOps, WithNoDeviceOpen) {
    Rig rig;
    // These need a device and raise DeviceError without one. The calls after the loop are the
    // quiet ones: they return a neutral value or do nothing, and Close is among them.
    const std::vector<std::pair<const char*, std::function<void()>>> needDevice = {
        {"Play", [&] { rig.player.Play(); }},         {"Pause", [&] { rig.player.Pause(); }},
        {"Stop", [&] { rig.player.Stop(); }},         {"Next", [&] { rig.player.Next(); }},
        {"Previous", [&] { rig.player.Previous(); }}, {"Step", [&] { rig.player.Step(); }},
        {"Back", [&] { rig.player.Back(); }},         {"Seek", [&] { rig.player.Seek(5); }},
        {"Rewind", [&] { rig.player.Rewind(); }},     {"Length", [&] { rig.player.Length(); }},
    };
    for (const auto& [name, op] : needDevice) {
        SCOPED_TRACE(name);
        try {
            op();
            ADD_FAILURE() << "no DeviceError";
        } catch (const DeviceError& e) {
            EXPECT_STREQ(e.what(), "No MCI device open");
        }
    }
    EXPECT_EQ(rig.player.Mode(), MediaMode::NotReady);
    EXPECT_EQ(rig.player.Position(), 0);
    EXPECT_NE(rig.player.Error(), 0u);
    rig.player.SetTimeFormat(TimeFormat::Milliseconds);
    rig.player.Close();
    // Four different values, so that any write to the rectangle would show; without a device it
    // must come back unchanged.
    DisplayRect rect{1, 2, 3, 4};
    rig.player.GetDisplayRect(rect);
    rig.player.SetDisplayRect(DisplayRect{});
    EXPECT_EQ(rect, (DisplayRect{1, 2, 3, 4}));
    EXPECT_TRUE(rig.device.Log().empty());
}

TEST(MediaPlayerOps, StepCountIsATenthOfTheLengthInTheDeviceUnit) {
    struct Case {
        FakeMedia media;
        int32_t stepCount;
    };
    // Integer division by ten: 25 frames give 2 and 9 give 0. Video counts in frames here even
    // though Rig::Open switches to milliseconds afterwards, so 1000 ms of video gives 2 and not
    // 100.
    const std::vector<Case> cases = {
        {FakeMedia::Video(1000, 25), 2}, // 25 frames
        {FakeMedia::Video(360, 25), 0},  // 9 frames
        {FakeMedia::Sound(25), 2},       // milliseconds for sound
        {FakeMedia::Sound(9), 0},
    };
    for (const Case& c : cases) {
        Rig rig(c.media);
        rig.Open();
        EXPECT_EQ(rig.player.StepCount(), c.stepCount) << c.media.lengthMs;
    }
}

// Compares the full log, since the two queries are how Play finds out that it stands at the end.
// One millisecond earlier it asks the same questions but plays on from 9999.
TEST(MediaPlayerOps, PlayAtTheEndRewindsFirst) {
    struct Case {
        int32_t position;
        std::vector<std::string> log;
        int32_t positionAfter;
    };
    const std::vector<Case> cases = {
        {10000, {"GetPosition", "GetLength", "SeekToStart", "Play"}, 0},
        {9999, {"GetPosition", "GetLength", "Play"}, 9999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        Rig rig;
        rig.Open();
        rig.device.SetPositionMs(c.position);
        rig.device.ClearLog();
        rig.player.Play();
        EXPECT_EQ(rig.device.Log(), c.log);
        EXPECT_EQ(rig.device.PositionMs(), c.positionAfter);
        EXPECT_EQ(rig.device.RealMode(), MediaMode::Playing);
    }

    // With AutoRewind off it plays on from the end, and so the media ends at once.
    Rig rig;
    rig.player.SetAutoRewind(false);
    rig.Open();
    rig.device.SetPositionMs(10000);
    rig.player.Play();
    // Moves no time on; it only lets the device notice that it is already at its end and send the
    // notification.
    rig.device.Advance(0);
    EXPECT_EQ(rig.device.PositionMs(), 10000);
    EXPECT_EQ(rig.events, std::vector<std::string>{"notify"});
}

TEST(MediaPlayerOps, StepAtTheEndRewindsBackDoesNot) {
    // Step at the end goes back to 0 first and then forward 25 frames of 40 ms, to 1000. Back goes
    // straight from 10000 to 9000.
    Rig rig; // 250 frames, steps of 25 = 1000 ms
    rig.Open();
    rig.device.SetPositionMs(10000);
    rig.player.Step();
    EXPECT_EQ(rig.device.PositionMs(), 1000);
    rig.device.SetPositionMs(10000);
    rig.player.Back();
    EXPECT_EQ(rig.device.PositionMs(), 9000);
    EXPECT_EQ(rig.device.RealMode(), MediaMode::Stopped);
}

TEST(MediaPlayerOps, DisplayRect) {
    Rig rig(FakeMedia::Video(1000, 25, 320, 240));
    rig.Open();
    EXPECT_EQ(rig.device.Window(), rig.display.Surface());
    EXPECT_EQ(rig.player.NaturalWidth(), 320);
    EXPECT_EQ(rig.player.NaturalHeight(), 240);
    DisplayRect rect{7, 7, 7, 7};
    rig.player.GetDisplayRect(rect);
    EXPECT_EQ(rect, (DisplayRect{0, 0, 320, 240}));

    // Width and height both zero stand for the natural size. If only one of them is zero, as in
    // the next call, the rectangle goes to the device as given; negative positions do too.
    rig.player.SetDisplayRect(DisplayRect{5, 6, 0, 0});
    EXPECT_EQ(rig.device.LastDisplayRect(), (DisplayRect{5, 6, 320, 240}));
    rig.player.SetDisplayRect(DisplayRect{5, 6, 0, 10});
    EXPECT_EQ(rig.device.LastDisplayRect(), (DisplayRect{5, 6, 0, 10}));
    rig.player.SetDisplayRect(DisplayRect{-20, 0, 640, 480});
    EXPECT_EQ(rig.device.LastDisplayRect(), (DisplayRect{-20, 0, 640, 480}));
}

TEST(MediaPlayerOps, DisplayRectWithoutAPictureTouchesNothing) {
    Rig rig(FakeMedia::Sound(5000));
    rig.Open();
    rig.device.ClearLog();
    DisplayRect rect{1, 2, 3, 4};
    rig.player.GetDisplayRect(rect);
    EXPECT_EQ(rect, (DisplayRect{1, 2, 3, 4}));
    rig.player.SetDisplayRect(DisplayRect{0, 0, 0, 0});
    EXPECT_TRUE(rig.device.Log().empty());
    EXPECT_EQ(rig.device.Window(), nullptr);
}

TEST(MediaPlayerOps, RefusedWindowDropsTheDisplayForLaterOpens) {
    Rig rig;
    // Opening still succeeds when the window is refused, but the player forgets its display. The
    // second open therefore never asks for a window, although the device would accept one by then.
    rig.device.Refuse("SetWindow");
    rig.Open();
    EXPECT_EQ(rig.player.Display(), nullptr);
    EXPECT_EQ(rig.player.NaturalWidth(), 320); // the size is still read
    rig.device.Accept("SetWindow");
    rig.device.ClearLog();
    rig.Open();
    EXPECT_EQ(rig.device.Count("SetWindow"), 0);
    EXPECT_TRUE(rig.player.DeviceOpen());
}

TEST(MediaPlayerOps, OpenFailure) {
    struct Case {
        const char* text;
        const char* expected;
    };
    for (const Case& c : {Case{"Cannot decode the file", "Cannot decode the file"},
                          Case{"", "Unknown error code"}}) {
        SCOPED_TRACE(c.expected);
        Rig rig;
        rig.device.AddMedia("/bad.avi", FakeMedia::Broken(42, c.text));
        rig.Open();
        // Starts from a playing device with Pause and Stop enabled, so that the emptied set and
        // the Close in the log are real changes.
        rig.Mouse(btPlay);
        rig.device.ClearLog();
        rig.player.SetFileName("/bad.avi");
        try {
            rig.player.Open();
            ADD_FAILURE() << "no DeviceError";
        } catch (const DeviceError& e) {
            EXPECT_STREQ(e.what(), c.expected);
        }
        // The previous device was closed first.
        EXPECT_EQ(rig.Sent(), (std::vector<std::string>{"Close", "Open /bad.avi"}));
        EXPECT_FALSE(rig.player.DeviceOpen());
        EXPECT_EQ(rig.player.Error(), 42u);
        EXPECT_EQ(rig.Enabled(), "");
        EXPECT_EQ(rig.player.FileName(), "/bad.avi");
    }
}

TEST(MediaPlayerOps, CloseNeverRaises) {
    Rig rig;
    EXPECT_NO_THROW(rig.player.Close());
    EXPECT_TRUE(rig.device.Log().empty());

    rig.Open();
    // A refused Close leaves everything as it was: device open, buttons enabled, and only the
    // error code tells. Once the device accepts it, closing works and the file name is kept for
    // the next open.
    rig.device.Refuse("Close", 77);
    EXPECT_NO_THROW(rig.player.Close());
    EXPECT_TRUE(rig.player.DeviceOpen());
    EXPECT_EQ(rig.player.Error(), 77u);
    EXPECT_EQ(rig.Enabled(), "Play Next Prev Step Back");

    rig.device.Accept("Close");
    rig.player.Close();
    EXPECT_FALSE(rig.player.DeviceOpen());
    EXPECT_FALSE(rig.device.IsOpen());
    EXPECT_EQ(rig.player.FileName(), "/m");
}

// Builds its own objects instead of a Rig because the player has to die while the device lives on
// to be examined. The inner block ends the player's life before the last two checks.
TEST(MediaPlayerOps, DestroyingTheControlClosesTheDevice) {
    tk::HeadlessBinding binding;
    tk::Application app(binding, "/usr/bin/vidora");
    tk::Form form(app, "Vidora");
    FakeMediaDevice device;
    device.AddMedia("/m", FakeMedia::Sound(1000));
    {
        TMediaPlayer player(&form, "MediaPlayer", device);
        EXPECT_TRUE(device.HasNotifyHandler());
        player.SetFileName("/m");
        player.Open();
    }
    EXPECT_FALSE(device.IsOpen());
    EXPECT_FALSE(device.HasNotifyHandler());
}

// --- Look --------------------------------------------------------------------------

// Remembers what the bar drew.
class RecordingCanvas : public tk::Canvas {
public:
    struct Frame {
        tk::Rect rect;
        bool sunken;
    };
    std::vector<Frame> frames;
    std::vector<std::pair<std::vector<tk::Point>, tk::Color>> polygons;
    std::vector<tk::Rect> focus;

    // Background fills are dropped, as no test looks at them; only frames, polygons and focus
    // marks are kept, in drawing order.
    void FillRect(const tk::Rect&, tk::Color) override {}
    void ButtonFrame(const tk::Rect& r, bool sunken) override { frames.push_back({r, sunken}); }
    void Polygon(const std::vector<tk::Point>& p, tk::Color c) override {
        polygons.emplace_back(p, c);
    }
    void FocusRect(const tk::Rect& r) override { focus.push_back(r); }

    // Whether some polygon in colour c lies within button rect r.
    bool GlyphIn(const tk::Rect& r, tk::Color c) const {
        for (const auto& [points, color] : polygons) {
            if (color != c)
                continue;
            bool inside = true;
            for (const tk::Point& p : points)
                inside = inside && p.x >= r.left && p.x < r.left + r.width && p.y >= r.top &&
                         p.y < r.top + r.height;
            if (inside)
                return true;
        }
        return false;
    }
};

TEST(MediaPlayerLook, ButtonsFocusAndGreyedGlyphs) {
    Rig rig;
    rig.Open();
    rig.player.SetFocused(true);
    rig.Key(tk::VK_RIGHT); // focus mark on Pause
    // Left pressed on purpose, so that the first painting shows Play sunken while the others are
    // raised.
    rig.player.UserMouseDown(tk::MouseButton::Left, 14, 10, false);

    RecordingCanvas canvas;
    rig.player.Paint(canvas);
    ASSERT_EQ(canvas.frames.size(), 7u);
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(canvas.frames[k].rect, (tk::Rect{k * 28, 0, 29, 20}));
        EXPECT_EQ(canvas.frames[k].sunken, k == btPlay);
    }
    // Pressing Play moved the focus mark to it.
    ASSERT_EQ(canvas.focus.size(), 1u);
    // Three pixels in from each side of the 29 by 20 button: 29 - 6 = 23 and 20 - 6 = 14.
    EXPECT_EQ(canvas.focus[0], (tk::Rect{3, 3, 23, 14}));
    EXPECT_TRUE(canvas.GlyphIn(canvas.frames[btPlay].rect, tk::kButtonText));
    EXPECT_TRUE(canvas.GlyphIn(canvas.frames[btPause].rect, tk::kGrayText));
    EXPECT_FALSE(canvas.GlyphIn(canvas.frames[btPause].rect, tk::kButtonText));

    // The pressed glyph sits one pixel right and down of the raised one.
    RecordingCanvas raised;
    // Moving off the button while it is still held raises it without a click, which gives the same
    // glyph in both states for comparison.
    rig.player.UserMouseMove(100, 10);
    rig.player.Paint(raised);
    // Relies on the glyph of Play being the first polygon drawn. Both references stay valid
    // because neither canvas is painted on again.
    const auto& downPlay = canvas.polygons.front().first;
    const auto& upPlay = raised.polygons.front().first;
    ASSERT_EQ(downPlay.size(), upPlay.size());
    EXPECT_EQ(downPlay[0].x, upPlay[0].x + 1);
    EXPECT_EQ(downPlay[0].y, upPlay[0].y + 1);

    rig.player.SetFocused(false);
    RecordingCanvas unfocused;
    rig.player.Paint(unfocused);
    EXPECT_TRUE(unfocused.focus.empty());
}

// A width fits when it is 7 * n + 1. 210 gives n = 209 / 7 = 29 and so 204, while 150 falls below
// the smallest size and becomes 197, the width for n = 28. Height has a lower limit of 20.
TEST(MediaPlayerLook, WidthSnapsToWholeButtons) {
    Rig rig;
    rig.player.SetWidth(150);
    EXPECT_EQ(rig.player.Width(), 197);
    rig.player.SetWidth(204);
    EXPECT_EQ(rig.player.Width(), 204);
    rig.player.SetWidth(210);
    EXPECT_EQ(rig.player.Width(), 204);
    rig.player.SetHeight(5);
    EXPECT_EQ(rig.player.Height(), 20);
}

} // namespace
