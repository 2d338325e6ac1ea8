// varolan-campaign-x11: what a user does to the agent's windows on an X display, with or without
// a window manager, sent over the X protocol as a window manager or the X server would:
//   close TITLE        the title bar's close button (WM_DELETE_WINDOW, as a window manager sends)
//   key TITLE CHAR     one key typed into that window (press and release)
//   menu-last TITLE    a click on the window's first menu-bar title, then on the last item of
//                      the menu that opens; prints when that click went (ms since the epoch)
//   list               the top-level windows: id, mapped, override-redirect, geometry, title
//   wm                 the running window manager's name; exit status 1 when none runs
// TITLE is matched against the start of the window's name. Exit status 1 when no window matched.
// A window manager puts each application window into a frame of its own: the window inside the
// frame is the one meant, at its place on the screen.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> Own(T* reply) {
    return Reply<T>(reply, &std::free);
}

struct Window {
    xcb_window_t id = 0;
    bool mapped = false;
    bool overrideRedirect = false;
    int x = 0, y = 0, width = 0, height = 0;
    std::string title;
};

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    auto reply =
        Own(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::string Title(xcb_connection_t* c, xcb_window_t w) {
    auto reply = Own(xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
        nullptr));
    if (!reply)
        return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       xcb_get_property_value_length(reply.get()));
}

std::vector<xcb_window_t> Children(xcb_connection_t* c, xcb_window_t w) {
    auto tree = Own(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    if (!tree)
        return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    return {children, children + xcb_query_tree_children_length(tree.get())};
}

// The first named window inside a window manager's frame (searched breadth first, a few levels
// deep: the frame's own parts have no name), or XCB_WINDOW_NONE.
xcb_window_t NamedInside(xcb_connection_t* c, xcb_window_t frame) {
    std::vector<xcb_window_t> level = Children(c, frame);
    for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
        std::vector<xcb_window_t> next;
        for (xcb_window_t w : level) {
            if (!Title(c, w).empty())
                return w;
            for (xcb_window_t child : Children(c, w))
                next.push_back(child);
        }
        level = std::move(next);
    }
    return XCB_WINDOW_NONE;
}

// The application windows: the children of the root, or with a window manager the windows in its
// frames; position on the screen.
std::vector<Window> TopLevels(xcb_connection_t* c, xcb_window_t root) {
    std::vector<Window> out;
    for (xcb_window_t top : Children(c, root)) {
        Window w;
        w.id = top;
        auto topAttrs =
            Own(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, top), nullptr));
        if (!topAttrs)
            continue;
        w.title = Title(c, top);
        if (w.title.empty() && !topAttrs->override_redirect) {
            if (xcb_window_t inner = NamedInside(c, top); inner != XCB_WINDOW_NONE) {
                w.id = inner;
                w.title = Title(c, inner);
            }
        }
        auto attrs = w.id == top ? std::move(topAttrs)
                                 : Own(xcb_get_window_attributes_reply(
                                       c, xcb_get_window_attributes(c, w.id), nullptr));
        auto geo = Own(xcb_get_geometry_reply(c, xcb_get_geometry(c, w.id), nullptr));
        auto at = Own(xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, w.id, root, 0, 0), nullptr));
        if (!attrs || !geo || !at)
            continue;
        // Viewable: mapped, and its frame (if any) too.
        w.mapped = attrs->map_state == XCB_MAP_STATE_VIEWABLE;
        w.overrideRedirect = attrs->override_redirect;
        w.x = at->dst_x;
        w.y = at->dst_y;
        w.width = geo->width;
        w.height = geo->height;
        out.push_back(w);
    }
    return out;
}

// The window manager's name (_NET_SUPPORTING_WM_CHECK's window, its _NET_WM_NAME); empty when
// none runs.
std::string WindowManager(xcb_connection_t* c, xcb_window_t root) {
    auto check = Own(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, Atom(c, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1),
        nullptr));
    if (!check || xcb_get_property_value_length(check.get()) < 4)
        return {};
    const xcb_window_t wm = *static_cast<const xcb_window_t*>(xcb_get_property_value(check.get()));
    auto name = Own(xcb_get_property_reply(
        c, xcb_get_property(c, 0, wm, Atom(c, "_NET_WM_NAME"), XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
        nullptr));
    if (!name || name->type == XCB_ATOM_NONE)
        return {};
    const std::string text(static_cast<const char*>(xcb_get_property_value(name.get())),
                           xcb_get_property_value_length(name.get()));
    return text.empty() ? "unnamed" : text;
}

// The first-made window of that title (the main window before any box with the same caption).
const Window* Find(const std::vector<Window>& windows, const std::string& title) {
    const Window* found = nullptr;
    for (const Window& w : windows) {
        if (w.mapped && !w.overrideRedirect && w.title.compare(0, title.size(), title) == 0 &&
            (!found || w.id < found->id))
            found = &w;
    }
    return found;
}

// The pointer moving to (x, y) of w: a menu takes the item under it as its current one.
void Motion(xcb_connection_t* c, xcb_window_t root, const Window& w, int x, int y) {
    xcb_motion_notify_event_t e{};
    e.response_type = XCB_MOTION_NOTIFY;
    e.time = XCB_CURRENT_TIME;
    e.root = root;
    e.event = w.id;
    e.child = XCB_NONE;
    e.root_x = static_cast<int16_t>(w.x + x);
    e.root_y = static_cast<int16_t>(w.y + y);
    e.event_x = static_cast<int16_t>(x);
    e.event_y = static_cast<int16_t>(y);
    e.same_screen = 1;
    xcb_send_event(c, 0, w.id, XCB_EVENT_MASK_POINTER_MOTION, reinterpret_cast<const char*>(&e));
    xcb_flush(c);
}

void Button(xcb_connection_t* c, xcb_window_t root, const Window& w, int x, int y) {
    for (uint8_t type : {XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE}) {
        xcb_button_press_event_t e{};
        e.response_type = type;
        e.detail = 1;
        e.time = XCB_CURRENT_TIME;
        e.root = root;
        e.event = w.id;
        e.child = XCB_NONE;
        e.root_x = static_cast<int16_t>(w.x + x);
        e.root_y = static_cast<int16_t>(w.y + y);
        e.event_x = static_cast<int16_t>(x);
        e.event_y = static_cast<int16_t>(y);
        e.state = type == XCB_BUTTON_RELEASE ? XCB_BUTTON_MASK_1 : 0;
        e.same_screen = 1;
        xcb_send_event(
            c, 0, w.id,
            type == XCB_BUTTON_PRESS ? XCB_EVENT_MASK_BUTTON_PRESS : XCB_EVENT_MASK_BUTTON_RELEASE,
            reinterpret_cast<const char*>(&e));
        xcb_flush(c);
        if (type == XCB_BUTTON_PRESS)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool Key(xcb_connection_t* c, xcb_window_t root, const Window& w, char ch) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto map = Own(xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr));
    if (!map)
        return false;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    const int per = map->keysyms_per_keycode;
    xcb_keycode_t code = 0;
    for (int i = 0; i < count && !code; ++i) {
        if (syms[i * per] == static_cast<xcb_keysym_t>(static_cast<unsigned char>(ch)))
            code = static_cast<xcb_keycode_t>(setup->min_keycode + i);
    }
    if (!code)
        return false;
    for (uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
        xcb_key_press_event_t e{};
        e.response_type = type;
        e.detail = code;
        e.time = XCB_CURRENT_TIME;
        e.root = root;
        e.event = w.id;
        e.child = XCB_NONE;
        e.same_screen = 1;
        xcb_send_event(
            c, 0, w.id,
            type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
            reinterpret_cast<const char*>(&e));
    }
    xcb_flush(c);
    return true;
}

void Close(xcb_connection_t* c, const Window& w) {
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = w.id;
    e.type = Atom(c, "WM_PROTOCOLS");
    e.data.data32[0] = Atom(c, "WM_DELETE_WINDOW");
    e.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, w.id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
    xcb_flush(c);
}

// The menu that opened: a mapped override-redirect window that was not there before.
const Window* NewPopup(const std::vector<Window>& before, const std::vector<Window>& now) {
    for (const Window& w : now) {
        if (!w.mapped || !w.overrideRedirect)
            continue;
        bool seen = false;
        for (const Window& b : before)
            seen = seen || (b.id == w.id && b.mapped);
        if (!seen)
            return &w;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what.empty() || (what != "list" && what != "wm" && argc < 3) ||
        (what == "key" && argc < 4)) {
        std::cerr << "usage: varolan-campaign-x11 close|key|menu-last TITLE [CHAR] | list | wm\n";
        return 2;
    }
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::cerr << "varolan-campaign-x11: no X display\n";
        return 2;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&it);
    const xcb_window_t root = it.data->root;
    std::vector<Window> windows = TopLevels(c, root);
    int status = 0;
    if (what == "wm") {
        const std::string name = WindowManager(c, root);
        if (name.empty())
            status = 1;
        else
            std::cout << name << '\n';
    } else if (what == "list") {
        for (const Window& w : windows)
            std::cout << w.id << ' ' << w.mapped << ' ' << w.overrideRedirect << ' ' << w.x << ','
                      << w.y << ' ' << w.width << 'x' << w.height << ' ' << w.title << '\n';
    } else if (const Window* w = Find(windows, argv[2]); !w) {
        status = 1;
    } else if (what == "close") {
        Close(c, *w);
    } else if (what == "key") {
        status = Key(c, root, *w, argv[3][0]) ? 0 : 1;
    } else if (what == "menu-last") {
        // The first title of the menu bar is at the window's top left.
        Button(c, root, *w, 24, 10);
        const Window* popup = nullptr;
        std::vector<Window> now;
        for (int i = 0; i < 40 && !popup; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            now = TopLevels(c, root);
            popup = NewPopup(windows, now);
        }
        // The menu takes clicks once it has been shown and the pointer has moved over it; a
        // menu still open afterwards gets the click again. Prints when the last click went.
        status = popup ? 0 : 1;
        long long clicked = 0;
        const Window menu = popup ? *popup : Window{};
        bool open = popup != nullptr;
        for (int tries = 0; open && tries < 5; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            for (int dy : {30, 20, 12}) {
                Motion(c, root, menu, menu.width / 2, menu.height - dy);
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
            Button(c, root, menu, menu.width / 2, menu.height - 12);
            clicked = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            open = false;
            for (const Window& w : TopLevels(c, root))
                open = open || (w.id == menu.id && w.mapped);
            status = open ? 1 : 0;
        }
        if (clicked)
            std::cout << clicked << '\n';
    } else {
        status = 2;
    }
    // A round trip before the connection goes: the server has then carried out every request
    // sent on it (the events included) - a connection closed right after its last request can
    // have that request dropped.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    return status;
}
