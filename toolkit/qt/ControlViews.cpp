#include "toolkit/qt/ControlViews.h"

#include "toolkit/CustomControl.h"
#include "toolkit/ListBox.h"
#include "toolkit/TrackBar.h"
#include "toolkit/qt/Appearance.h"
#include "toolkit/qt/PictureWidget.h"
#include "toolkit/qt/QtCanvas.h"
#include "toolkit/qt/QtKeys.h"
#include "toolkit/qt/QtText.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QSlider>

namespace vidora::toolkit {

namespace {

// A static text: black, white letters at the top left, cut off at its edges.
class LabelWidget : public QLabel, public ControlView {
public:
    LabelWidget(Control& control, QWidget* parent) : QLabel(parent), control_(control) {
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, Qt::black);
        p.setColor(QPalette::WindowText, Qt::white);
        p.setColor(QPalette::Disabled, QPalette::WindowText, Qt::white);
        setPalette(p);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        setTextFormat(Qt::PlainText);
        setWordWrap(false);
        setMargin(0);
        setIndent(0);
        setFocusPolicy(Qt::NoFocus);
    }

    void MirrorOwn(Aspect aspect) override {
        if (aspect == Aspect::Caption)
            setText(Text(control_.Caption()));
    }

private:
    Control& control_;
};

class TrackBarWidget : public QSlider, public ControlView {
public:
    TrackBarWidget(TrackBar& bar, QWidget* parent) : QSlider(Qt::Horizontal, parent), bar_(bar) {
        setTickPosition(QSlider::NoTicks);
        setTracking(true);
        // Qt's actions are the user's scroll notifications: keys, page clicks
        // and drag steps; at the ends they fire without moving the value, and
        // the bar's change event must fire then too.
        connect(this, &QAbstractSlider::actionTriggered, this, [this](int) {
            ++actions_;
            bar_.UserScroll(sliderPosition());
        });
        // The end of a drag is a scroll notification too (the final position,
        // then the end of tracking), though Qt reports no action for it: a
        // thumb held still while the media plays on seeks back to where it
        // is dropped.
        connect(this, &QAbstractSlider::sliderReleased, this, [this] {
            bar_.UserScroll(sliderPosition());
            bar_.UserScroll(sliderPosition());
        });
    }

    void MirrorOwn(Aspect aspect) override {
        if (aspect == Aspect::Range)
            Sync();
    }

private:
    void Sync() {
        // A maximum below the minimum never reaches here (the bar ignores
        // it); Qt would move the minimum instead.
        if (minimum() != bar_.Min() || maximum() != bar_.Max())
            setRange(bar_.Min(), bar_.Max());
        setSingleStep(bar_.LineSize());
        setPageStep(bar_.PageSize());
        if (value() != bar_.Position() || sliderPosition() != bar_.Position())
            setValue(bar_.Position());
    }

protected:
    void mouseMoveEvent(QMouseEvent* event) override {
        const int before = actions_;
        QSlider::mouseMoveEvent(event);
        // A drag step that leaves the value where it is emits nothing in Qt,
        // but is still a scroll notification of the user.
        if (isSliderDown() && actions_ == before)
            bar_.UserScroll(sliderPosition());
    }

private:
    TrackBar& bar_;
    int actions_ = 0;
};

class ListBoxWidget : public QListWidget, public ControlView {
public:
    ListBoxWidget(ListBox& box, QWidget* parent) : QListWidget(parent), box_(box) {
        setSelectionMode(QAbstractItemView::SingleSelection);
        setUniformItemSizes(true);
        setContextMenuPolicy(Qt::CustomContextMenu);
        connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
            const QPoint p = viewport()->mapTo(this, at);
            box_.UserRightClick(p.x(), p.y());
        });
    }

    void MirrorOwn(Aspect aspect) override {
        if (aspect == Aspect::Items)
            SyncItems();
        else if (aspect == Aspect::Selection)
            SyncSelection();
    }

private:
    void SyncItems() {
        clear();
        for (const std::string& text : box_.Items()) {
            auto* item = new QListWidgetItem(Text(text), this);
            item->setSizeHint(QSize(0, box_.ItemHeight()));
        }
        SyncSelection();
    }

    // Draws the list's selection as the control holds it; Qt's current row
    // follows it, so that no focus rectangle marks another entry either.
    void SyncSelection() {
        const int index = box_.ItemIndex();
        if (index < 0) {
            setCurrentRow(-1);
            clearSelection();
        } else if (currentRow() != index || !item(index)->isSelected()) {
            setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
        }
    }

protected:
    // Only a click on an entry or the list's own keys select; what Qt does
    // besides (a Ctrl+click that clears, a right click that selects, the
    // first row made current when the focus comes back) is drawn over with
    // the control's selection.
    void mousePressEvent(QMouseEvent* e) override {
        const QModelIndex at = indexAt(e->position().toPoint());
        QListWidget::mousePressEvent(e);
        if (e->button() == Qt::LeftButton && at.isValid())
            box_.UserSelect(at.row());
        SyncSelection();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        QListWidget::mouseMoveEvent(e);
        const QModelIndex at = indexAt(e->position().toPoint());
        if ((e->buttons() & Qt::LeftButton) && at.isValid())
            box_.UserSelect(at.row());
        SyncSelection();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        QListWidget::mouseReleaseEvent(e);
        SyncSelection();
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        QListWidget::mouseDoubleClickEvent(e);
        SyncSelection();
    }
    void keyPressEvent(QKeyEvent* e) override {
        QListWidget::keyPressEvent(e);
        const QList<QListWidgetItem*> chosen = selectedItems();
        if (!chosen.isEmpty() && row(chosen.constFirst()) != box_.ItemIndex())
            box_.UserSelect(row(chosen.constFirst()));
        SyncSelection();
    }
    void focusInEvent(QFocusEvent* e) override {
        QListWidget::focusInEvent(e);
        SyncSelection();
    }

private:
    ListBox& box_;
};

// A control that draws itself: the widget only paints through the canvas and
// passes mouse and keys on.
class CustomWidget : public QWidget, public ControlView {
public:
    CustomWidget(CustomControl& control, QWidget* parent) : QWidget(parent), control_(control) {
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_OpaquePaintEvent, false);
    }

    // It draws all it shows; a repaint is all it needs.
    void MirrorOwn(Aspect) override {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QtCanvas canvas(p);
        control_.Paint(canvas);
    }
    void mousePressEvent(QMouseEvent* e) override { Mouse(e, true, false); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { Mouse(e, true, true); }
    void mouseReleaseEvent(QMouseEvent* e) override { Mouse(e, false, false); }
    void mouseMoveEvent(QMouseEvent* e) override {
        const QPoint p = e->position().toPoint();
        control_.UserMouseMove(p.x(), p.y());
    }

private:
    void Mouse(QMouseEvent* e, bool down, bool doubleClick) {
        const auto button = ButtonOf(e->button());
        if (!button)
            return;
        const QPoint p = e->position().toPoint();
        if (down)
            control_.UserMouseDown(*button, p.x(), p.y(), doubleClick);
        else
            control_.UserMouseUp(*button, p.x(), p.y());
    }

    CustomControl& control_;
};

// A widget with the window's face set on itself (see UseWindowFace).
template <typename W> ShownControl Faced(W* widget) {
    UseWindowFace(*widget);
    return {widget, widget};
}

} // namespace

ShownControl MakeView(Control& control, QWidget* parent) {
    if (auto* custom = dynamic_cast<CustomControl*>(&control))
        return Faced(new CustomWidget(*custom, parent));
    if (auto* bar = dynamic_cast<TrackBar*>(&control))
        return Faced(new TrackBarWidget(*bar, parent));
    if (auto* list = dynamic_cast<ListBox*>(&control))
        return Faced(new ListBoxWidget(*list, parent));
    // The panel's caption has a face of its own, made from the window's.
    if (auto* panel = dynamic_cast<Panel*>(&control)) {
        auto* picture = new PictureWidget(*panel, parent);
        return {picture, picture};
    }
    return Faced(new LabelWidget(control, parent));
}

} // namespace vidora::toolkit
