#pragma once

#include "media/MediaPlayer.h"
#include "toolkit/Control.h"
#include "toolkit/Form.h"
#include "toolkit/ListBox.h"
#include "toolkit/Menu.h"
#include "toolkit/OpenDialog.h"
#include "toolkit/Timer.h"
#include "toolkit/TrackBar.h"
#include "ui/FullScreen.h"
#include "ui/ScreenFit.h"
#include "ui/VolumeControl.h"

#include <cstdint>
#include <string>

namespace vidora::ui {

// What the handlers remember between events; one instance for the whole run,
// read and written by the handlers directly.
extern int32_t ZoomFlag;   // 1 after the panel/Enter toggle maximized the window
extern int32_t VideoState; // 10 before any load laid the window out, then 1 picture, 0 none
extern int32_t ViewCount;  // "View" commands so far; odd: room for the playlist
extern int32_t VideoWidth; // natural picture size of the last media loaded
extern int32_t VideoHeight;
extern double AspectRatio; // VideoWidth / VideoHeight, as the maximized layout last used it

// Milliseconds as HH:MM:SS; hours are not bounded.
std::string FormatTime(int32_t milliseconds);

extern const char* const kAboutText;
extern const char* const kAuthorText;
extern const char* const kOpenErrorText;

// The main window: its controls, menus, dialog and timer, and one handler for
// each event.
class TVidora : public toolkit::Form {
public:
    TVidora(toolkit::Application& app, media::MediaDevice& device);
    ~TVidora() override;

    // Controls, in creation order.
    toolkit::Label Comments;
    toolkit::Label filelength;
    toolkit::Label filepos;
    media::TMediaPlayer MediaPlayer;
    toolkit::Panel Display;
    toolkit::TrackBar TrackBar;
    toolkit::ListBox ListBox;
    // Components.
    toolkit::MainMenu MainMenu;
    toolkit::OpenDialog OpenDialog;
    toolkit::Timer Timer1;
    toolkit::PopupMenu PopupMenu;
    // The sound's volume: its keys, the wheel over the picture.
    VolumeControl Volume;

    toolkit::MenuItem* MFile;
    toolkit::MenuItem* Open_file;
    toolkit::MenuItem* Close_file;
    toolkit::MenuItem* Exit;
    toolkit::MenuItem* MPlay;
    toolkit::MenuItem* MPlaylist;
    toolkit::MenuItem* MView;
    toolkit::MenuItem* MAddFile;
    toolkit::MenuItem* Help;
    toolkit::MenuItem* About;
    toolkit::MenuItem* Author;
    toolkit::MenuItem* AddfileItem;
    toolkit::MenuItem* RemoveItem;

    // Handlers.
    void FormCreate(toolkit::Control* Sender);
    void ExitClick(toolkit::Control* Sender);
    void AboutClick(toolkit::Control* Sender);
    void AuthorClick(toolkit::Control* Sender);
    void Open_fileClick(toolkit::Control* Sender);
    void LoadMediaFile(bool PlayAfterOpen);
    void MediaPlayerClick(toolkit::Control* Sender, media::MPBtnType Button, bool& DoDefault);
    void Timer1Timer(toolkit::Control* Sender);
    void Close_fileClick(toolkit::Control* Sender);
    void TrackBarChange(toolkit::Control* Sender);
    void DisplayResize(toolkit::Control* Sender);
    void MViewClick(toolkit::Control* Sender);
    void DisplayDblClick(toolkit::Control* Sender);
    void VidoraKeyDown(toolkit::Control* Sender, uint16_t& Key, uint8_t Shift);
    void MAddFileClick(toolkit::Control* Sender);
    void AddfileItemClick(toolkit::Control* Sender);
    void RemoveItemClick(toolkit::Control* Sender);

    // True while the poll lets its ticks pass because no device is open and
    // that has already been reported once.
    bool PollQuiet() const { return pollQuiet_; }

    // The picture alone over the whole screen (F11, F; Escape leaves).
    ui::FullScreen& FullScreenView() { return fullScreen_; }

private:
    void CreateMenus();
    void NormalLayout(int32_t margin);
    toolkit::Rect ScreenArea() const;
    PictureSize FittedPicture(int32_t margin, const toolkit::Rect& area) const;
    void MaximizedRows(int32_t margin);
    void MaximizedListBox();
    void ScalePicture();
    void Poll();
    void AdvancePlaylist();

    bool pollQuiet_ = false;
    // Loads that failed since the last one that opened, or since "Close
    // file": the poll skips failed entries while this is short of the list.
    int32_t failedInRow_ = 0;
    // After the controls, which it uses.
    ui::FullScreen fullScreen_{*this, Display, MediaPlayer};
};

} // namespace vidora::ui
