#include "toolkit/OpenDialog.h"

#include "toolkit/Application.h"
#include "toolkit/Binding.h"
#include "toolkit/Form.h"

namespace vidora::toolkit {

OpenDialog::OpenDialog(Form* owner, std::string name) : owner_(owner), name_(std::move(name)) {}

bool OpenDialog::Execute() {
    Application& app = owner_->App();
    std::string chosen = fileName_;
    if (OnShow)
        OnShow();
    const bool ok = app.RunModal([&] { return app.GetBinding().RunOpenDialog(*this, chosen); });
    if (ok)
        fileName_ = chosen;
    return ok;
}

} // namespace vidora::toolkit
