#include "platform/widgets/TrayTip.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QGuiApplication>
#include <QTextDocument>

namespace
{
// The StatusNotifierItem tray's registry, as Qt asks it whether a tray is there.
bool statusNotifierTrayRunning()
{
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(watcher))
        return false;
    QDBusInterface registry(watcher, QStringLiteral("/StatusNotifierWatcher"), watcher, bus);
    return registry.property("IsStatusNotifierHostRegistered").toBool();
}
} // namespace

TipDrawing desktopTipDrawing()
{
    // Qt chooses so when it makes the icon: the embedded X11 icon only on X11 without such a tray.
    if (QGuiApplication::platformName() == QStringLiteral("xcb") && !statusNotifierTrayRunning())
        return TipDrawing::QtToolTip;
    return TipDrawing::PlainText;
}

QString tipForTray(const QString& plain, TipDrawing drawing)
{
    if (drawing == TipDrawing::PlainText)
        return plain;
    // Markup for certain (a paragraph), with every character of the text escaped and its blanks kept: it
    // reads as it stands.
    return Qt::convertFromPlainText(plain, Qt::WhiteSpacePre);
}
