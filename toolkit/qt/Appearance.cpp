#include "toolkit/qt/Appearance.h"

#include "toolkit/Canvas.h"
#include "toolkit/qt/QtColor.h"

#include <QApplication>
#include <QStyleFactory>
#include <QWidget>

namespace vidora::toolkit {

namespace {

constexpr int kFontPixelSize = 11;

} // namespace

// The design's face is not on Linux. Liberation Sans has
// its pixel heights and nearly its widths, so a position such as "00:01:23/ "
// fits the 49 pixels of its label, where DejaVu Sans needs 57; both cover
// Cyrillic, and DejaVu Sans stands in for any glyph the first lacks.
QFont WindowFace() {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(kFontPixelSize);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

void UseWindowFace(QWidget& widget) {
    widget.setFont(WindowFace());
}

QPalette ClassicPalette() {
    QPalette p;
    const QColor face = ToQColor(kButtonFace);
    p.setColor(QPalette::Window, face);
    p.setColor(QPalette::Button, face);
    p.setColor(QPalette::WindowText, Qt::black);
    p.setColor(QPalette::ButtonText, Qt::black);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, face);
    p.setColor(QPalette::Text, Qt::black);
    p.setColor(QPalette::Light, Qt::white);
    p.setColor(QPalette::Midlight, face);
    p.setColor(QPalette::Mid, QColor(0xa0, 0xa0, 0xa0));
    p.setColor(QPalette::Dark, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Shadow, QColor(0x40, 0x40, 0x40));
    p.setColor(QPalette::Highlight, QColor(0x0a, 0x24, 0x6a));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xe1));
    p.setColor(QPalette::ToolTipText, Qt::black);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        p.setColor(QPalette::Disabled, role, ToQColor(kGrayText));
    return p;
}

void UseClassicAppearance() {
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows")))
        QApplication::setStyle(style);
    QApplication::setPalette(ClassicPalette());
    QApplication::setFont(WindowFace());
}

} // namespace vidora::toolkit
