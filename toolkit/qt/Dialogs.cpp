#include "toolkit/qt/Dialogs.h"

#include "toolkit/qt/Appearance.h"
#include "toolkit/qt/QtText.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace vidora::toolkit {

namespace {

// The message box, centred on the screen. Its frame is known only once the
// window manager has framed it, so it is centred again when that changes.
class BoxWidget : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        // Laid out for its text now; it is neither resized nor maximized.
        setFixedSize(size());
        Centre();
    }
    void paintEvent(QPaintEvent* event) override {
        QMessageBox::paintEvent(event);
        if (windowHandle() != nullptr && windowHandle()->frameMargins() != centredFor_)
            Centre();
    }

private:
    void Centre() {
        QScreen* s = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
        if (s == nullptr)
            return;
        centredFor_ = windowHandle() != nullptr ? windowHandle()->frameMargins() : QMargins();
        const QRect area = s->geometry();
        const int w = width() + centredFor_.left() + centredFor_.right();
        const int h = height() + centredFor_.top() + centredFor_.bottom();
        move(area.left() + std::max(0, (area.width() - w) / 2),
             area.top() + std::max(0, (area.height() - h) / 2));
    }

    QMargins centredFor_;
};

} // namespace

void ShowMessageBox(QWidget* parent, const std::string& title, const std::string& text,
                    BoxIcon icon) {
    BoxWidget box(icon == BoxIcon::Stop ? QMessageBox::Critical : QMessageBox::NoIcon,
                  LiteralTitle(title), Text(text), QMessageBox::Ok, parent);
    UseWindowFace(box);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    if (QAbstractButton* ok = box.button(QMessageBox::Ok))
        ok->setIcon(QIcon());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool RunOpenFileDialog(QWidget* parent, const std::string& startName, std::string& fileName) {
    QFileDialog box(parent);
    // Qt's own dialog, so that its nested event loop is Qt's and timers tick.
    box.setOption(QFileDialog::DontUseNativeDialog, true);
    box.setOption(QFileDialog::ReadOnly, true);
    // Any name: one that does not exist is the load's to refuse, with the
    // program's own message, not the dialog's.
    box.setFileMode(QFileDialog::AnyFile);
    UseWindowFace(box);
    box.setAcceptMode(QFileDialog::AcceptOpen);
    box.setSizeGripEnabled(true);
    const QString start = Text(startName);
    const QFileInfo info(start);
    if (!start.isEmpty() && info.isDir()) {
        box.setDirectory(info.absoluteFilePath());
    } else if (!start.isEmpty() && info.exists()) {
        box.setDirectory(info.absolutePath());
        box.selectFile(info.absoluteFilePath());
    } else if (!start.isEmpty()) {
        // A name from elsewhere (a Windows path) only fills the name field.
        box.selectFile(start);
    }
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty())
        return false;
    // The name as typed, made absolute against the dialog's folder.
    fileName = QFileInfo(box.selectedFiles().constFirst()).absoluteFilePath().toStdString();
    return true;
}

} // namespace vidora::toolkit
