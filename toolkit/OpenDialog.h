#pragma once

#include "toolkit/Control.h"

#include <functional>
#include <string>

namespace vidora::toolkit {

// The file open dialog. It remembers the file chosen last: each use starts
// from it, and a cancelled use leaves it as it was.
class OpenDialog {
public:
    OpenDialog(Form* owner, std::string name);
    const std::string& Name() const { return name_; }
    const std::string& FileName() const { return fileName_; }
    void SetFileName(const std::string& v) { fileName_ = v; }

    // Shows the dialog modally; true when the user chose a file, which is
    // then FileName() as a full path.
    bool Execute();

    // Called each time the dialog is about to be shown, before its modal
    // loop: for what the program does beside the window's own handlers.
    std::function<void()> OnShow;

private:
    Form* owner_;
    std::string name_;
    std::string fileName_;
};

} // namespace vidora::toolkit
