// A window manager that maps and sizes windows as they ask and says it knows
// the maximized state, but never acts on a window's request to change its
// state: a maximize asked for is never made, as under a compositor that has
// no such state for X windows. It draws no frames. Runs until the display
// goes away.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r != nullptr ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return atom;
}

void Configure(xcb_connection_t* c, const xcb_configure_request_event_t& e) {
    std::vector<uint32_t> values;
    const uint16_t mask = e.value_mask;
    if (mask & XCB_CONFIG_WINDOW_X)
        values.push_back(static_cast<uint32_t>(e.x));
    if (mask & XCB_CONFIG_WINDOW_Y)
        values.push_back(static_cast<uint32_t>(e.y));
    if (mask & XCB_CONFIG_WINDOW_WIDTH)
        values.push_back(e.width);
    if (mask & XCB_CONFIG_WINDOW_HEIGHT)
        values.push_back(e.height);
    if (mask & XCB_CONFIG_WINDOW_BORDER_WIDTH)
        values.push_back(e.border_width);
    if (mask & XCB_CONFIG_WINDOW_SIBLING)
        values.push_back(e.sibling);
    if (mask & XCB_CONFIG_WINDOW_STACK_MODE)
        values.push_back(e.stack_mode);
    xcb_configure_window(c, e.window, mask, values.data());
}

} // namespace

int main() {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c) != 0) {
        std::fprintf(stderr, "ignoring_wm: no display\n");
        return 1;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&it);
    const xcb_window_t root = it.data->root;

    const uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    if (xcb_generic_error_t* error = xcb_request_check(
            c, xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, &events))) {
        std::free(error);
        std::fprintf(stderr, "ignoring_wm: another window manager runs\n");
        return 1;
    }

    const xcb_window_t check = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, check, root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t supported[] = {Atom(c, "_NET_SUPPORTING_WM_CHECK"), Atom(c, "_NET_WM_STATE"),
                                    Atom(c, "_NET_WM_STATE_MAXIMIZED_VERT"),
                                    Atom(c, "_NET_WM_STATE_MAXIMIZED_HORZ")};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, Atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM,
                        32, 4, supported);
    // Published last: who waits for it finds the rest in place.
    for (xcb_window_t w : {check, root})
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, supported[0], XCB_ATOM_WINDOW, 32, 1,
                            &check);
    xcb_flush(c);

    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        switch (event->response_type & 0x7f) {
        case XCB_MAP_REQUEST:
            xcb_map_window(c, reinterpret_cast<xcb_map_request_event_t*>(event)->window);
            break;
        case XCB_CONFIGURE_REQUEST:
            Configure(c, *reinterpret_cast<xcb_configure_request_event_t*>(event));
            break;
        default: // the state requests among them
            break;
        }
        std::free(event);
        xcb_flush(c);
    }
    return 0;
}
