#include "ui/NextFile.h"

#include "ui/Unit1.h"

namespace vidora::ui {

bool NextFileInSight(const TVidora& window) {
    return window.ListBox.ItemIndex() + 1 < window.ListBox.Count();
}

} // namespace vidora::ui
