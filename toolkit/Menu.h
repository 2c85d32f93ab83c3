#pragma once

#include "toolkit/Control.h"

#include <memory>
#include <string>
#include <vector>

namespace vidora::toolkit {

// One item of a menu tree; the tree owns its items.
class MenuItem {
public:
    MenuItem(Form* owner, std::string name, std::string caption);
    MenuItem(const MenuItem&) = delete;
    MenuItem& operator=(const MenuItem&) = delete;

    const std::string& Name() const { return name_; }
    const std::string& Caption() const { return caption_; }
    // The caption with "&" before its access letter, as menus display it.
    std::string AccessCaption() const;

    MenuItem* Add(std::string name, std::string caption);
    const std::vector<std::unique_ptr<MenuItem>>& Items() const { return items_; }

    NotifyEvent OnClick;
    // The user chose the item: its handler runs through the error display.
    void UserClick();

    // Gives every item of this level without one an access letter: in menu
    // order, the first digit or letter A to Z (in upper case) of its caption
    // that no earlier item of the level has taken. Recurses into sub-levels.
    void AssignAccessLetters();

private:
    Form* owner_;
    std::string name_;
    std::string caption_;
    // The caption's character that Alt or the key in the open menu picks,
    // as an index into Caption(); -1 when it has none.
    int accessIndex_ = -1;
    std::vector<std::unique_ptr<MenuItem>> items_;
};

class MainMenu : public MenuItem {
public:
    MainMenu(Form* owner, std::string name) : MenuItem(owner, std::move(name), "") {}
};

class PopupMenu : public MenuItem {
public:
    PopupMenu(Form* owner, std::string name) : MenuItem(owner, std::move(name), "") {}
};

} // namespace vidora::toolkit
