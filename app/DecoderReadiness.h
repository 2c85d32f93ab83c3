#pragma once

namespace vidora::media {
class GstMediaDevice;
}
namespace vidora::ui {
class TVidora;
}

namespace vidora::app {

// When the program keeps a decoder ready for the next file, beside the one
// of the file playing: while the playlist holds a file for the advance, and
// from the moment the open dialog shows, since a file chosen there opens at
// once. Otherwise no idle decoder is kept (about 12 MB of its own), and a
// file that comes unforeseen (dropped on a window with no file open, or
// sent by the desktop's media controls) starts one for itself. The first
// file's decoder is started with the program, whatever this says. Made once
// the window exists; gone before it is.
class DecoderReadiness {
public:
    DecoderReadiness(ui::TVidora& window, media::GstMediaDevice& device);
    ~DecoderReadiness();
    DecoderReadiness(const DecoderReadiness&) = delete;
    DecoderReadiness& operator=(const DecoderReadiness&) = delete;

private:
    ui::TVidora& window_;
    media::GstMediaDevice& device_;
};

} // namespace vidora::app
