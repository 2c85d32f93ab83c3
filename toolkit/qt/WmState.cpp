#include "toolkit/qt/WmState.h"

#include <QGuiApplication>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace vidora::toolkit {

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

struct StateAtoms {
    xcb_connection_t* connection = nullptr;
    xcb_atom_t state = XCB_ATOM_NONE;
    xcb_atom_t vert = XCB_ATOM_NONE;
    xcb_atom_t horz = XCB_ATOM_NONE;
};

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Interned once per connection: the state is read at every resize.
const StateAtoms& AtomsFor(xcb_connection_t* c) {
    static StateAtoms atoms;
    if (atoms.connection != c) {
        atoms.connection = c;
        atoms.state = Atom(c, "_NET_WM_STATE");
        atoms.vert = Atom(c, "_NET_WM_STATE_MAXIMIZED_VERT");
        atoms.horz = Atom(c, "_NET_WM_STATE_MAXIMIZED_HORZ");
    }
    return atoms;
}

} // namespace

std::optional<bool> WmReportsMaximized(const QWidget& window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    const auto id = static_cast<xcb_window_t>(window.internalWinId());
    if (x11 == nullptr || x11->connection() == nullptr || id == 0)
        return std::nullopt;
    xcb_connection_t* c = x11->connection();
    const StateAtoms& atoms = AtomsFor(c);
    if (atoms.state == XCB_ATOM_NONE)
        return std::nullopt;
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
        c, xcb_get_property(c, 0, id, atoms.state, XCB_ATOM_ATOM, 0, 64), nullptr));
    if (!r || r->format != 32)
        return false;
    const auto* list = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
    const int n = xcb_get_property_value_length(r.get()) / 4;
    bool vert = false;
    bool horz = false;
    for (int i = 0; i < n; ++i) {
        vert = vert || list[i] == atoms.vert;
        horz = horz || list[i] == atoms.horz;
    }
    return vert && horz;
}

} // namespace vidora::toolkit
