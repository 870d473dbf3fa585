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
//   xpeer clipboard      prints the text on the clipboard, whoever holds it, and exits.
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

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

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments().mid(1);
    if (args.value(0) == QLatin1String("clipboard") && args.size() == 1) {
        std::printf("%s\n", QApplication::clipboard()->text().toUtf8().constData());
        return 0;
    }
    if (args.value(0) != QLatin1String("drag") || args.size() < 2) {
        std::fprintf(stderr, "usage: xpeer drag FILE... | xpeer clipboard\n");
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
