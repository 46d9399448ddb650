/*
 * Carries the Windows tray call Shell_NotifyIconA onto Qt's system tray. The desktop shell keeps
 * one entry per window-and-id pair, each holding a copy of the icon record and its
 * QSystemTrayIcon. add, modify and remove act on that map. Clicks come back as mouse messages
 * posted to the record's window when the record asked for them. shell() gives an installed
 * replacement if there is one, else the desktop shell.
 */
#include "platform/TrayIcon.h"

#include <cstring>
#include <map>
#include <utility>

#include <QCoreApplication>
#include <QIcon>
#include <QSystemTrayIcon>
#include <QTextDocument>

#include "platform/Application.h"
#include "platform/TextCodec.h"
#include "platform/TrayTip.h"

namespace
{
// The desktop's tray, one QSystemTrayIcon per added icon.
class DesktopShell : public notifyarea::Shell
{
public:
    ~DesktopShell() override
    {
        // Icons still there when the process ends outlive the application object, and Qt may not
        // touch them any more then.
        if (!QCoreApplication::instance())
            for (auto& [key, entry] : m_icons)
                static_cast<void>(entry.tray.release());
    }

    bool available() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }

    bool add(const NOTIFYICONDATAA& icon) override
    {
        const Key key{icon.hWnd, icon.uID};
        // An icon already added under the same window and id is left as it was, and the call
        // fails.
        if (m_icons.count(key))
            return false;
        auto& entry = m_icons[key];
        entry.record = icon;
        entry.tipDrawing = desktopTipDrawing();
        entry.tray = std::make_unique<QSystemTrayIcon>();
        apply(entry, icon);
        // The tray is the connection's context, so the connection ends when remove destroys the
        // tray. The lambda holds only the key and looks the entry up again.
        QObject::connect(entry.tray.get(), &QSystemTrayIcon::activated, entry.tray.get(),
                         [this, key](QSystemTrayIcon::ActivationReason reason) {
                             guarded([&] { activated(key, reason); });
                         });
        entry.tray->show();
        // The entry stays even when no tray is available; the result only reports whether one is.
        return available();
    }

    bool modify(const NOTIFYICONDATAA& icon) override
    {
        auto it = m_icons.find(Key{icon.hWnd, icon.uID});
        if (it == m_icons.end())
            return false;
        apply(it->second, icon);
        return true;
    }

    // Erasing destroys the QSystemTrayIcon, which takes the icon off the tray.
    bool remove(const NOTIFYICONDATAA& icon) override { return m_icons.erase(Key{icon.hWnd, icon.uID}) > 0; }

    bool setLongTip(const NOTIFYICONDATAA& icon, const std::string& tip) override
    {
        auto it = m_icons.find(Key{icon.hWnd, icon.uID});
        if (it == m_icons.end())
            return false;
        it->second.longTip = tip;
        showTip(it->second);
        return true;
    }

private:
    using Key = std::pair<HWND, UINT>;
    struct Entry
    {
        NOTIFYICONDATAA record;
        std::unique_ptr<QSystemTrayIcon> tray;
        // The record's tip is plain text; how the tray draws it is chosen with the icon.
        TipDrawing tipDrawing = TipDrawing::PlainText;
        // Lines that replace the tip when set (the failing accounts), plain text as well.
        std::string longTip;
    };

    static void showTip(Entry& entry)
    {
        const NOTIFYICONDATAA& r = entry.record;
        const std::string& tip =
            entry.longTip.empty() ? std::string(r.szTip, strnlen(r.szTip, sizeof r.szTip)) : entry.longTip;
        entry.tray->setToolTip(tipForTray(fromAnsi(tip), entry.tipDrawing));
    }

    static void apply(Entry& entry, const NOTIFYICONDATAA& icon)
    {
        // Only the fields named by uFlags change, and NIF_MESSAGE, once set, stays set.
        if (icon.uFlags & NIF_MESSAGE) {
            entry.record.uFlags |= NIF_MESSAGE;
            entry.record.uCallbackMessage = icon.uCallbackMessage;
        }
        // An icon flag with no icon handle leaves the old picture.
        if ((icon.uFlags & NIF_ICON) && icon.hIcon)
            entry.tray->setIcon(*icon.hIcon);
        if (icon.uFlags & NIF_TIP) {
            // The whole array is copied, terminator or not, before the tip is shown again.
            std::memcpy(entry.record.szTip, icon.szTip, sizeof icon.szTip);
            showTip(entry);
        }
    }

    void activated(const Key& key, QSystemTrayIcon::ActivationReason reason)
    {
        auto it = m_icons.find(key);
        if (it == m_icons.end())
            return;
        // A copy: the handler of the posted message may delete the icon.
        const NOTIFYICONDATAA record = it->second.record;
        // A left or right click posts its button's down then up message, a double click only the
        // double-click message, and a middle click only the release.
        switch (reason) {
        case QSystemTrayIcon::DoubleClick:
            notifyarea::notifyMouse(record, WM_LBUTTONDBLCLK);
            break;
        case QSystemTrayIcon::Trigger:
            notifyarea::notifyMouse(record, WM_LBUTTONDOWN);
            notifyarea::notifyMouse(record, WM_LBUTTONUP);
            break;
        case QSystemTrayIcon::Context:
            notifyarea::notifyMouse(record, WM_RBUTTONDOWN);
            notifyarea::notifyMouse(record, WM_RBUTTONUP);
            break;
        case QSystemTrayIcon::MiddleClick:
            notifyarea::notifyMouse(record, WM_MBUTTONUP);
            break;
        case QSystemTrayIcon::Unknown:
            break;
        }
    }

    std::map<Key, Entry> m_icons;
};

std::unique_ptr<notifyarea::Shell>& standIn()
{
    static std::unique_ptr<notifyarea::Shell> s;
    return s;
}
} // namespace

notifyarea::Shell& notifyarea::shell()
{
    if (standIn())
        return *standIn();
    // Built on the first call that finds no replacement.
    static DesktopShell desktop;
    return desktop;
}

std::unique_ptr<notifyarea::Shell> notifyarea::install(std::unique_ptr<Shell> s)
{
    // Returns the replacement it ousts; installing an empty pointer brings back the desktop shell.
    std::swap(standIn(), s);
    return s;
}

void notifyarea::notifyMouse(const NOTIFYICONDATAA& icon, UINT mouseMessage)
{
    // wParam carries the icon's id and lParam the mouse message.
    if (icon.uFlags & NIF_MESSAGE)
        PostMessageA(icon.hWnd, icon.uCallbackMessage, icon.uID, static_cast<LPARAM>(mouseMessage));
}

bool Shell_NotifyIconA(DWORD message, const NOTIFYICONDATAA* data)
{
    // A null record, or any message other than add, modify or delete, fails without effect.
    if (!data)
        return false;
    switch (message) {
    case NIM_ADD:
        return notifyarea::shell().add(*data);
    case NIM_MODIFY:
        return notifyarea::shell().modify(*data);
    case NIM_DELETE:
        return notifyarea::shell().remove(*data);
    default:
        return false;
    }
}

bool SetNotifyIconLongTip(const NOTIFYICONDATAA& icon, const std::string& tip)
{
    return notifyarea::shell().setLongTip(icon, tip);
}
