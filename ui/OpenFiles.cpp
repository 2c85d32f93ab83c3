#include "ui/OpenFiles.h"

#include "ui/Unit1.h"

namespace vidora::ui {

void OpenFiles(TVidora& window, const std::vector<std::string>& files) {
    if (files.empty())
        return;
    window.MediaPlayer.SetFileName(files.front());
    window.ListBox.Clear();
    window.ListBox.Add(files.front());
    window.ListBox.SetItemIndex(0);
    window.LoadMediaFile(false);
    window.ListBox.AddRange(std::vector<std::string>(files.begin() + 1, files.end()));
    window.MediaPlayer.PressButton(media::btPlay);
}

void DropFiles(TVidora& window, const std::vector<std::string>& files) {
    if (files.empty())
        return;
    if (!window.MediaPlayer.DeviceOpen()) {
        OpenFiles(window, files);
        return;
    }
    // "AddFile" names each chosen file in the media control without opening
    // it; for a list, the last one stays named.
    window.MediaPlayer.SetFileName(files.back());
    window.ListBox.AddRange(files);
}

} // namespace vidora::ui
