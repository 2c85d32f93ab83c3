#include "toolkit/qt/QtBinding.h"

#include "toolkit/Application.h"
#include "toolkit/CustomControl.h"
#include "toolkit/Menu.h"
#include "toolkit/OpenDialog.h"
#include "toolkit/Timer.h"
#include "toolkit/qt/Appearance.h"
#include "toolkit/qt/ControlViews.h"
#include "toolkit/qt/Dialogs.h"
#include "toolkit/qt/FormWindow.h"
#include "toolkit/qt/PictureWidget.h"
#include "toolkit/qt/QtKeys.h"
#include "toolkit/qt/QtText.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <vector>

namespace vidora::toolkit {

namespace {

constexpr int kDefaultMenuBarHeight = 19;

// The items of one level of a menu into the menu bar or a menu: a leaf
// becomes an action, an item with items of its own a submenu, filled the same
// way. The submenu is made as QMenuBar::addMenu and QMenu::addMenu make
// theirs, so that one function serves the bar and the popup.
void FillMenu(QWidget& into, const MenuItem& level) {
    for (const auto& child : level.Items()) {
        if (child->Items().empty()) {
            auto* action = new QAction(Text(child->AccessCaption()), &into);
            MenuItem& item = *child;
            QObject::connect(action, &QAction::triggered, action, [&item] { item.UserClick(); });
            into.addAction(action);
        } else {
            auto* sub = new QMenu(Text(child->AccessCaption()), &into);
            into.addAction(sub->menuAction());
            UseWindowFace(*sub);
            FillMenu(*sub, *child);
        }
    }
}

} // namespace

// Key preview: sees each key press meant for the main window before the
// focused widget does, and hands it to the form once.
class KeyPreviewFilter : public QObject {
public:
    explicit KeyPreviewFilter(QtBinding& binding) : binding_(binding) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
            return Key(watched, static_cast<QKeyEvent*>(event));
        case QEvent::KeyRelease:
            // The press is through: a later event may reuse its address
            // (and, from a synthetic source, its timestamp).
            lastEvent_ = nullptr;
            break;
        case QEvent::FocusIn:
            if (auto* w = qobject_cast<QWidget*>(watched))
                binding_.FocusEntered(w);
            break;
        case QEvent::FocusOut:
            if (auto* w = qobject_cast<QWidget*>(watched)) {
                auto it = binding_.controlOf_.find(w);
                if (it != binding_.controlOf_.end())
                    if (auto* custom = dynamic_cast<CustomControl*>(it->second))
                        custom->SetFocused(false);
            }
            break;
        case QEvent::Expose:
            if (binding_.window_ && watched == binding_.window_->windowHandle())
                binding_.window_->Exposed();
            break;
        default:
            break;
        }
        return false;
    }

private:
    bool ForMainWindow(QObject* watched) const {
        FormWindow* window = binding_.window_;
        if (window == nullptr)
            return false;
        if (watched == window->windowHandle())
            return true;
        auto* w = qobject_cast<QWidget*>(watched);
        return w != nullptr && w->window() == window;
    }

    // A key press goes the form's way: the preview, then the focused
    // control's own key handling. A key that the preview zeroes or that the
    // control uses is taken from Qt, so the widget never acts on it by its
    // own rules; any other key goes on to the widget (Tab, the list's keys).
    bool Key(QObject* watched, QKeyEvent* e) {
        // A key the focused widget ignores travels on to its parents as the
        // same event; it is handled once. It is marked handled only at the
        // end: a box opened on the way takes keys of its own meanwhile.
        if (e == lastEvent_ && e->type() == lastType_ && e->timestamp() == lastTimestamp_)
            return false;
        // The menu bar holds the keys while it is worked by keyboard.
        if (!ForMainWindow(watched) || binding_.form_ == nullptr ||
            qobject_cast<QMenuBar*>(watched) != nullptr)
            return false;
        // Only the key press is taken: a menu's shortcut (Alt+F) is the
        // menu's and arrives as no key press, and what a key starts (a box)
        // must not run inside Qt's shortcut handling, which takes no keys
        // meanwhile.
        const uint16_t key = VirtualKey(e->key(), e->modifiers());
        const bool taken = key != 0 && binding_.form_->UserKeyDown(key, ShiftOf(e->modifiers()));
        Handled(e);
        if (taken)
            e->accept();
        return taken;
    }

    void Handled(const QKeyEvent* e) {
        lastEvent_ = e;
        lastType_ = e->type();
        lastTimestamp_ = e->timestamp();
    }

    QtBinding& binding_;
    const QKeyEvent* lastEvent_ = nullptr;
    QEvent::Type lastType_ = QEvent::None;
    quint64 lastTimestamp_ = 0;
};

QtBinding::QtBinding(int& argc, char** argv, const BeforeStart& beforeStart) {
    // The open dialog writes its history and last folder to the user's
    // settings; the program stores nothing, so Qt's settings go to a folder
    // of their own that is removed with the run.
    scratchSettings_ =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vidora-XXXXXX"));
    if (scratchSettings_->isValid()) {
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, scratchSettings_->path());
    }
    if (beforeStart && beforeStart(scratchSettings_->isValid()
                                       ? QFile::encodeName(scratchSettings_->path()).toStdString()
                                       : std::string()))
        scratchSettings_->setAutoRemove(false);
    // The open dialog matches every name in a folder against its filter with
    // QRegularExpression, whose JIT compiler would leave its own pages and
    // the compiled code in the process for good (about 0.3 MB); a folder's
    // names are matched as quickly without it. The user's choice is kept.
    if (!qEnvironmentVariableIsSet("QT_ENABLE_REGEXP_JIT"))
        qputenv("QT_ENABLE_REGEXP_JIT", "0");
    app_ = std::make_unique<QApplication>(argc, argv);
    app_->setQuitOnLastWindowClosed(false);
    UseClassicAppearance();

    home_ = std::make_unique<QObject>();
    filter_ = std::make_unique<KeyPreviewFilter>(*this);
    app_->installEventFilter(filter_.get());
}

QtBinding::~QtBinding() {
    app_->removeEventFilter(filter_.get());
    for (auto& [control, widget] : widgets_)
        delete widget.data();
    widgets_.clear();
    views_.clear();
    controlOf_.clear();
    delete window_.data();
    home_.reset();
    app_.reset();
}

FrameMargins QtBinding::Frame(bool maximized) const {
    if (window_ != nullptr)
        return window_->Frame(maximized);
    return maximized ? FormWindow::kGuessedMaximizedFrame : FormWindow::kGuessedNormalFrame;
}

int32_t QtBinding::MenuBarHeight() const {
    if (window_ != nullptr && window_->menuBar()->isVisible())
        return window_->menuBar()->height();
    return kDefaultMenuBarHeight;
}

Rect QtBinding::WorkArea() const {
    QScreen* s = window_ != nullptr && window_->screen() != nullptr
                     ? window_->screen()
                     : QGuiApplication::primaryScreen();
    if (s == nullptr)
        return Rect{0, 0, 640, 480};
    const QRect r = s->availableGeometry();
    return Rect{r.left(), r.top(), r.width(), r.height()};
}

Rect QtBinding::Desktop() const {
    QScreen* s = QGuiApplication::primaryScreen();
    if (s == nullptr)
        return Rect{0, 0, 640, 480};
    const QRect r = s->geometry();
    return Rect{r.left(), r.top(), r.width(), r.height()};
}

Rect QtBinding::AvailableAreaAt(int32_t x, int32_t y) const {
    QScreen* s = QGuiApplication::screenAt(QPoint(x, y));
    if (s == nullptr)
        return WorkArea();
    const QRect r = s->availableGeometry();
    return Rect{r.left(), r.top(), r.width(), r.height()};
}

Rect QtBinding::ScreenOf(const Form&) const {
    QScreen* s = window_ != nullptr && window_->screen() != nullptr
                     ? window_->screen()
                     : QGuiApplication::primaryScreen();
    if (s == nullptr)
        return Desktop();
    const QRect r = s->geometry();
    return Rect{r.left(), r.top(), r.width(), r.height()};
}

QWidget* QtBinding::WidgetOf(const Control& control) const {
    if (&control == form_)
        return window_;
    auto it = widgets_.find(&control);
    return it == widgets_.end() ? nullptr : it->second.data();
}

PictureWidget* QtBinding::PictureOf(Panel& panel) {
    return static_cast<PictureWidget*>(Ensure(panel));
}

QWidget* QtBinding::Ensure(Control& control) {
    auto it = widgets_.find(&control);
    if (it != widgets_.end() && it->second != nullptr)
        return it->second;
    QWidget* parent = window_ != nullptr ? window_->Client() : nullptr;
    const ShownControl shown = MakeView(control, parent);
    QWidget* widget = shown.widget;
    widget->setObjectName(Text(control.Name()));
    widgets_[&control] = widget;
    views_[&control] = shown.view;
    controlOf_[widget] = &control;
    MirrorAll(control, *widget);
    return widget;
}

void QtBinding::MirrorAll(Control& control, QWidget& widget) {
    for (Aspect a : {Aspect::Bounds, Aspect::Caption, Aspect::Enabled, Aspect::Items,
                     Aspect::Selection, Aspect::Range, Aspect::Appearance, Aspect::Visible})
        Mirror(control, widget, a);
}

void QtBinding::Mirror(Control& control, QWidget& widget, Aspect aspect) {
    switch (aspect) {
    case Aspect::Bounds:
        // Full screen places its widget itself; the control's bounds are
        // given back when it ends.
        if (window_ != nullptr && window_->ShowsFullScreen(&widget))
            break;
        // Negative sizes mean nothing to show; the window clips the rest.
        widget.setGeometry(control.Left(), control.Top(), std::max(0, control.Width()),
                           std::max(0, control.Height()));
        break;
    case Aspect::Enabled:
        widget.setEnabled(control.Enabled());
        break;
    case Aspect::Visible:
        // A control made before the window (the panel, for the device's
        // picture window) has no parent yet and would be shown as a window
        // of its own; it becomes visible once it is placed in the window.
        if (widget.parentWidget() != nullptr || !control.Visible())
            widget.setVisible(control.Visible());
        break;
    case Aspect::Caption:
    case Aspect::Items:
    case Aspect::Selection:
    case Aspect::Range:
        views_.at(&control)->MirrorOwn(aspect);
        break;
    case Aspect::Appearance:
        widget.update();
        break;
    case Aspect::Focus:
    case Aspect::State:
    case Aspect::FullScreen:
        break;
    }
}

void QtBinding::Changed(Control& control, Aspect aspect) {
    if (&control == form_) {
        MirrorForm(aspect);
        return;
    }
    auto it = widgets_.find(&control);
    if (it == widgets_.end() || it->second == nullptr)
        return; // made with the whole state when the window is shown
    Mirror(control, *it->second, aspect);
}

void QtBinding::MirrorForm(Aspect aspect) {
    if (window_ == nullptr)
        return;
    switch (aspect) {
    case Aspect::Bounds:
        window_->FormBoundsChanged();
        break;
    case Aspect::Caption:
        window_->setWindowTitle(LiteralTitle(form_->Caption()));
        break;
    case Aspect::State:
        window_->FormStateChanged();
        break;
    case Aspect::FullScreen:
        MirrorFullScreen();
        break;
    case Aspect::Focus: {
        Control* active = form_->ActiveControl();
        QWidget* w = active != nullptr ? WidgetOf(*active) : nullptr;
        if (w != nullptr && !syncingFocus_ && QApplication::focusWidget() != w)
            w->setFocus(Qt::OtherFocusReason);
        if (auto* custom = dynamic_cast<CustomControl*>(active))
            if (w != nullptr && w->hasFocus())
                custom->SetFocused(true);
        break;
    }
    case Aspect::Enabled:
    case Aspect::Visible:
    case Aspect::Items:
    case Aspect::Selection:
    case Aspect::Range:
    case Aspect::Appearance:
        break;
    }
}

void QtBinding::MirrorFullScreen() {
    if (Control* shown = form_->FullScreenControl()) {
        QWidget* widget = WidgetOf(*shown);
        if (widget == nullptr || fullScreenShown_ != nullptr)
            return;
        fullScreenShown_ = shown;
        if (auto* picture = dynamic_cast<PictureWidget*>(widget))
            picture->SetBare(true);
        window_->FormFullScreenChanged(widget);
        return;
    }
    window_->FormFullScreenChanged(nullptr);
    Control* was = fullScreenShown_;
    fullScreenShown_ = nullptr;
    if (QWidget* widget = was != nullptr ? WidgetOf(*was) : nullptr) {
        if (auto* picture = dynamic_cast<PictureWidget*>(widget))
            picture->SetBare(false);
        Mirror(*was, *widget, Aspect::Bounds);
    }
}

void QtBinding::FocusEntered(QWidget* widget) {
    auto it = controlOf_.find(widget);
    if (it == controlOf_.end() || form_ == nullptr)
        return;
    Control* control = it->second;
    syncingFocus_ = true;
    form_->SetActiveControl(control);
    syncingFocus_ = false;
    if (auto* custom = dynamic_cast<CustomControl*>(control))
        custom->SetFocused(true);
}

void QtBinding::Destroyed(Control& control) {
    if (&control == form_) {
        for (auto& [c, widget] : widgets_)
            delete widget.data();
        widgets_.clear();
        views_.clear();
        controlOf_.clear();
        delete window_.data();
        form_ = nullptr;
        return;
    }
    if (fullScreenShown_ == &control)
        fullScreenShown_ = nullptr;
    auto it = widgets_.find(&control);
    if (it == widgets_.end())
        return;
    QWidget* widget = it->second.data();
    controlOf_.erase(widget);
    views_.erase(&control);
    widgets_.erase(it);
    delete widget;
}

void QtBinding::TimerChanged(Timer& timer) {
    QTimer*& qtimer = timers_[&timer];
    if (qtimer == nullptr) {
        qtimer = new QTimer(home_.get());
        qtimer->setTimerType(Qt::CoarseTimer);
        QObject::connect(qtimer, &QTimer::timeout, home_.get(), [&timer] { timer.Tick(); });
    }
    if (qtimer->interval() != timer.Interval())
        qtimer->setInterval(std::max(0, timer.Interval()));
    if (!timer.Enabled())
        qtimer->stop();
    else if (!qtimer->isActive())
        qtimer->start();
}

void QtBinding::TimerDestroyed(Timer& timer) {
    auto it = timers_.find(&timer);
    if (it == timers_.end())
        return;
    delete it->second;
    timers_.erase(it);
}

void QtBinding::MessageBox(const std::string& title, const std::string& text, BoxIcon icon) {
    ShowMessageBox(window_, title, text, icon);
}

bool QtBinding::RunOpenDialog(OpenDialog& dialog, std::string& fileName) {
    return RunOpenFileDialog(window_, dialog.FileName(), fileName);
}

void QtBinding::ShowPopup(PopupMenu& menu, Control& at, int32_t x, int32_t y) {
    menu.AssignAccessLetters();
    QWidget* widget = WidgetOf(at);
    QMenu popup(widget);
    UseWindowFace(popup);
    FillMenu(popup, menu);
    const QPoint where = widget != nullptr ? widget->mapToGlobal(QPoint(x, y)) : QPoint(x, y);
    popup.exec(where);
}

PictureSurface* QtBinding::SurfaceFor(Panel& panel) {
    return PictureOf(panel);
}

void QtBinding::BuildMenuBar() {
    QMenuBar* bar = window_->menuBar();
    UseWindowFace(*bar);
    bar->clear();
    MainMenu* menu = form_->Menu();
    if (menu == nullptr) {
        bar->hide();
        return;
    }
    menu->AssignAccessLetters();
    FillMenu(*bar, *menu);
}

void QtBinding::ApplyTabOrder() {
    std::vector<Control*> order;
    for (Control* c : form_->Controls()) {
        QWidget* w = WidgetOf(*c);
        if (w == nullptr)
            continue;
        if (dynamic_cast<Label*>(c) != nullptr || dynamic_cast<Panel*>(c) != nullptr) {
            w->setFocusPolicy(Qt::NoFocus);
            continue;
        }
        w->setFocusPolicy(c->TabStop() ? Qt::StrongFocus : Qt::ClickFocus);
        if (c->TabStop())
            order.push_back(c);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](Control* a, Control* b) { return a->TabOrder() < b->TabOrder(); });
    for (size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(WidgetOf(*order[i - 1]), WidgetOf(*order[i]));
}

void QtBinding::Show(Form& form) {
    if (window_ == nullptr) {
        form_ = &form;
        window_ = new FormWindow(form);
        window_->setWindowTitle(LiteralTitle(form.Caption()));
        BuildMenuBar();
        for (Control* c : form.Controls()) {
            QWidget* w = Ensure(*c);
            if (w->parentWidget() != window_->Client()) {
                w->setParent(window_->Client());
                MirrorAll(*c, *w);
            }
        }
        // Windowed controls made later lie above those made earlier; the
        // labels are painted on the window itself, beneath all of them.
        for (Control* c : form.Controls())
            if (dynamic_cast<Label*>(c) == nullptr)
                WidgetOf(*c)->raise();
        const auto& controls = form.Controls();
        for (auto it = controls.rbegin(); it != controls.rend(); ++it)
            if (dynamic_cast<Label*>(*it) != nullptr)
                WidgetOf(**it)->lower();
        ApplyTabOrder();
        window_->AskFrameBeforeShow();
    }
    window_->PushGeometry();
    window_->ShowInFormState();
    // Showing may have resized the window on the way.
    window_->PushGeometry();
}

int QtBinding::Exec() {
    return QApplication::exec();
}

void QtBinding::Quit(int code) {
    QCoreApplication::exit(code);
}

void QtBinding::RunPosted(const std::function<void()>& fn) {
    if (form_ != nullptr) {
        form_->App().Dispatch(fn);
        return;
    }
    try {
        fn();
    } catch (...) {
        // No window to show the failure in; the loop goes on.
    }
}

void QtBinding::Post(std::function<void()> fn) {
    QMetaObject::invokeMethod(
        home_.get(), [this, fn = std::move(fn)] { RunPosted(fn); }, Qt::QueuedConnection);
}

namespace {

// The timer goes with the handle; deleted later, since the handle may be
// destroyed inside the timer's own call.
class QtRepeatingCall : public RepeatingCall {
public:
    explicit QtRepeatingCall(QTimer* timer) : timer_(timer) {}
    ~QtRepeatingCall() override {
        if (timer_ != nullptr) {
            timer_->stop();
            timer_->deleteLater();
        }
    }

private:
    QPointer<QTimer> timer_;
};

} // namespace

std::unique_ptr<RepeatingCall> QtBinding::Repeat(int32_t periodMs, std::function<void()> fn) {
    auto* timer = new QTimer(home_.get());
    timer->setTimerType(Qt::CoarseTimer);
    timer->setInterval(std::max(1, periodMs));
    QObject::connect(timer, &QTimer::timeout, home_.get(),
                     [this, fn = std::move(fn)] { RunPosted(fn); });
    timer->start();
    return std::make_unique<QtRepeatingCall>(timer);
}

} // namespace vidora::toolkit
