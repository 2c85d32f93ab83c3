// The program's icon as pictures: each PNG the program and the theme use must
// be its SVG drawn at that size, so that the icon stays one picture when the
// SVG changes.

#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

QString DataFile(const QString& name) {
    return QStringLiteral(VIDORA_APP_DATA "/") + name;
}

// How far apart two colours are in their worst channel, alpha included.
int Distance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
}

TEST(IconPictures, EachSizeIsTheSvgDrawnAtThatSize) {
    int argc = 1;
    char name[] = "icon_pictures_test";
    char* argv[] = {name, nullptr};
    const QGuiApplication app(argc, argv);
    for (const int size : kSizes) {
        SCOPED_TRACE(size);
        QImageReader reader(DataFile(QStringLiteral("org.vidora.Vidora.svg")));
        reader.setScaledSize(QSize(size, size));
        const QImage drawn = reader.read().convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(drawn.isNull()) << reader.errorString().toStdString();
        const QImage stored =
            QImage(DataFile(QStringLiteral("icons/org.vidora.Vidora-%1.png").arg(size)))
                .convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(stored.size(), QSize(size, size));
        int worst = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                worst = std::max(worst, Distance(drawn.pixel(x, y), stored.pixel(x, y)));
            }
        }
        // Antialiasing may differ by a step between Qt's versions, a picture
        // that is not the SVG's by far more.
        EXPECT_LE(worst, 8);
    }
}

} // namespace
