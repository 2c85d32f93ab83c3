#pragma once

namespace vidora::ui {

class TVidora;

// Whether the playlist holds a file for the advance to load when the one
// playing ends: the entry after the selected one, or the first when none is
// selected; nothing after the last.
bool NextFileInSight(const TVidora& window);

} // namespace vidora::ui
