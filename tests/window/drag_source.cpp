// A window to drag files from, for the drop tests: a press on it starts a
// drag of the files named on its command line, through the X server's own
// drag-and-drop protocol, as a file manager's drag does. It ends when the
// drag has ended, prints what became of it and stays: the target reads the
// files from it after the drop, so it must live on until the test ends it.
//
//   vidora_drag_source FILE...

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

class Source : public QWidget {
public:
    explicit Source(QList<QUrl> urls) : urls_(std::move(urls)) {
        setWindowTitle(QStringLiteral("vidora-drag-source"));
        resize(120, 120);
    }

protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls(urls_);
        drag->setMimeData(data);
        // What the target answers to each position: the test lets go once it
        // has taken the files.
        connect(drag, &QDrag::actionChanged, this, [](Qt::DropAction action) {
            std::printf("over=%s\n", action == Qt::CopyAction ? "accepted" : "refused");
            std::fflush(stdout);
        });
        const Qt::DropAction result = drag->exec(Qt::CopyAction);
        std::printf("drop=%s\n", result == Qt::CopyAction ? "accepted" : "refused");
        std::fflush(stdout);
    }

private:
    QList<QUrl> urls_;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QList<QUrl> urls;
    for (const QString& a : QApplication::arguments().mid(1))
        urls << QUrl::fromLocalFile(a);
    Source source(urls);
    source.move(0, 0);
    source.show();
    return QApplication::exec();
}
