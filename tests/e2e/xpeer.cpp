// SPDX-License-Identifier: MIT
// Another X client beside the window program, for what xdotool cannot do:
//
//   xpeer drag FILE...   a small window titled "xpeer drag" that, once the left button
//                        is pressed on it and the pointer moves, drags the files through
//                        the X server's drag-and-drop (XDND), offered as a file manager
//                        offers them: as URLs and as the same URLs in plain text, each
//                        byte of a name that is not UTF-8 percent-escaped as it is. When
//                        the drag ends it prints what the target did ("copy", "move",
//                        "link" or "ignored"), hides its window and stays, as a file
//                        manager does: the target fetches the names from it after the
//                        drop. It exits 5 seconds later, or when it is ended.
//   xpeer focus          a small window titled "xpeer focus", as another program the
//                        user types into: it prints the name of every key pressed in
//                        it ("Return") as it comes, and stays until it is ended.
//   xpeer clipboard      prints the text on the clipboard, whoever holds it, and exits.
//   xpeer roundtrip      measures how soon the program that holds the clipboard
//                        answers: every 20 ms it asks the owner what the clipboard
//                        offers, which only the owner's event loop answers, and waits
//                        for the answer. When ended (SIGTERM, SIGINT) it prints
//                        "N MEDIAN MAX": the count of answers and their round trips in
//                        milliseconds.
//   xpeer close WINDOW   asks the X window WINDOW (a number) to close as a window
//                        manager does (WM_DELETE_WINDOW) and exits once the X server
//                        has passed the request on: an event sent to WINDOW later,
//                        a key of xdotool's, reaches it after the request.
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QMimeData>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

class DragSource : public QWidget {
public:
    explicit DragSource(QList<QUrl> urls) : urls_(std::move(urls))
    {
        setWindowTitle(QStringLiteral("xpeer drag"));
        resize(160, 120);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override { pressed_at_ = e->position().toPoint(); }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (!(e->buttons() & Qt::LeftButton) || dragging_ ||
            (e->position().toPoint() - pressed_at_).manhattanLength() < QApplication::startDragDistance())
            return;
        dragging_ = true;
        auto* data = new QMimeData;
        data->setUrls(urls_);
        QStringList lines;
        for (const QUrl& u : urls_)
            lines << u.toString();
        data->setText(lines.join(QLatin1Char('\n')));
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
        std::printf("%s\n", done == Qt::CopyAction   ? "copy"
                            : done == Qt::MoveAction ? "move"
                            : done == Qt::LinkAction ? "link"
                                                     : "ignored");
        std::fflush(stdout);
        hide();  // out of the way of the next one
        QTimer::singleShot(5000, qApp, &QApplication::quit);
    }

private:
    QList<QUrl> urls_;
    QPoint pressed_at_;
    bool dragging_ = false;
};

// The X side of roundtrip: a connection of its own, no Qt.
struct X {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;

    X()
    {
        c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c)) {
            std::fprintf(stderr, "xpeer: cannot connect to the display\n");
            std::exit(2);
        }
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    }
    ~X() { xcb_disconnect(c); }

    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }
};

volatile std::sig_atomic_t g_stop = 0;

// Asks the clipboard's owner again and again what it offers (TARGETS), one request at
// a time, 20 ms apart, until ended; each answer comes from the owner's event loop.
int roundtrip()
{
    X x;
    const xcb_atom_t clipboard = x.atom("CLIPBOARD");
    const xcb_atom_t targets = x.atom("TARGETS");
    const xcb_atom_t property = x.atom("XPEER_ROUNDTRIP");
    // A window of our own to receive the answers, never shown.
    const xcb_window_t requestor = xcb_generate_id(x.c);
    xcb_create_window(x.c, XCB_COPY_FROM_PARENT, requestor, x.root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    std::signal(SIGINT, [](int) { g_stop = 1; });
    using Clock = std::chrono::steady_clock;
    std::vector<double> trips;
    int refused = 0;
    while (!g_stop) {
        const Clock::time_point sent = Clock::now();
        xcb_convert_selection(x.c, requestor, clipboard, targets, property, XCB_CURRENT_TIME);
        xcb_flush(x.c);
        bool answered = false;
        while (!answered && !g_stop) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(x.c)) {
                if ((e->response_type & 0x7F) == XCB_SELECTION_NOTIFY) {
                    answered = true;
                    if (reinterpret_cast<xcb_selection_notify_event_t*>(e)->property == XCB_NONE)
                        ++refused;
                }
                std::free(e);
            }
            if (xcb_connection_has_error(x.c))
                return 1;
            if (!answered) {
                pollfd p = {xcb_get_file_descriptor(x.c), POLLIN, 0};
                ::poll(&p, 1, 50);
            }
        }
        if (answered)
            trips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        xcb_delete_property(x.c, requestor, property);
        ::poll(nullptr, 0, 20);
    }
    if (trips.empty() || refused > 0) {
        std::fprintf(stderr, "xpeer: %zu answers, %d without the clipboard's targets\n", trips.size(), refused);
        std::printf("0 0 0\n");
        return 1;
    }
    std::sort(trips.begin(), trips.end());
    std::printf("%zu %.1f %.1f\n", trips.size(), trips[trips.size() / 2], trips.back());
    return 0;
}

int close_window(const char* id)
{
    char* end = nullptr;
    const unsigned long window = std::strtoul(id, &end, 0);
    if (!end || *end || window == 0) {
        std::fprintf(stderr, "xpeer: not a window: %s\n", id);
        return 2;
    }
    X x;
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = static_cast<xcb_window_t>(window);
    m.type = x.atom("WM_PROTOCOLS");
    m.data.data32[0] = x.atom("WM_DELETE_WINDOW");
    m.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(x.c, 0, m.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
    // A round trip: the server has handled the send before it answers.
    std::free(xcb_get_input_focus_reply(x.c, xcb_get_input_focus(x.c), nullptr));
    return xcb_connection_has_error(x.c) ? 1 : 0;
}

// The window of "xpeer focus": what it is typed, line by line.
class KeySink : public QWidget {
public:
    KeySink()
    {
        setWindowTitle(QStringLiteral("xpeer focus"));
        resize(200, 80);
    }

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        std::printf("%s\n", QKeySequence(e->key()).toString().toUtf8().constData());
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "roundtrip") == 0)
        return roundtrip();
    if (argc == 3 && std::strcmp(argv[1], "close") == 0)
        return close_window(argv[2]);
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments().mid(1);
    if (args.value(0) == QLatin1String("clipboard") && args.size() == 1) {
        std::printf("%s\n", QApplication::clipboard()->text().toUtf8().constData());
        return 0;
    }
    if (args.value(0) == QLatin1String("focus") && args.size() == 1) {
        KeySink sink;
        sink.show();
        return QApplication::exec();
    }
    if (args.value(0) != QLatin1String("drag") || args.size() < 2) {
        std::fprintf(stderr, "usage: xpeer drag FILE... | xpeer focus | xpeer clipboard | xpeer roundtrip | "
                             "xpeer close WINDOW\n");
        return 2;
    }
    // From argv, not arguments(): those are decoded, and a name that is not UTF-8
    // would lose its bytes to U+FFFD.
    QList<QUrl> urls;
    for (int i = 2; i < argc; ++i)
        urls << QUrl::fromEncoded("file://" + QByteArray(argv[i]).toPercentEncoding("/"));
    DragSource source(urls);
    source.show();
    return QApplication::exec();
}
