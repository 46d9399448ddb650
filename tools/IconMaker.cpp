// Writes the program's icon for the desktop's icon theme, with the drawing of the tray icon: PNG files
// at the usual sizes and a scalable SVG. Run by the build: brevkig_icons <output folder>; the files
// go to <output folder>/hicolor/<size>/apps/brevkig.{png,svg}.
#include <cstdio>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>

#include "gui/EnvelopeIcon.h"

namespace
{
constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
// The drawing's own grid, which the SVG keeps as its view box.
constexpr int kUnits = 32;

bool writePng(const QString& root, int size)
{
    const QString folder = QStringLiteral("%1/hicolor/%2x%2/apps").arg(root).arg(size);
    if (!QDir().mkpath(folder))
        return false;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintEnvelope(painter, size);
    painter.end();
    return image.save(folder + QStringLiteral("/brevkig.png"), "PNG");
}

bool writeSvg(const QString& root)
{
    const QString folder = root + QStringLiteral("/hicolor/scalable/apps");
    if (!QDir().mkpath(folder))
        return false;
    QSvgGenerator svg;
    svg.setFileName(folder + QStringLiteral("/brevkig.svg"));
    svg.setSize(QSize(kUnits, kUnits));
    svg.setViewBox(QRect(0, 0, kUnits, kUnits));
    svg.setTitle(QStringLiteral("Brevkig"));
    QPainter painter;
    if (!painter.begin(&svg))
        return false;
    paintEnvelope(painter, kUnits);
    return painter.end();
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argc > 0 ? argv[0] : "brevkig_icons");
        return 2;
    }
    // Painting needs a GUI application but no display: the build may run without one.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QGuiApplication app(qtArgc, qtArgv);
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (const int size : kSizes) {
        if (!writePng(root, size)) {
            std::fprintf(stderr, "cannot write the %d px icon under %s\n", size, argv[1]);
            return 1;
        }
    }
    if (!writeSvg(root)) {
        std::fprintf(stderr, "cannot write the scalable icon under %s\n", argv[1]);
        return 1;
    }
    return 0;
}
