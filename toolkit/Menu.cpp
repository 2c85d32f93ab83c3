#include "toolkit/Menu.h"

#include "toolkit/Application.h"
#include "toolkit/Form.h"

#include <set>

namespace vidora::toolkit {

MenuItem::MenuItem(Form* owner, std::string name, std::string caption)
    : owner_(owner), name_(std::move(name)), caption_(std::move(caption)) {}

MenuItem* MenuItem::Add(std::string name, std::string caption) {
    items_.push_back(std::make_unique<MenuItem>(owner_, std::move(name), std::move(caption)));
    return items_.back().get();
}

std::string MenuItem::AccessCaption() const {
    std::string text;
    for (size_t i = 0; i < caption_.size(); ++i) {
        if (static_cast<int>(i) == accessIndex_)
            text += '&';
        else if (caption_[i] == '&')
            text += '&'; // a literal ampersand
        text += caption_[i];
    }
    return text;
}

void MenuItem::UserClick() {
    if (owner_ == nullptr) {
        if (OnClick)
            OnClick(nullptr);
        return;
    }
    if (owner_->InputBlocked())
        return;
    owner_->App().Dispatch([this] {
        if (OnClick)
            OnClick(nullptr);
    });
}

void MenuItem::AssignAccessLetters() {
    auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    auto eligible = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); };
    std::set<char> taken;
    for (const auto& item : items_)
        if (item->accessIndex_ >= 0)
            taken.insert(upper(item->caption_[static_cast<size_t>(item->accessIndex_)]));
    for (const auto& item : items_) {
        if (item->accessIndex_ < 0) {
            for (size_t i = 0; i < item->caption_.size(); ++i) {
                const char c = upper(item->caption_[i]);
                if (eligible(c) && taken.count(c) == 0) {
                    item->accessIndex_ = static_cast<int>(i);
                    taken.insert(c);
                    break;
                }
            }
        }
        item->AssignAccessLetters();
    }
}

} // namespace vidora::toolkit
