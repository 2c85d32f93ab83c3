#include "toolkit/Application.h"

#include "toolkit/Binding.h"
#include "toolkit/Form.h"

#include <algorithm>
#include <stdexcept>

namespace vidora::toolkit {

namespace {

// Counts a modal box for as long as it is open, also when it is left by an
// exception.
class ModalScope {
public:
    explicit ModalScope(int& depth) : depth_(depth) { ++depth_; }
    ~ModalScope() { --depth_; }
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;

private:
    int& depth_;
};

} // namespace

Application::Application(Binding& binding, const std::string& executablePath)
    : binding_(binding), title_(TitleFromExecutable(executablePath)) {}

std::string Application::TitleFromExecutable(const std::string& path) {
    std::string name = path.substr(
        path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
    name = name.substr(0, name.find('.'));
    if (name.empty())
        return name;
    // Keep the first character whole, even when it takes several UTF-8 bytes.
    size_t first = 1;
    while (first < name.size() && (static_cast<unsigned char>(name[first]) & 0xC0) == 0x80)
        ++first;
    std::transform(name.begin() + static_cast<std::ptrdiff_t>(first), name.end(),
                   name.begin() + static_cast<std::ptrdiff_t>(first), [](char c) {
                       return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
                   });
    return name;
}

std::string Application::ErrorDisplayText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

void Application::MessageBox(const std::string& text) {
    ModalScope modal(modalDepth_);
    binding_.MessageBox(title_, text, BoxIcon::None);
}

bool Application::RunModal(const std::function<bool()>& box) {
    ModalScope modal(modalDepth_);
    return box();
}

void Application::ShowException(const std::exception& e) {
    ModalScope modal(modalDepth_);
    binding_.MessageBox(title_, ErrorDisplayText(e.what()), BoxIcon::Stop);
}

void Application::Dispatch(const std::function<void()>& handler) noexcept {
    try {
        try {
            handler();
        } catch (const std::exception& e) {
            ShowException(e);
        } catch (...) {
            ShowException(std::runtime_error("Unknown error"));
        }
    } catch (...) {
        // The error display itself failed; the event loop must go on.
    }
}

int Application::Run(Form& mainForm) {
    Dispatch([&] { mainForm.Create(); });
    // Centred once, for the size the window has before its first layout.
    const Rect desktop = binding_.Desktop();
    mainForm.UserMove(desktop.left + std::max(0, (desktop.width - mainForm.Width()) / 2),
                      desktop.top + std::max(0, (desktop.height - mainForm.Height()) / 2));
    binding_.Show(mainForm);
    Dispatch([&] { mainForm.RaiseResize(); });
    mainForm.SetActiveControl(mainForm.FirstTabStop());
    return binding_.Exec();
}

void Application::Terminate(int code) {
    binding_.Quit(code);
}

} // namespace vidora::toolkit
