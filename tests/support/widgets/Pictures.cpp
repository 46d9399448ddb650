/*
 * Helpers for looking at widgets as drawn: one saves a rendering as a PNG under the build folder,
 * the other counts the pixels that differ between two images.
 */
#include "tests/support/widgets/Pictures.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>

QString savePicture(QWidget& widget, const QString& name)
{
    const QByteArray build = qgetenv("BREVKIG_BUILD_DIR");
    if (build.isEmpty())
        return {};
    const QString folder = QString::fromLocal8Bit(build) + QStringLiteral("/pictures");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    // An empty string is also returned when grabbing or saving fails.
    return widget.grab().save(path) ? path : QString();
}

int changedPixels(const QImage& before, const QImage& after, const QRect& area)
{
    // The area is clipped to both images, so no pixel outside either is compared; an empty
    // intersection gives 0.
    const QRect inside = area & before.rect() & after.rect();
    int changed = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            changed += before.pixel(x, y) != after.pixel(x, y);
    return changed;
}
