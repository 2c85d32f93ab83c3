// The Qt binding's widgets driven as Qt delivers the user's input, without a
// display: the main window of the program on a fake device.

#include "toolkit/qt/QtBinding.h"
#include "tests/support/ViewState.h"
#include "tests/support/fake/FakeMediaDevice.h"
#include "toolkit/Application.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace vidora::toolkit {
namespace {

using vidora::testing::FakeMedia;
using vidora::testing::FakeMediaDevice;

QtBinding* binding = nullptr;

// The program's start on the binding; `body` runs inside the event loop, with
// the window shown and active and a file with a picture loaded.
void WithWindow(const std::function<void(ui::TVidora&)>& body) {
    vidora::test::ResetViewState();
    Application app(*binding, "/usr/bin/vidora");
    FakeMediaDevice device;
    device.AddMedia("/m/video.avi", FakeMedia::Video(60000, 25, 320, 240));
    ui::TVidora w(app, device);
    QTimer::singleShot(0, [&] {
        QWidget* window = binding->WidgetOf(w);
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        w.MediaPlayer.SetFileName("/m/video.avi");
        w.LoadMediaFile(false);
        body(w);
        binding->Quit(0);
    });
    app.Run(w);
}

void Focus(ui::TVidora& w, Control& c) {
    binding->WidgetOf(c)->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_EQ(w.ActiveControl(), &c);
}

// A key pressed as the window system delivers it: to the window, as a
// shortcut override and then a key press for its focused widget.
void Press(ui::TVidora& w, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(binding->WidgetOf(w)->windowHandle(), key, modifiers);
}

// Answers the modal boxes that open while `action` runs: `answer` is given
// each one in turn until it returns true (done).
void WhileModal(const std::function<void()>& action, const std::function<bool(QWidget*)>& answer) {
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QWidget* top = QApplication::activeModalWidget())
            if (answer(top))
                poll.stop();
    });
    poll.start();
    action();
}

TEST(QtKeys, TheSeekBarGoesByTheControlsRules) {
    WithWindow([](ui::TVidora& w) {
        w.TrackBar.SetMax(1000);
        Focus(w, w.TrackBar);
        auto* slider = static_cast<QSlider*>(binding->WidgetOf(w.TrackBar));
        struct Case {
            Qt::Key key;
            int32_t position;
        };
        // Line size 1, page size 2; Up and Page Up toward the minimum.
        const Case cases[] = {{Qt::Key_PageUp, 498}, {Qt::Key_PageDown, 502}, {Qt::Key_Up, 499},
                              {Qt::Key_Down, 501},   {Qt::Key_Left, 499},     {Qt::Key_Right, 501},
                              {Qt::Key_Home, 0},     {Qt::Key_End, 1000}};
        for (const Case& c : cases) {
            w.TrackBar.SetPosition(500);
            Press(w, c.key);
            EXPECT_EQ(w.TrackBar.Position(), c.position) << QTest::toString(c.key);
            EXPECT_EQ(slider->value(), c.position) << "drawn, " << QTest::toString(c.key);
        }
    });
}

TEST(QtKeys, AKeyThePreviewZeroesGoesNoFurther) {
    WithWindow([](ui::TVidora& w) {
        int previewed = 0;
        w.OnKeyDown = [&](Control*, uint16_t& key, uint8_t) {
            ++previewed;
            if (key == VK_END || key == VK_RIGHT)
                key = 0;
        };
        w.TrackBar.SetMax(1000);
        w.TrackBar.SetPosition(500);
        Focus(w, w.TrackBar);
        auto* slider = static_cast<QSlider*>(binding->WidgetOf(w.TrackBar));
        Press(w, Qt::Key_End);
        EXPECT_EQ(previewed, 1);
        EXPECT_EQ(w.TrackBar.Position(), 500);
        EXPECT_EQ(slider->value(), 500);

        Focus(w, w.MediaPlayer);
        Press(w, Qt::Key_Right);
        EXPECT_EQ(w.MediaPlayer.FocusMark(), media::btPlay);
        Press(w, Qt::Key_Left);
        EXPECT_EQ(previewed, 3);
    });
}

TEST(QtKeys, TheTransportBarTakesEachKeyOnce) {
    WithWindow([](ui::TVidora& w) {
        Focus(w, w.MediaPlayer);
        Press(w, Qt::Key_Right);
        EXPECT_EQ(w.MediaPlayer.FocusMark(), media::btPause);
        Press(w, Qt::Key_Right);
        EXPECT_EQ(w.MediaPlayer.FocusMark(), media::btStop);
    });
}

// The volume's keys as Qt delivers them, the keypad's told apart from the
// main keyboard's, and the wheel over the picture a notch at a time.
TEST(QtKeys, TheVolumesKeysAndTheWheelOverThePicture) {
    WithWindow([](ui::TVidora& w) {
        Focus(w, w.TrackBar);
        const int32_t bar = w.TrackBar.Position();
        const struct {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            int32_t percent;
        } keys[] = {
            {Qt::Key_9, {}, 95},
            {Qt::Key_Minus, Qt::KeypadModifier, 90},
            {Qt::Key_Minus, {}, 90},
            {Qt::Key_9, Qt::KeypadModifier, 90},
            {Qt::Key_Plus, Qt::KeypadModifier, 95},
        };
        for (const auto& k : keys) {
            Press(w, k.key, k.modifiers);
            EXPECT_EQ(w.Volume.Level().Percent(), k.percent) << QTest::toString(k.key);
        }
        Press(w, Qt::Key_M);
        EXPECT_TRUE(w.Volume.Level().Muted());
        EXPECT_EQ(w.TrackBar.Position(), bar);

        QWidget* picture = binding->WidgetOf(w.Display);
        const QPointF at(picture->width() / 2.0, picture->height() / 2.0);
        for (int delta : {-120, -120, 120}) {
            QWheelEvent turn(at, picture->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                             Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(picture, &turn);
        }
        EXPECT_FALSE(w.Volume.Level().Muted());
        EXPECT_EQ(w.Volume.Level().Percent(), 90);
    });
}

TEST(QtListBox, TheDrawnSelectionIsTheControls) {
    WithWindow([](ui::TVidora& w) {
        w.MViewClick(&w); // room for the list
        for (const char* name : {"/m/video.avi", "/m/b.avi", "/m/c.avi"})
            w.ListBox.Add(name);
        w.ListBox.SetItemIndex(-1);
        auto* list = static_cast<QListWidget*>(binding->WidgetOf(w.ListBox));
        const auto drawn = [list] {
            const auto items = list->selectedItems();
            return items.isEmpty() ? -1 : list->row(items.constFirst());
        };
        const auto rowCentre = [list](int row) {
            return list->visualItemRect(list->item(row)).center();
        };

        // The focus coming back (after a menu or a box) selects nothing.
        Focus(w, w.ListBox);
        EXPECT_EQ(w.ListBox.ItemIndex(), -1);
        EXPECT_EQ(drawn(), -1);
        EXPECT_EQ(list->currentRow(), -1);

        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowCentre(2));
        EXPECT_EQ(w.ListBox.ItemIndex(), 2);
        EXPECT_EQ(drawn(), 2);
        // Ctrl+click on the selected entry leaves it selected.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(2));
        EXPECT_EQ(w.ListBox.ItemIndex(), 2);
        EXPECT_EQ(drawn(), 2);
        // Ctrl+Space would toggle it in Qt.
        Press(w, Qt::Key_Space, Qt::ControlModifier);
        EXPECT_EQ(w.ListBox.ItemIndex(), 2);
        EXPECT_EQ(drawn(), 2);
        // The list's keys select.
        Press(w, Qt::Key_Up);
        EXPECT_EQ(w.ListBox.ItemIndex(), 1);
        EXPECT_EQ(drawn(), 1);

        // The program's own setting is drawn, and the focus leaving and
        // coming back does not change it.
        w.ListBox.SetItemIndex(-1);
        EXPECT_EQ(drawn(), -1);
        Focus(w, w.MediaPlayer);
        Focus(w, w.ListBox);
        EXPECT_EQ(w.ListBox.ItemIndex(), -1);
        EXPECT_EQ(drawn(), -1);
    });
}

TEST(QtOpenDialog, ReturnsANameThatDoesNotExistMadeAbsoluteAgainstItsFolder) {
    WithWindow([](ui::TVidora& w) {
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString preset = QString::fromStdString(w.OpenDialog.FileName());
        QString expected;
        QStringList refusals;
        bool chosen = false;
        WhileModal([&] { chosen = w.OpenDialog.Execute(); },
                   [&](QWidget* top) {
                       if (auto* box = qobject_cast<QMessageBox*>(top)) {
                           refusals << box->text();
                           box->reject();
                           return false;
                       }
                       auto* dialog = qobject_cast<QFileDialog*>(top);
                       if (dialog == nullptr)
                           return false;
                       if (!expected.isEmpty()) {
                           dialog->reject(); // it stayed open
                           return true;
                       }
                       dialog->setDirectory(folder.path());
                       auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                       EXPECT_NE(field, nullptr);
                       if (field == nullptr)
                           return true;
                       // The preset name, as typed in the field, and OK.
                       field->setText(preset);
                       expected = QDir(folder.path()).absoluteFilePath(preset);
                       // Posted: a refusal's box would block this answer's timer.
                       QTimer::singleShot(0, field,
                                          [field] { QTest::keyClick(field, Qt::Key_Return); });
                       return false;
                   });
        EXPECT_TRUE(chosen);
        EXPECT_EQ(refusals, QStringList());
        EXPECT_EQ(QString::fromStdString(w.OpenDialog.FileName()), expected);
    });
}

TEST(QtWindow, TitlesShowTheirTextAsItStands) {
    WithWindow([](ui::TVidora& w) {
        for (const char* caption : {"/m/a[*]b.avi- Vidora multimedia", "[*][*]x", "[*"}) {
            w.SetCaption(caption);
            EXPECT_EQ(binding->WidgetOf(w)->windowHandle()->title(), QString::fromUtf8(caption));
        }
    });
}

TEST(QtWindow, MessageBoxesHaveAFixedSize) {
    WithWindow([](ui::TVidora& w) {
        QSize minimum, maximum, size;
        QString title;
        WhileModal([&] { w.AboutClick(&w); },
                   [&](QWidget* top) {
                       if (!top->isVisible())
                           return false;
                       minimum = top->minimumSize();
                       maximum = top->maximumSize();
                       size = top->size();
                       title = top->windowHandle()->title();
                       static_cast<QDialog*>(top)->accept();
                       return true;
                   });
        EXPECT_EQ(title, QStringLiteral("vidora"));
        EXPECT_EQ(minimum, size);
        EXPECT_EQ(maximum, size);
    });
}

TEST(QtWindow, EveryTextIsInTheWindowsFace) {
    // What a desktop's platform theme does: faces of its own for classes.
    const QFont desktop(QStringLiteral("DejaVu Serif"), 14);
    for (const char* cls : {"QMenuBar", "QMenu", "QLabel", "QListWidget", "QMessageBox"})
        QApplication::setFont(desktop, cls);
    WithWindow([](ui::TVidora& w) {
        const auto face = [](const QWidget* widget) {
            const QFontInfo info(widget->font());
            return info.family() + QStringLiteral(" ") + QString::number(info.pixelSize());
        };
        const QString window = QStringLiteral("Liberation Sans 11");
        auto* main = static_cast<QMainWindow*>(binding->WidgetOf(w));
        EXPECT_EQ(face(main->menuBar()), window);
        for (QAction* action : main->menuBar()->actions()) {
            ASSERT_NE(action->menu(), nullptr);
            EXPECT_EQ(face(action->menu()), window) << action->text().toStdString();
        }
        EXPECT_EQ(face(binding->WidgetOf(w.Comments)), window);
        EXPECT_EQ(face(binding->WidgetOf(w.ListBox)), window);
        QString boxFace;
        WhileModal([&] { w.AuthorClick(&w); },
                   [&](QWidget* top) {
                       boxFace = face(top);
                       static_cast<QDialog*>(top)->accept();
                       return true;
                   });
        EXPECT_EQ(boxFace, window);
    });
    QApplication::setFont(QApplication::font()); // the class faces go
}

// Full screen on the window: the panel over all of it, no menu bar, the
// form's bounds and state left alone; leaving gives the panel its bounds and
// its place among its siblings back. The pointer hides while the mouse rests.
TEST(QtWindow, FullScreenShowsThePanelAloneAndGivesTheWindowBack) {
    WithWindow([](ui::TVidora& w) {
        auto* main = static_cast<QMainWindow*>(binding->WidgetOf(w));
        QWidget* panel = binding->WidgetOf(w.Display);
        QWidget* client = panel->parentWidget();
        const QRect panelBefore = panel->geometry();
        const qsizetype placeBefore = client->children().indexOf(panel);
        const QSize windowBefore = main->size();
        const int32_t formWidth = w.Width();
        const int32_t formHeight = w.Height();

        Press(w, Qt::Key_F);
        QTest::qWait(50);
        ASSERT_TRUE(w.FullScreen());
        EXPECT_TRUE(main->isFullScreen());
        EXPECT_FALSE(main->menuBar()->isVisible());
        EXPECT_TRUE(QTest::qWaitFor([&] { return panel->geometry() == client->rect(); }));
        EXPECT_EQ(client->rect().size(), main->screen()->geometry().size());
        EXPECT_EQ(client->children().last(), panel);
        // The form's layout goes on underneath and is not shown meanwhile.
        w.DisplayResize(&w);
        EXPECT_EQ(panel->geometry(), client->rect());
        EXPECT_EQ(w.Width(), formWidth);
        EXPECT_EQ(w.Height(), formHeight);

        // The pointer: hidden once the mouse has rested, back on a move.
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_TRUE(QTest::qWaitFor(
            [] {
                return QGuiApplication::overrideCursor() != nullptr &&
                       QGuiApplication::overrideCursor()->shape() == Qt::BlankCursor;
            },
            5000));
        QTest::mouseMove(main->windowHandle(), QPoint(100, 100));
        EXPECT_TRUE(QTest::qWaitFor([] { return QGuiApplication::overrideCursor() == nullptr; }));

        Press(w, Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !main->isFullScreen(); }));
        EXPECT_FALSE(w.FullScreen());
        EXPECT_TRUE(main->menuBar()->isVisible());
        EXPECT_EQ(panel->geometry(), panelBefore);
        EXPECT_EQ(client->children().indexOf(panel), placeBefore);
        EXPECT_TRUE(QTest::qWaitFor([&] { return main->size() == windowBefore; }));
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    });
}

} // namespace
} // namespace vidora::toolkit

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    vidora::toolkit::QtBinding qt(argc, argv);
    vidora::toolkit::binding = &qt;
    return RUN_ALL_TESTS();
}
