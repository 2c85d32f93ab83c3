#pragma once

#include <exception>
#include <functional>
#include <string>

namespace vidora::toolkit {

class Binding;
class Form;

// The program's run: its title, its modal boxes, its event loop, and the one
// place where failures that escape a handler are shown.
class Application {
public:
    Application(Binding& binding, const std::string& executablePath);

    Binding& GetBinding() const { return binding_; }
    // The executable's file name up to its first ".", lower case after the
    // first character: "MEDIA.EXE" gives "Media", "two.dots.exe" gives "two".
    const std::string& Title() const { return title_; }
    static std::string TitleFromExecutable(const std::string& path);

    // The error display's text: a "." is added when the message is not empty
    // and its last character sorts after ".".
    static std::string ErrorDisplayText(const std::string& message);

    // Modal box with the title as caption, the text, no icon and OK.
    void MessageBox(const std::string& text);
    // The default error display: modal, stop icon, the event loop goes on.
    void ShowException(const std::exception& e);
    // Runs an event handler; whatever escapes it goes to the error display.
    void Dispatch(const std::function<void()>& handler) noexcept;
    bool Modal() const { return modalDepth_ > 0; }
    // Runs a modal box or dialog; input to the window is blocked meanwhile.
    bool RunModal(const std::function<bool()>& box);

    // Creates (OnCreate), centres for the design size, shows and lays out the
    // window, then runs the event loop until the window is closed.
    int Run(Form& mainForm);
    void Terminate(int code = 0);

private:
    Binding& binding_;
    std::string title_;
    int modalDepth_ = 0;
};

} // namespace vidora::toolkit
