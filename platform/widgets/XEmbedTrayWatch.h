#pragma once

#include <memory>

#include <QAbstractNativeEventFilter>
#include <QObject>

// Whether the X11 display has an XEmbed system tray (XFCE's panel, LXQt, MATE and other trays that
// follow the System Tray Protocol): a window owns the selection _NET_SYSTEM_TRAY_S<screen>, and a tray
// that takes it announces itself with a MANAGER message to the root window. Asked of the X server
// directly, not through Qt's tray icon, whose first question also settles whether icons go over D-Bus.
// Off X11 (Wayland, offscreen) there is never such a tray.
class XEmbedTrayWatch : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    explicit XEmbedTrayWatch(QObject* parent = nullptr);
    ~XEmbedTrayWatch() override;

    bool trayPresent() const;

Q_SIGNALS:
    // A tray has taken the selection.
    void trayAppeared();

protected:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct X;
    std::unique_ptr<X> m_x;
};
