#include "toolkit/ListBox.h"

#include "toolkit/Application.h"
#include "toolkit/Binding.h"
#include "toolkit/Form.h"
#include "toolkit/Menu.h"

namespace vidora::toolkit {

void ListBox::Add(const std::string& item) {
    items_.push_back(item);
    Changed(Aspect::Items);
}

void ListBox::AddRange(const std::vector<std::string>& items) {
    if (items.empty())
        return;
    items_.insert(items_.end(), items.begin(), items.end());
    Changed(Aspect::Items);
}

void ListBox::Delete(int32_t index) {
    if (index < 0 || index >= Count())
        return;
    items_.erase(items_.begin() + index);
    if (itemIndex_ == index)
        itemIndex_ = -1;
    else if (itemIndex_ > index)
        --itemIndex_;
    Changed(Aspect::Items);
    Changed(Aspect::Selection);
}

void ListBox::Clear() {
    if (items_.empty() && itemIndex_ == -1)
        return;
    items_.clear();
    itemIndex_ = -1;
    Changed(Aspect::Items);
    Changed(Aspect::Selection);
}

void ListBox::SetItemIndex(int32_t v) {
    if (v < -1 || v >= Count())
        v = -1;
    if (v == itemIndex_)
        return;
    itemIndex_ = v;
    Changed(Aspect::Selection);
}

void ListBox::UserSelect(int32_t index) {
    if (Owner() != nullptr && Owner()->InputBlocked())
        return;
    Raise([=, this] { SetItemIndex(index); });
}

void ListBox::UserRightClick(int32_t x, int32_t y) {
    if (popup_ == nullptr || Owner() == nullptr || Owner()->InputBlocked())
        return;
    Owner()->App().GetBinding().ShowPopup(*popup_, *this, x, y);
}

} // namespace vidora::toolkit
