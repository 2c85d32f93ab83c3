// The toolkit's event rules, against the headless binding.

#include "toolkit/Application.h"
#include "toolkit/Form.h"
#include "toolkit/Menu.h"
#include "toolkit/Timer.h"
#include "toolkit/TrackBar.h"
#include "toolkit/headless/HeadlessBinding.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vidora::toolkit {
namespace {

TEST(ApplicationTitle, ComesFromTheExecutableName) {
    struct Case {
        const char* path;
        const char* title;
    };
    const Case cases[] = {
        {"C:\\Programs\\MEDIA.EXE", "Media"},
        {"/opt/two.dots.exe", "two"},
        {"/usr/bin/vidora", "vidora"},
        {"Vidora", "Vidora"},
        {"/x/ВИДОРА.EXE", "Видора"}, // Unicode case rules
        {"/x/ÉCRAN.bin", "Écran"},
        {"/x/\377\376AB.bin", "\377\376ab"}, // not UTF-8: ASCII only
    };
    for (const Case& c : cases)
        EXPECT_EQ(Application::TitleFromExecutable(c.path), c.title) << c.path;
}

TEST(ErrorDisplay, AddsAFullStopAfterCharactersSortingAfterIt) {
    struct Case {
        const char* message;
        const char* shown;
    };
    const Case cases[] = {
        {"No MCI device open", "No MCI device open."},
        {"Bad value (12)", "Bad value (12)"},
        {"Ошибка!", "Ошибка!"},
        {"Done.", "Done."},
        {"Line 42", "Line 42."},
        {"ends with a comma,", "ends with a comma,"},
        {"", ""},
        {"Ошибка", "Ошибка."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Application::ErrorDisplayText(c.message), c.shown) << c.message;
}

struct Fixture : ::testing::Test {
    HeadlessBinding binding;
    Application app{binding, "/usr/bin/vidora"};
    Form form{app, "Form"};
};

using ErrorDisplayDispatch = Fixture;

TEST_F(ErrorDisplayDispatch, ShowsWhatEscapesAHandlerWithTheStopIconAndGoesOn) {
    MainMenu menu(&form, "MainMenu");
    MenuItem* item = menu.Add("Boom", "Boom");
    int after = 0;
    item->OnClick = [&](Control*) {
        after = 1;
        throw std::runtime_error("No MCI device open");
    };
    item->UserClick();
    ASSERT_EQ(binding.boxes.size(), 1u);
    EXPECT_EQ(binding.boxes[0].title, "vidora");
    EXPECT_EQ(binding.boxes[0].text, "No MCI device open.");
    EXPECT_EQ(binding.boxes[0].icon, BoxIcon::Stop);
    EXPECT_EQ(after, 1); // what ran before the failure stays done
    item->UserClick();
    EXPECT_EQ(binding.boxes.size(), 2u);
}

using AccessLetters = Fixture;

TEST_F(AccessLetters, TakeTheFirstFreeLetterOrDigitOfEachLevel) {
    MainMenu menu(&form, "MainMenu");
    MenuItem* file = menu.Add("MFile", "File");
    MenuItem* open = file->Add("Open_file", "Open file");
    MenuItem* close = file->Add("Close_file", "Close file");
    MenuItem* exit = file->Add("Exit", "Exit");
    MenuItem* play = menu.Add("MPlay", "Play");
    MenuItem* playlist = play->Add("MPlaylist", "Playlist");
    MenuItem* view = playlist->Add("MView", "View");
    MenuItem* add = playlist->Add("MAddFile", "AddFile");
    MenuItem* help = menu.Add("Help", "Help");
    MenuItem* about = help->Add("About", "About");
    MenuItem* author = help->Add("Author", "Author");
    MenuItem* same = help->Add("Again", "- a.u.t.h 9");
    menu.AssignAccessLetters();

    EXPECT_EQ(file->AccessCaption(), "&File");
    EXPECT_EQ(open->AccessCaption(), "&Open file");
    EXPECT_EQ(close->AccessCaption(), "&Close file");
    EXPECT_EQ(exit->AccessCaption(), "&Exit");
    EXPECT_EQ(play->AccessCaption(), "&Play");
    EXPECT_EQ(playlist->AccessCaption(), "&Playlist"); // levels don't share letters
    EXPECT_EQ(view->AccessCaption(), "&View");
    EXPECT_EQ(add->AccessCaption(), "&AddFile");
    EXPECT_EQ(help->AccessCaption(), "&Help");
    EXPECT_EQ(about->AccessCaption(), "&About");
    EXPECT_EQ(author->AccessCaption(), "A&uthor");
    EXPECT_EQ(same->AccessCaption(), "- a.u.&t.h 9"); // a and u are taken

    PopupMenu popup(&form, "PopupMenu");
    MenuItem* addItem = popup.Add("AddfileItem", "Add file");
    MenuItem* remove = popup.Add("RemoveItem", "Remove file");
    popup.AssignAccessLetters();
    EXPECT_EQ(addItem->AccessCaption(), "&Add file");
    EXPECT_EQ(remove->AccessCaption(), "&Remove file");
}

using TrackBarRules = Fixture;

TEST_F(TrackBarRules, CodeFiresOnlyOnAChangeUsersAlways) {
    TrackBar bar(&form, "TrackBar");
    bar.SetMax(100);
    std::vector<int32_t> seen;
    bar.OnChange = [&](Control*) { seen.push_back(bar.Position()); };
    bar.SetEnabled(false);

    bar.SetPosition(50);  // fires, also while disabled
    bar.SetPosition(50);  // unchanged: nothing
    bar.SetPosition(500); // clamped to 100
    bar.SetPosition(-5);  // clamped to 0
    bar.SetPosition(0);   // unchanged after the clamp
    EXPECT_EQ(seen, (std::vector<int32_t>{50, 100, 0}));

    seen.clear();
    bar.SetPosition(80);
    bar.SetMax(-1); // below the minimum: ignored
    EXPECT_EQ(bar.Max(), 100);
    bar.SetMax(90); // position stays inside: no event
    bar.SetMax(60); // moves the position down: event with the new position
    EXPECT_EQ(seen, (std::vector<int32_t>{80, 60}));
    EXPECT_EQ(bar.Position(), 60);

    seen.clear();
    bar.SetEnabled(true);
    bar.UserScroll(60); // a notification without a change still fires
    bar.UserScroll(70); // clamped to the maximum of 60
    bar.KeyDown(VK_HOME, 0);
    bar.KeyDown(VK_HOME, 0);
    bar.KeyDown(VK_END, 0);
    bar.KeyDown(VK_NEXT, 0); // at the maximum already, still fires
    bar.KeyDown(VK_LEFT, 0);
    EXPECT_EQ(seen, (std::vector<int32_t>{60, 60, 0, 0, 60, 60, 59}));
}

TEST_F(TrackBarRules, AFailureInTheChangeEventReachesTheCodeThatSetTheBar) {
    TrackBar bar(&form, "TrackBar");
    bar.SetMax(100);
    bar.OnChange = [&](Control*) { throw std::runtime_error("seek failed"); };
    EXPECT_THROW(bar.SetPosition(10), std::runtime_error);
    EXPECT_EQ(bar.Position(), 10); // keeps the position that fired the event
    bar.UserScroll(20);            // the user's: the error display
    ASSERT_EQ(binding.boxes.size(), 1u);
    EXPECT_EQ(binding.boxes[0].text, "seek failed.");
}

using KeyPath = Fixture;

// The binding hands a key to the widget only when the form did not take it.
TEST_F(KeyPath, ThePreviewThenTheFocusedControlAndWhatWasTaken) {
    TrackBar bar(&form, "TrackBar");
    bar.SetMax(100);
    bar.SetPosition(50);
    form.SetActiveControl(&bar);
    std::vector<uint16_t> previewed;
    form.OnKeyDown = [&](Control*, uint16_t& key, uint8_t) {
        previewed.push_back(key);
        if (key == VK_END)
            key = 0;
    };
    EXPECT_TRUE(form.UserKeyDown(VK_END, 0)); // zeroed: taken, the bar untouched
    EXPECT_EQ(bar.Position(), 50);
    EXPECT_TRUE(form.UserKeyDown(VK_PRIOR, 0)); // the bar's
    EXPECT_EQ(bar.Position(), 48);
    EXPECT_FALSE(form.UserKeyDown(VK_TAB, 0)); // not the bar's: the widget's
    bar.SetEnabled(false);
    EXPECT_FALSE(form.UserKeyDown(VK_HOME, 0));
    EXPECT_EQ(bar.Position(), 48);
    EXPECT_EQ(previewed, (std::vector<uint16_t>{VK_END, VK_PRIOR, VK_TAB, VK_HOME}));
}

using WindowResize = Fixture;

TEST_F(WindowResize, RunsInsideTheSetterAndNestedRunsEndByTheUnchangedValueRule) {
    form.SetDesignBounds(0, 0, 356, 421);
    int depth = 0;
    int maxDepth = 0;
    int runs = 0;
    form.OnResize = [&](Control*) {
        ++runs;
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        form.SetHeight(130); // re-enters while it changes something
        form.SetWidth(197);
        --depth;
    };
    form.SetWidth(400);
    EXPECT_EQ(form.Width(), 197);
    EXPECT_EQ(form.Height(), 130);
    EXPECT_EQ(maxDepth, 3);
    EXPECT_EQ(runs, 3);

    runs = 0;
    form.UserResize(500, 300); // a frame drag: laid out, size set back
    EXPECT_EQ(form.Width(), 197);
    EXPECT_EQ(form.Height(), 130);
    EXPECT_EQ(runs, 3);
}

TEST_F(WindowResize, ShowWindowRunsTheResizeOnlyWhenTheStateChanges) {
    form.SetDesignBounds(10, 20, 197, 130);
    std::vector<std::pair<bool, int32_t>> runs;
    form.OnResize = [&](Control*) { runs.emplace_back(form.IsZoomed(), form.Width()); };
    form.ShowWindow(SW_SHOWNORMAL);
    EXPECT_TRUE(runs.empty());
    form.ShowWindow(SW_MAXIMIZE);
    form.ShowWindow(SW_MAXIMIZE);
    EXPECT_EQ(form.Width(), 808);
    EXPECT_EQ(form.Height(), 608);
    EXPECT_EQ(form.ClientWidth(), 808);
    EXPECT_EQ(form.ClientHeight(), 608 - 19); // no menu bar on this form
    form.ShowWindow(SW_SHOWNORMAL);
    EXPECT_EQ(runs, (std::vector<std::pair<bool, int32_t>>{{true, 808}, {false, 197}}));
    EXPECT_EQ(form.Left(), 10);
    EXPECT_EQ(form.Top(), 20);
    EXPECT_EQ(form.ClientWidth(), 197 - 2);
}

using Timers = Fixture;

TEST_F(Timers, TickOncePerPeriodAlsoUnderAModalBoxAndEnablingAgainKeepsThePeriod) {
    Timer timer(&form, "Timer1");
    timer.SetEnabled(false);
    std::vector<int64_t> ticks;
    timer.OnTimer = [&](Control*) { ticks.push_back(binding.Now()); };
    binding.Advance(5000);
    EXPECT_TRUE(ticks.empty());

    timer.SetEnabled(true); // at 5000
    binding.Advance(600);
    timer.SetEnabled(true); // already on: the period does not restart
    binding.Advance(400);
    EXPECT_EQ(ticks, (std::vector<int64_t>{6000}));

    // While a box is open, ticks go on and user input is blocked.
    bool blockedInside = false;
    binding.onBox = [&](const HeadlessBinding::Box&) {
        blockedInside = form.InputBlocked();
        binding.Advance(2000);
    };
    app.MessageBox("hello");
    EXPECT_TRUE(blockedInside);
    EXPECT_FALSE(form.InputBlocked());
    EXPECT_EQ(ticks, (std::vector<int64_t>{6000, 7000, 8000}));

    timer.SetEnabled(false);
    binding.Advance(3000);
    EXPECT_EQ(ticks.size(), 3u);
}

} // namespace
} // namespace vidora::toolkit
