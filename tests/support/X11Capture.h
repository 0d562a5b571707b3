#pragma once
// A host's side of an X server for editor tests: a plain top-level window on
// a connection of its own, and its contents read back from the server
// (xcb_get_image) as an image, so tests measure what the server shows.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <QRect>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

namespace rux::test {

class X11HostWindow {
public:
    X11HostWindow(uint16_t width = 600, uint16_t height = 500) {
        connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection)) return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        root = screen->root;
        window = xcb_generate_id(connection);
        const uint32_t background = screen->black_pixel;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, 0, 0, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &background);
        xcb_map_window(connection, window);
        sync();
    }
    ~X11HostWindow() {
        if (window) xcb_destroy_window(connection, window);
        xcb_flush(connection);
        xcb_disconnect(connection);
    }
    X11HostWindow(const X11HostWindow&) = delete;
    X11HostWindow& operator=(const X11HostWindow&) = delete;

    bool ok() const { return window != 0; }
    void* handle() const { return reinterpret_cast<void*>(uintptr_t{window}); }

    // Waits until the server has handled everything sent so far.
    void sync() { free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); }

    xcb_window_t parentOf(xcb_window_t child) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, child), nullptr);
        const xcb_window_t parent = tree ? tree->parent : 0;
        free(tree);
        return parent;
    }
    QRect geometryOf(xcb_window_t w) {
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, w), nullptr);
        const QRect r = g ? QRect(g->x, g->y, g->width, g->height) : QRect();
        free(g);
        return r;
    }
    // The first child window of w (the embedded editor's), 0 when none.
    xcb_window_t firstChild(xcb_window_t w) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, w), nullptr);
        xcb_window_t child = 0;
        if (tree && xcb_query_tree_children_length(tree) > 0) child = xcb_query_tree_children(tree)[0];
        free(tree);
        return child;
    }

    // The pixels the server shows in rect of window w (its children's
    // included), as opaque 32-bit RGB; null when the server refuses.
    QImage capture(xcb_window_t w, QRect rect) {
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, w, static_cast<int16_t>(rect.x()),
                          static_cast<int16_t>(rect.y()), static_cast<uint16_t>(rect.width()),
                          static_cast<uint16_t>(rect.height()), ~0u),
            nullptr);
        if (!reply) return QImage();
        QImage image;
        const int bytes = xcb_get_image_data_length(reply);
        // Depth 24 or 32 in 32-bit pixels, least significant byte first.
        if ((reply->depth == 24 || reply->depth == 32) && bytes == rect.width() * rect.height() * 4) {
            image = QImage(rect.size(), QImage::Format_RGB32);
            const uint8_t* data = xcb_get_image_data(reply);
            for (int y = 0; y < rect.height(); ++y)
                std::memcpy(image.scanLine(y), data + static_cast<size_t>(y) * rect.width() * 4,
                            static_cast<size_t>(rect.width()) * 4);
        }
        free(reply);
        return image;
    }
    QImage capture() { return capture(window, geometryOf(window).translated(-geometryOf(window).topLeft())); }

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_window_t window = 0;
};

// Whether the process holds the instrument's editor (made by a plug-in
// library loaded into it, found through the shared Qt by class name).
inline bool instrumentEditorExists() {
    for (QWidget* w : QApplication::allWidgets())
        if (w->inherits("VorlaGUI")) return true;
    return false;
}

// Pixels of a and b (same size) that differ inside rect.
inline int differingPixels(const QImage& a, const QImage& b, QRect rect) {
    int n = 0;
    rect &= a.rect();
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if ((a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF)) ++n;
    return n;
}

// The bounding box of the pixels that differ between a and b inside rect
// (null when none differ).
inline QRect differingBox(const QImage& a, const QImage& b, QRect rect) {
    QRect box;
    rect &= a.rect();
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if ((a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF)) box |= QRect(x, y, 1, 1);
    return box;
}

// Distinct colours of an image (a blank or single-colour window has one).
inline int distinctColours(const QImage& image) {
    std::unordered_set<uint32_t> seen;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) seen.insert(image.pixel(x, y) & 0xFFFFFF);
    return static_cast<int>(seen.size());
}

// The host window's first child (the embedded editor), checked to sit at the
// origin at 858 x 520 and to be drawn (a drawn editor has many colours), read
// back; null when there is no child.
inline QImage captureDrawnEditor(X11HostWindow& window) {
    window.sync();
    const xcb_window_t editor = window.firstChild(window.window);
    EXPECT_NE(editor, 0u) << "no editor window inside the host window";
    if (editor == 0) return {};
    EXPECT_EQ(window.geometryOf(editor), QRect(0, 0, 858, 520));
    QImage image = window.capture(window.window, QRect(0, 0, 858, 520));
    EXPECT_FALSE(image.isNull());
    EXPECT_GT(distinctColours(image), 200) << "a drawn editor has many colours";
    return image;
}

} // namespace rux::test
