#pragma once

#include "toolkit/Control.h"

#include <string>
#include <vector>

namespace vidora::toolkit {

class PopupMenu;

// A single-selection list of texts, in the order they were added.
class ListBox : public Control {
public:
    using Control::Control;

    const std::vector<std::string>& Items() const { return items_; }
    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    const std::string& Item(int32_t i) const { return items_.at(static_cast<size_t>(i)); }
    void Add(const std::string& item);
    // Appends each of `items` in order, as Add would, telling the binding
    // once: a list of thousands is not rebuilt for every entry.
    void AddRange(const std::vector<std::string>& items);
    // An index outside the list, -1 among them, deletes nothing. Deleting the
    // selected entry leaves none selected.
    void Delete(int32_t index);
    void Clear();

    // -1 when no entry is selected.
    int32_t ItemIndex() const { return itemIndex_; }
    void SetItemIndex(int32_t v);
    int32_t ItemHeight() const { return itemHeight_; }
    void SetItemHeight(int32_t v) { itemHeight_ = v; }

    void SetPopup(PopupMenu* p) { popup_ = p; }

    // The user's selection and right click, as the binding reports them.
    void UserSelect(int32_t index);
    void UserRightClick(int32_t x, int32_t y);

private:
    std::vector<std::string> items_;
    int32_t itemIndex_ = -1;
    int32_t itemHeight_ = 13;
    PopupMenu* popup_ = nullptr;
};

} // namespace vidora::toolkit
