#include "platform/widgets/TrayIcon.h"

#include <cstring>
#include <map>
#include <utility>

#include <QCoreApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTextDocument>

#include "platform/core/Application.h"
#include "platform/core/TextCodec.h"
#include "platform/widgets/StatusNotifierWatch.h"
#include "platform/widgets/TrayMenu.h"
#include "platform/widgets/TrayTip.h"
#include "platform/widgets/XEmbedTrayWatch.h"

namespace
{
// The desktop's tray, one QSystemTrayIcon per added icon. Qt settles whether its icons go to a
// StatusNotifierItem host or to an XEmbed tray when the first one is made, for good: so an icon added
// while the desktop has neither (the panel not started yet at log-in) is held here, and made once a tray
// of either kind arrives.
class DesktopShell : public notifyarea::Shell
{
public:
    DesktopShell()
        : m_hosts(std::make_unique<StatusNotifierWatch>()), m_xembed(std::make_unique<XEmbedTrayWatch>())
    {
        QObject::connect(m_hosts.get(), &StatusNotifierWatch::hostAppeared, m_hosts.get(),
                         [this] { guarded([this] { trayAppeared(); }); });
        QObject::connect(m_xembed.get(), &XEmbedTrayWatch::trayAppeared, m_xembed.get(),
                         [this] { guarded([this] { trayAppeared(); }); });
    }

    ~DesktopShell() override
    {
        // Icons still there when the process ends outlive the application object, and Qt may not
        // touch them any more then.
        if (!QCoreApplication::instance()) {
            for (auto& [key, entry] : m_icons) {
                static_cast<void>(entry.tray.release());
                static_cast<void>(entry.menu.release());
            }
            static_cast<void>(m_hosts.release());
            static_cast<void>(m_xembed.release());
        }
    }

    bool available() const override
    {
        // Once Qt has made an icon its answer counts (it knows where its icons went); before that it
        // must not be asked, as asking settles the kind of tray.
        if (m_trayMade)
            return QSystemTrayIcon::isSystemTrayAvailable();
        return trayPresent();
    }

    bool add(const NOTIFYICONDATAA& icon) override
    {
        const Key key{icon.hWnd, icon.uID};
        if (m_icons.count(key))
            return false;
        auto& entry = m_icons[key];
        entry.record = icon;
        if (m_trayMade || trayPresent())
            makeTray(key, entry);
        return available();
    }

    bool modify(const NOTIFYICONDATAA& icon) override
    {
        auto it = m_icons.find(Key{icon.hWnd, icon.uID});
        if (it == m_icons.end())
            return false;
        remember(it->second, icon);
        if (it->second.tray)
            apply(it->second, icon);
        return true;
    }

    bool remove(const NOTIFYICONDATAA& icon) override { return m_icons.erase(Key{icon.hWnd, icon.uID}) > 0; }

    bool setLongTip(const NOTIFYICONDATAA& icon, const std::string& tip) override
    {
        auto it = m_icons.find(Key{icon.hWnd, icon.uID});
        if (it == m_icons.end())
            return false;
        it->second.longTip = tip;
        if (it->second.tray)
            showTip(it->second);
        return true;
    }

    bool setMenu(const NOTIFYICONDATAA& icon, const std::vector<notifyarea::MenuItem>& items) override
    {
        auto it = m_icons.find(Key{icon.hWnd, icon.uID});
        if (it == m_icons.end())
            return false;
        Entry& entry = it->second;
        std::unique_ptr<QMenu> menu = makeTrayMenu(icon.hWnd, items);
        if (entry.tray)
            entry.tray->setContextMenu(menu.get());
        // The old menu goes once the icon no longer points at it.
        entry.menu = std::move(menu);
        return true;
    }

private:
    using Key = std::pair<HWND, UINT>;
    struct Entry
    {
        NOTIFYICONDATAA record;
        // Declared before the icon, so that the icon, which shows the menu, goes first.
        std::unique_ptr<QMenu> menu;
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

    bool trayPresent() const { return m_hosts->hostRegistered() || m_xembed->trayPresent(); }

    void trayAppeared()
    {
        for (auto& [key, entry] : m_icons)
            if (!entry.tray)
                makeTray(key, entry);
    }

    void makeTray(const Key& key, Entry& entry)
    {
        // How the tip is drawn depends on the kind of tray, settled when the first icon is made.
        entry.tipDrawing = desktopTipDrawing();
        entry.tray = std::make_unique<QSystemTrayIcon>();
        m_trayMade = true;
        apply(entry, entry.record);
        if (entry.menu)
            entry.tray->setContextMenu(entry.menu.get());
        QObject::connect(entry.tray.get(), &QSystemTrayIcon::activated, entry.tray.get(),
                         [this, key](QSystemTrayIcon::ActivationReason reason) {
                             guarded([&] { activated(key, reason); });
                         });
        entry.tray->show();
    }

    // Keeps what a change set, for an icon that is made later.
    static void remember(Entry& entry, const NOTIFYICONDATAA& icon)
    {
        if (icon.uFlags & NIF_MESSAGE) {
            entry.record.uFlags |= NIF_MESSAGE;
            entry.record.uCallbackMessage = icon.uCallbackMessage;
        }
        if ((icon.uFlags & NIF_ICON) && icon.hIcon) {
            entry.record.uFlags |= NIF_ICON;
            entry.record.hIcon = icon.hIcon;
        }
        if (icon.uFlags & NIF_TIP) {
            entry.record.uFlags |= NIF_TIP;
            std::memcpy(entry.record.szTip, icon.szTip, sizeof entry.record.szTip);
        }
    }

    static void apply(Entry& entry, const NOTIFYICONDATAA& icon)
    {
        if (icon.uFlags & NIF_MESSAGE) {
            entry.record.uFlags |= NIF_MESSAGE;
            entry.record.uCallbackMessage = icon.uCallbackMessage;
        }
        if ((icon.uFlags & NIF_ICON) && icon.hIcon)
            entry.tray->setIcon(*icon.hIcon);
        // The tip is in the record already (added with it, or kept by remember).
        if (icon.uFlags & NIF_TIP)
            showTip(entry);
    }

    void activated(const Key& key, QSystemTrayIcon::ActivationReason reason)
    {
        auto it = m_icons.find(key);
        if (it == m_icons.end())
            return;
        // A copy: the handler of the posted message may delete the icon.
        const NOTIFYICONDATAA record = it->second.record;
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

    std::unique_ptr<StatusNotifierWatch> m_hosts;
    std::unique_ptr<XEmbedTrayWatch> m_xembed;
    bool m_trayMade = false;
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
    static DesktopShell desktop;
    return desktop;
}

std::unique_ptr<notifyarea::Shell> notifyarea::install(std::unique_ptr<Shell> s)
{
    std::swap(standIn(), s);
    return s;
}

void notifyarea::notifyMouse(const NOTIFYICONDATAA& icon, UINT mouseMessage)
{
    if (icon.uFlags & NIF_MESSAGE)
        PostMessageA(icon.hWnd, icon.uCallbackMessage, icon.uID, static_cast<LPARAM>(mouseMessage));
}

bool notifyarea::setMenu(const NOTIFYICONDATAA& icon, const std::vector<MenuItem>& items)
{
    return shell().setMenu(icon, items);
}

bool Shell_NotifyIconA(DWORD message, const NOTIFYICONDATAA* data)
{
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
