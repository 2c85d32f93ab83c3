#include "toolkit/qt/FrameExtents.h"

#include <QGuiApplication>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace vidora::toolkit {

namespace {

// A window manager answers within a few milliseconds; one that has said it
// supports the request but is busy gets this long before the estimate stands.
constexpr auto kAnswerWait = std::chrono::milliseconds(500);
constexpr auto kPollStep = std::chrono::milliseconds(2);

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

bool Supports(xcb_connection_t* c, xcb_window_t root, xcb_atom_t supported, xcb_atom_t what) {
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, supported, XCB_ATOM_ATOM, 0, 4096), nullptr));
    if (!r || r->format != 32)
        return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
    const int n = xcb_get_property_value_length(r.get()) / 4;
    for (int i = 0; i < n; ++i)
        if (atoms[i] == what)
            return true;
    return false;
}

std::optional<FrameMargins> ReadExtents(xcb_connection_t* c, xcb_window_t w, xcb_atom_t extents) {
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr));
    if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) != 16)
        return std::nullopt;
    // left, right, top, bottom
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
    return FrameMargins{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[2]),
                        static_cast<int32_t>(v[1]), static_cast<int32_t>(v[3])};
}

} // namespace

std::optional<FrameMargins> AskFrameExtents(QWidget& window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr)
        return std::nullopt;
    xcb_connection_t* c = x11->connection();
    // Asked for a stand-in of the same kind that is never shown: making the
    // window's own native window this early makes Qt place it by its client
    // corner instead of its frame's.
    QWidget probe(nullptr, window.windowFlags());
    const auto id = static_cast<xcb_window_t>(probe.winId());
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, id), nullptr));
    if (!tree)
        return std::nullopt;
    const xcb_atom_t supported = Atom(c, "_NET_SUPPORTED");
    const xcb_atom_t request = Atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = Atom(c, "_NET_FRAME_EXTENTS");
    if (request == XCB_ATOM_NONE || extents == XCB_ATOM_NONE ||
        !Supports(c, tree->root, supported, request))
        return std::nullopt;
    if (auto known = ReadExtents(c, id, extents))
        return known;

    xcb_client_message_event_t ask{};
    ask.response_type = XCB_CLIENT_MESSAGE;
    ask.format = 32;
    ask.window = id;
    ask.type = request;
    xcb_send_event(c, 0, tree->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&ask));
    xcb_flush(c);
    // The answer is a property on the window; Qt's own event reader takes
    // the notification of it, so the property is read until it is there.
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto answer = ReadExtents(c, id, extents))
            return answer;
        std::this_thread::sleep_for(kPollStep);
    }
    return std::nullopt;
}

} // namespace vidora::toolkit
