#include "ui/Unit1.h"

#include "toolkit/Application.h"
#include "toolkit/Binding.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>

namespace vidora::ui {

using namespace vidora::toolkit;
using media::DeviceError;
using media::DisplayRect;
using media::MediaMode;

int32_t ZoomFlag = 0;
int32_t VideoState = 0;
int32_t ViewCount = 0;
int32_t VideoWidth = 0;
int32_t VideoHeight = 0;
double AspectRatio = 0.0;

const char* const kAboutText =
    "Vidora — программа для просмотра видеофайлов AVI, ASF, MPG и других форматов.\n"
    "Это демонстрационная версия: как она поведёт себя с файлами формата DVD, "
    "пока не проверено.";
const char* const kAuthorText = "Авторы программы — разработчики Vidora.";
const char* const kOpenErrorText = "Ошибка при открытии файла!";

namespace {

bool Odd(int32_t count) {
    return count % 2 != 0;
}

std::string TwoDigits(int32_t v) {
    return v < 10 ? "0" + std::to_string(v) : std::to_string(v);
}

} // namespace

std::string FormatTime(int32_t milliseconds) {
    const int32_t s = milliseconds / 1000;
    const int32_t hours = s / 3600;
    const int32_t r = s % 3600;
    const int32_t minutes = r / 60;
    const int32_t seconds = r % 60;
    return TwoDigits(hours) + ":" + TwoDigits(minutes) + ":" + TwoDigits(seconds);
}

TVidora::TVidora(Application& app, media::MediaDevice& device)
    : Form(app, "Vidora"), Comments(this, "Comments"), filelength(this, "filelength"),
      filepos(this, "filepos"), MediaPlayer(this, "MediaPlayer", device), Display(this, "Display"),
      TrackBar(this, "TrackBar"), ListBox(this, "ListBox"), MainMenu(this, "MainMenu"),
      OpenDialog(this, "OpenDialog"), Timer1(this, "Timer1"), PopupMenu(this, "PopupMenu"),
      Volume(device) {
    SetCaption("Vidora");
    SetDesignBounds(342, 164, 356, 421);

    Comments.SetDesignBounds(0, 336, 209, 25);
    filelength.SetDesignBounds(256, 336, 65, 25);
    filepos.SetDesignBounds(208, 336, 49, 25);

    MediaPlayer.SetDesignBounds(0, 312, 197, 20);
    media::MPButtonSet seven{};
    for (media::MPBtnType b : {media::btPlay, media::btPause, media::btStop, media::btNext,
                               media::btPrev, media::btStep, media::btBack})
        seven[b] = true;
    MediaPlayer.SetVisibleButtons(seven);
    MediaPlayer.SetEnabledButtons(seven);
    MediaPlayer.SetDisplay(&Display);
    MediaPlayer.SetTabStop(true);
    MediaPlayer.SetTabOrder(0);
    MediaPlayer.OnClick = [this](Control* s, media::MPBtnType b, bool& d) {
        MediaPlayerClick(s, b, d);
    };

    Display.SetDesignBounds(0, 0, 345, 265);
    Display.SetCaption("Vidora");
    Display.SetTabOrder(1);
    Display.OnClick = [this](Control* s) { DisplayDblClick(s); };
    Display.OnDblClick = [this](Control* s) { DisplayDblClick(s); };
    Display.OnMouseWheel = [this](Control*, int32_t delta) { Volume.Wheel(delta); };

    TrackBar.SetDesignBounds(0, 280, 345, 25);
    TrackBar.SetEnabled(false);
    TrackBar.SetMax(100);
    TrackBar.SetPosition(0);
    TrackBar.SetLineSize(1);
    TrackBar.SetPageSize(2);
    TrackBar.SetTabStop(true);
    TrackBar.SetTabOrder(2);
    TrackBar.OnChange = [this](Control* s) { TrackBarChange(s); };

    ListBox.SetDesignBounds(0, 272, 345, 4);
    ListBox.SetItemHeight(13);
    ListBox.SetTabStop(true);
    ListBox.SetTabOrder(3);
    ListBox.SetPopup(&PopupMenu);

    OpenDialog.SetFileName("D:\\Клипы\\DJ MORVANEL - Ameno.avi");

    Timer1.SetEnabled(false);
    Timer1.SetInterval(1000);
    Timer1.OnTimer = [this](Control* s) { Timer1Timer(s); };

    CreateMenus();

    OnCreate = [this](Control* s) { FormCreate(s); };
    OnKeyDown = [this](Control* s, uint16_t& k, uint8_t sh) {
        fullScreen_.KeyDown(k, sh);
        VidoraKeyDown(s, k, sh);
    };
    OnResize = [this](Control* s) { DisplayResize(s); };
}

TVidora::~TVidora() {
    // The controls go before the window; none of their events may reach it.
    OnResize = nullptr;
    TrackBar.OnChange = nullptr;
    MediaPlayer.OnClick = nullptr;
    // The panel the device draws into goes before the media control does, so
    // the device is closed while its picture surface still exists.
    MediaPlayer.Close();
}

void TVidora::CreateMenus() {
    MFile = MainMenu.Add("MFile", "File");
    Open_file = MFile->Add("Open_file", "Open file");
    Close_file = MFile->Add("Close_file", "Close file");
    Exit = MFile->Add("Exit", "Exit");
    MPlay = MainMenu.Add("MPlay", "Play");
    MPlaylist = MPlay->Add("MPlaylist", "Playlist");
    MView = MPlaylist->Add("MView", "View");
    MAddFile = MPlaylist->Add("MAddFile", "AddFile");
    Help = MainMenu.Add("Help", "Help");
    About = Help->Add("About", "About");
    Author = Help->Add("Author", "Author");
    AddfileItem = PopupMenu.Add("AddfileItem", "Add file");
    RemoveItem = PopupMenu.Add("RemoveItem", "Remove file");

    Open_file->OnClick = [this](Control* s) { Open_fileClick(s); };
    Close_file->OnClick = [this](Control* s) { Close_fileClick(s); };
    Exit->OnClick = [this](Control* s) { ExitClick(s); };
    MView->OnClick = [this](Control* s) { MViewClick(s); };
    MAddFile->OnClick = [this](Control* s) { MAddFileClick(s); };
    About->OnClick = [this](Control* s) { AboutClick(s); };
    Author->OnClick = [this](Control* s) { AuthorClick(s); };
    AddfileItem->OnClick = [this](Control* s) { AddfileItemClick(s); };
    RemoveItem->OnClick = [this](Control* s) { RemoveItemClick(s); };

    MainMenu.AssignAccessLetters();
    PopupMenu.AssignAccessLetters();
    SetMenu(&MainMenu);
}

void TVidora::FormCreate(Control*) {
    VideoState = 10;
    Comments.SetCaption("Ready");
}

void TVidora::ExitClick(Control*) {
    Close();
}

void TVidora::AboutClick(Control*) {
    App().MessageBox(kAboutText);
}

void TVidora::AuthorClick(Control*) {
    App().MessageBox(kAuthorText);
}

void TVidora::Open_fileClick(Control*) {
    if (!OpenDialog.Execute())
        return;
    MediaPlayer.SetFileName(OpenDialog.FileName());
    ListBox.Clear();
    ListBox.Add(OpenDialog.FileName());
    ListBox.SetItemIndex(0);
    LoadMediaFile(false);
}

void TVidora::LoadMediaFile(bool PlayAfterOpen) {
    try {
        ShowWindow(SW_SHOWNORMAL);
        TrackBar.SetPosition(0);
        MediaPlayer.Open();
        if (PlayAfterOpen)
            MediaPlayer.Play();
        MediaPlayer.SetTimeFormat(media::TimeFormat::Milliseconds);
        TrackBar.SetEnabled(true);
        SetCaption(MediaPlayer.FileName() + "- Vidora multimedia");

        DisplayRect rect{};
        MediaPlayer.GetDisplayRect(rect);
        VideoWidth = rect.Width;
        VideoHeight = rect.Height;
        // The panel as the normal layout will size it, so that the steps
        // below and the layout their resizes run agree.
        const PictureSize picture = FittedPicture(Odd(ViewCount) ? 160 : 60, ScreenArea());
        Display.SetTop(rect.Top);
        Display.SetLeft(rect.Left);
        Display.SetHeight(picture.height);
        Display.SetWidth(picture.width);

        if (Display.Width() <= 0) {
            VideoState = 0;
            SetWidth(MediaPlayer.Width());
            SetHeight(MediaPlayer.Height() + Comments.Height() + TrackBar.Height() + 60);
            TrackBar.SetTop(5);
            TrackBar.SetWidth(Width() - 2 * TrackBar.Left() - 10);
            MediaPlayer.SetTop(TrackBar.Height() + 5);
            Comments.SetTop(MediaPlayer.Top() + MediaPlayer.Height() + 5);
            filelength.SetTop(Comments.Top());
            filepos.SetTop(Comments.Top());
            Comments.SetWidth(Width() - filelength.Width() - filepos.Width());
            filepos.SetLeft(Comments.Width());
            filelength.SetLeft(Comments.Width() + filepos.Width());
        } else {
            // A picture narrower than the transport bar must not cut it off;
            // the rows then go by the window, as they do without a picture.
            SetWidth(std::max(Display.Width(), MediaPlayer.Width()));
            SetHeight(Display.Height() + MediaPlayer.Height() + Comments.Height() +
                      TrackBar.Height() + 60);
            TrackBar.SetTop(Display.Height() + 5);
            TrackBar.SetWidth(Width() - TrackBar.Left() - 10);
            MediaPlayer.SetTop(Display.Height() + TrackBar.Height() + 5);
            Comments.SetTop(MediaPlayer.Top() + MediaPlayer.Height() + 5);
            filelength.SetTop(Comments.Top());
            filepos.SetTop(Comments.Top());
            Comments.SetWidth(Width() - filelength.Width() - filepos.Width());
            filepos.SetLeft(Comments.Width());
            filelength.SetLeft(Comments.Width() + filepos.Width());
            VideoState = 1;
        }
        failedInRow_ = 0;
    } catch (const DeviceError&) {
        // The next tick says that no device is open, also after a failure
        // the poll had already reported.
        ++failedInRow_;
        pollQuiet_ = false;
        App().MessageBox(kOpenErrorText);
    }
}

void TVidora::MediaPlayerClick(Control*, media::MPBtnType, bool&) {
    Timer1.SetEnabled(true);
    pollQuiet_ = false;
}

void TVidora::Timer1Timer(Control*) {
    // With no device every tick would fail in its first Length call, and
    // ticks go on under the error box: report that once, then let the ticks
    // pass until a device is open again or a transport click restarts the poll.
    // An entry that failed to load counts as played: the list goes on after
    // it, until every entry has failed in a row.
    if (pollQuiet_) {
        if (!MediaPlayer.DeviceOpen()) {
            if (failedInRow_ > 0 && failedInRow_ < ListBox.Count())
                AdvancePlaylist();
            return;
        }
        pollQuiet_ = false;
    }
    try {
        Poll();
    } catch (const DeviceError&) {
        if (!MediaPlayer.DeviceOpen())
            pollQuiet_ = true;
        throw;
    }
}

void TVidora::Poll() {
    if (MediaPlayer.Mode() == MediaMode::Playing)
        Comments.SetCaption("Playing");
    if (MediaPlayer.Mode() == MediaMode::NotReady)
        Comments.SetCaption("NotReady");
    if (MediaPlayer.Mode() == MediaMode::Open)
        Comments.SetCaption("Opened");
    if (MediaPlayer.Mode() == MediaMode::Stopped)
        Comments.SetCaption("Stopped");
    if (MediaPlayer.Mode() == MediaMode::Paused)
        Comments.SetCaption("Paused");
    if (MediaPlayer.Mode() == MediaMode::Seeking)
        Comments.SetCaption("Seeking");

    if (!MediaPlayer.FileName().empty()) {
        filelength.SetCaption(FormatTime(MediaPlayer.Length()));
        filepos.SetCaption(FormatTime(MediaPlayer.Position()) + "/ ");
        TrackBar.SetMax(MediaPlayer.Length());
        TrackBar.SetPosition(MediaPlayer.Position());
    }

    if (MediaPlayer.Length() == TrackBar.Position())
        AdvancePlaylist();
}

void TVidora::AdvancePlaylist() {
    const int32_t i = ListBox.ItemIndex();
    const int32_t n = ListBox.Count();
    if (i + 1 == n) {
        ListBox.SetItemIndex(-1);
        return;
    }
    ListBox.SetItemIndex(ListBox.ItemIndex() + 1);
    MediaPlayer.SetFileName(ListBox.Item(ListBox.ItemIndex()));
    LoadMediaFile(true);
}

void TVidora::Close_fileClick(Control*) {
    TrackBar.SetPosition(0);
    TrackBar.SetEnabled(false);
    MediaPlayer.Close();
    Timer1.SetEnabled(false);
    MediaPlayer.SetFileName("");
    Comments.SetCaption("Closed");
    filelength.SetCaption("");
    filepos.SetCaption("");
    ListBox.Clear();
    ShowWindow(SW_SHOWNORMAL);
    failedInRow_ = 0;
}

void TVidora::TrackBarChange(Control*) {
    // In 64 bits: a bar near the largest position must not wrap b + 100.
    const int64_t p1 = MediaPlayer.Position();
    if (p1 < TrackBar.Position()) {
        MediaPlayer.Seek(TrackBar.Position());
        MediaPlayer.Play();
    }
    const int64_t p2 = MediaPlayer.Position();
    if (p2 > int64_t{TrackBar.Position()} + 100) {
        MediaPlayer.Seek(TrackBar.Position());
        MediaPlayer.Play();
    }
}

void TVidora::DisplayResize(Control*) {
    const int32_t margin = Odd(ViewCount) ? 160 : 60;
    if (!IsZoomed())
        NormalLayout(margin);
    if (IsZoomed()) {
        MaximizedRows(margin);
        MaximizedListBox();
        ScalePicture();
    }
}

toolkit::Rect TVidora::ScreenArea() const {
    return App().GetBinding().AvailableAreaAt(Left() + Width() / 2, Top() + Height() / 2);
}

PictureSize TVidora::FittedPicture(int32_t margin, const toolkit::Rect& area) const {
    return FitPicture(VideoWidth, VideoHeight,
                      Comments.Height() + TrackBar.Height() + MediaPlayer.Height() + margin,
                      MediaPlayer.Width(), area);
}

void TVidora::NormalLayout(int32_t margin) {
    // The picture of its natural size unless that would put the window, and
    // with it the controls, beyond the screen.
    const toolkit::Rect area = ScreenArea();
    const PictureSize picture = FittedPicture(margin, area);
    const int32_t oldWidth = Width();
    const int32_t oldHeight = Height();
    Display.SetHeight(picture.height);
    Display.SetWidth(picture.width);
    SetHeight(Display.Height() + Comments.Height() + TrackBar.Height() + MediaPlayer.Height() +
              margin);
    SetWidth(std::max(Display.Width(), MediaPlayer.Width()));
    // A window that grew from where it stood could reach beyond the screen;
    // one that keeps its size stays where the user put it.
    if (Width() != oldWidth || Height() != oldHeight) {
        const toolkit::Point at = KeepInside(Left(), Top(), Width(), Height(), area);
        SetLeft(at.x);
        SetTop(at.y);
    }
    TrackBar.SetTop(Display.Height() + 5);
    TrackBar.SetWidth(Width() - 10);
    MediaPlayer.SetTop(TrackBar.Top() + TrackBar.Height());
    Comments.SetTop(MediaPlayer.Top() + MediaPlayer.Height());
    filepos.SetTop(Comments.Top());
    filelength.SetTop(Comments.Top());
    filelength.SetLeft(Width() - filelength.Width());
    filepos.SetLeft(filelength.Left() - filepos.Width());
    ListBox.SetTop(Comments.Top() + Comments.Height());
    ListBox.SetWidth(Display.Width());
    ListBox.SetHeight(100);
    MediaPlayer.SetDisplayRect(DisplayRect{0, 0, picture.width, picture.height});
}

void TVidora::MaximizedRows(int32_t margin) {
    Display.SetHeight(Height() - MediaPlayer.Height() - Comments.Height() - TrackBar.Height() -
                      margin);
    Display.SetWidth(Width());
    TrackBar.SetTop(Display.Height() + 5);
    TrackBar.SetWidth(Display.Width() - TrackBar.Left() - 10);
    MediaPlayer.SetTop(TrackBar.Top() + TrackBar.Height());
    Comments.SetTop(MediaPlayer.Top() + MediaPlayer.Height() + 5);
    filelength.SetTop(Comments.Top());
    filepos.SetTop(Comments.Top());
    Comments.SetWidth(Display.Width() - filelength.Width() - filepos.Width());
    filepos.SetLeft(Comments.Width());
    filelength.SetLeft(Comments.Width() + filepos.Width());
}

void TVidora::MaximizedListBox() {
    ListBox.SetTop(Comments.Top() + Comments.Height());
    ListBox.SetWidth(Display.Width());
    ListBox.SetHeight(100);
}

void TVidora::ScalePicture() {
    // Without a picture there is no ratio to scale by, and the media control
    // would ignore the rectangle anyway.
    if (VideoHeight == 0)
        return;
    AspectRatio = static_cast<double>(VideoWidth) / static_cast<double>(VideoHeight);
    // The product keeps a 64-bit significand; ties go to the even neighbour.
    const long double product =
        static_cast<long double>(Display.Height()) * static_cast<long double>(AspectRatio);
    const int old = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const long double rounded = std::nearbyint(product);
    std::fesetround(old);
    constexpr long double kMax = std::numeric_limits<int32_t>::max();
    constexpr long double kMin = std::numeric_limits<int32_t>::min();
    const int32_t pictureWidth =
        static_cast<int32_t>(rounded > kMax ? kMax : (rounded < kMin ? kMin : rounded));
    const int64_t pictureLeft = (int64_t{Display.Width()} - pictureWidth) / 2;
    MediaPlayer.SetDisplayRect(
        DisplayRect{static_cast<int32_t>(pictureLeft), 0, pictureWidth, Display.Height()});
}

void TVidora::MViewClick(Control*) {
    ViewCount = static_cast<int32_t>(static_cast<uint32_t>(ViewCount) + 1u);
    const int32_t margin = Odd(ViewCount) ? 160 : 60;
    if (!IsZoomed())
        NormalLayout(margin);
    if (!IsZoomed())
        return;
    if (!Odd(ViewCount)) {
        MaximizedRows(margin);
        MaximizedListBox();
        ScalePicture();
        return;
    }
    ListBox.SetHeight(100);
    MaximizedRows(margin);
    ListBox.SetTop(Height() - ListBox.Height() + Comments.Height());
    ListBox.SetLeft(0);
    ListBox.SetWidth(Display.Width());
    ScalePicture();
}

void TVidora::DisplayDblClick(Control*) {
    if (ZoomFlag == 1) {
        ShowWindow(SW_SHOWNORMAL);
        ZoomFlag = 0;
        return;
    }
    if (ZoomFlag == 0) {
        ShowWindow(SW_MAXIMIZE);
        ZoomFlag = 1;
    }
}

void TVidora::VidoraKeyDown(Control*, uint16_t& Key, uint8_t Shift) {
    // The volume's keys are taken before any control sees them.
    if (Volume.KeyDown(Key, Shift)) {
        Key = 0;
        return;
    }
    if (Key == VK_RETURN && ZoomFlag == 1 && VideoState == 1) {
        ShowWindow(SW_SHOWNORMAL);
        ZoomFlag = 0;
        return;
    }
    if (Key == VK_RETURN && ZoomFlag == 0 && VideoState == 1) {
        ShowWindow(SW_MAXIMIZE);
        ZoomFlag = 1;
    }
}

void TVidora::MAddFileClick(Control*) {
    if (!OpenDialog.Execute())
        return;
    MediaPlayer.SetFileName(OpenDialog.FileName());
    ListBox.Add(OpenDialog.FileName());
}

void TVidora::AddfileItemClick(Control*) {
    if (!OpenDialog.Execute())
        return;
    ListBox.Add(OpenDialog.FileName());
}

void TVidora::RemoveItemClick(Control*) {
    ListBox.Delete(ListBox.ItemIndex());
}

} // namespace vidora::ui
