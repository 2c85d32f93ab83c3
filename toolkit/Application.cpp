#include "toolkit/Application.h"

#include "toolkit/Binding.h"
#include "toolkit/Form.h"

#include <algorithm>
#include <cwchar>
#include <locale>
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

static_assert(sizeof(wchar_t) == sizeof(char32_t), "wide characters hold whole code points");

using Utf8Codec = std::codecvt<char32_t, char8_t, std::mbstate_t>;

bool DecodeUtf8(const std::string& in, std::u32string& out) {
    const std::u8string bytes(in.begin(), in.end());
    const auto& codec = std::use_facet<Utf8Codec>(std::locale::classic());
    std::mbstate_t state{};
    out.assign(bytes.size(), U'\0');
    const char8_t* from = bytes.data();
    char32_t* to = out.data();
    const auto r = codec.in(state, bytes.data(), bytes.data() + bytes.size(), from, out.data(),
                            out.data() + out.size(), to);
    if (r != std::codecvt_base::ok || from != bytes.data() + bytes.size())
        return false;
    out.resize(static_cast<size_t>(to - out.data()));
    return true;
}

std::string EncodeUtf8(const std::u32string& in) {
    const auto& codec = std::use_facet<Utf8Codec>(std::locale::classic());
    std::mbstate_t state{};
    std::u8string bytes(in.size() * 4, u8'\0');
    const char32_t* from = in.data();
    char8_t* to = bytes.data();
    codec.out(state, in.data(), in.data() + in.size(), from, bytes.data(),
              bytes.data() + bytes.size(), to);
    return std::string(bytes.data(), to);
}

// The system's case rules: the user's locale, or, where that is the plain C
// locale that maps ASCII only, the C library's Unicode one.
const std::locale& CaseLocale() {
    static const std::locale chosen = [] {
        for (const char* name : {"", "C.UTF-8"}) {
            try {
                std::locale l(name);
                if (l.name() != "C" && l.name() != "POSIX")
                    return l;
            } catch (const std::runtime_error&) {
                // Not installed here; try the next.
            }
        }
        return std::locale::classic();
    }();
    return chosen;
}

} // namespace

Application::Application(Binding& binding, const std::string& executablePath)
    : binding_(binding), title_(TitleFromExecutable(executablePath)) {}

std::string Application::TitleFromExecutable(const std::string& path) {
    std::string name = path.substr(
        path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
    name = name.substr(0, name.find('.'));
    if (name.empty())
        return name;
    std::u32string wide;
    if (!DecodeUtf8(name, wide)) {
        // Not UTF-8: only the letters that mean the same in every encoding.
        std::transform(name.begin() + 1, name.end(), name.begin() + 1, [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        });
        return name;
    }
    const auto& ctype = std::use_facet<std::ctype<wchar_t>>(CaseLocale());
    for (size_t i = 1; i < wide.size(); ++i)
        wide[i] = static_cast<char32_t>(ctype.tolower(static_cast<wchar_t>(wide[i])));
    return EncodeUtf8(wide);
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
    // The first resize event belongs to the show, and the window must be
    // seen in the layout it gives, never at the design size: it runs before
    // the binding maps the window.
    Dispatch([&] { mainForm.RaiseResize(); });
    binding_.Show(mainForm);
    mainForm.SetActiveControl(mainForm.FirstTabStop());
    return binding_.Exec();
}

void Application::Terminate(int code) {
    binding_.Quit(code);
}

} // namespace vidora::toolkit
