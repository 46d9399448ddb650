/*
 * Supports tests of the windows. TrayStandIn stands in for the notification area: it holds icons
 * keyed by window and ID, records add, modify and remove calls, and keeps the last menu given.
 * ScopedTray installs one for its lifetime, and WindowsTest sets one up for each test and clears
 * the record of shown boxes.
 */
#include "tests/support/widgets/WindowsTest.h"

#include <cstring>

#include <QTest>
#include <QWidget>

#include "platform/core/Application.h"

bool TrayStandIn::add(const NOTIFYICONDATAA& icon)
{
    // The call is recorded first, even when it is refused below.
    m_calls.push_back({NIM_ADD, icon});
    for (const auto& held : m_icons)
        if (held.hWnd == icon.hWnd && held.uID == icon.uID)
            return false;
    m_icons.push_back(icon);
    m_longTips.emplace_back();
    // A new icon is held even when no tray is available; add then reports failure.
    return m_available;
}

bool TrayStandIn::modify(const NOTIFYICONDATAA& icon)
{
    m_calls.push_back({NIM_MODIFY, icon});
    for (auto& held : m_icons) {
        if (held.hWnd != icon.hWnd || held.uID != icon.uID)
            continue;
        // Only the parts named in uFlags change: NIF_ICON copies the handle and NIF_TIP the whole
        // tip buffer.
        if (icon.uFlags & NIF_ICON)
            held.hIcon = icon.hIcon;
        if (icon.uFlags & NIF_TIP)
            std::memcpy(held.szTip, icon.szTip, sizeof held.szTip);
        return true;
    }
    return false;
}

bool TrayStandIn::remove(const NOTIFYICONDATAA& icon)
{
    m_calls.push_back({NIM_DELETE, icon});
    for (auto it = m_icons.begin(); it != m_icons.end(); ++it) {
        if (it->hWnd == icon.hWnd && it->uID == icon.uID) {
            // m_longTips runs parallel to m_icons, so the same index is erased from both.
            m_longTips.erase(m_longTips.begin() + (it - m_icons.begin()));
            m_icons.erase(it);
            return true;
        }
    }
    return false;
}

bool TrayStandIn::setLongTip(const NOTIFYICONDATAA& icon, const std::string& tip)
{
    for (std::size_t i = 0; i < m_icons.size(); ++i) {
        if (m_icons[i].hWnd == icon.hWnd && m_icons[i].uID == icon.uID) {
            m_longTips[i] = tip;
            return true;
        }
    }
    return false;
}

bool TrayStandIn::setMenu(const NOTIFYICONDATAA& icon, const std::vector<notifyarea::MenuItem>& items)
{
    for (const auto& held : m_icons) {
        if (held.hWnd == icon.hWnd && held.uID == icon.uID) {
            // There is one menu for all icons. The last one set wins, and its commands go to that
            // icon's window.
            m_menuWindow = icon.hWnd;
            m_menu = items;
            return true;
        }
    }
    return false;
}

std::vector<std::string> TrayStandIn::menuCaptions() const
{
    std::vector<std::string> captions;
    for (const auto& item : m_menu)
        captions.push_back(item.command == 0 ? "-" : item.caption);
    return captions;
}

bool TrayStandIn::choose(const std::string& caption) const
{
    for (const auto& item : m_menu) {
        if (item.command != 0 && item.caption == caption)
            return PostMessageA(m_menuWindow, WM_COMMAND, item.command, 0);
    }
    return false;
}

void TrayStandIn::mouse(UINT mouseMessage) const
{
    for (const auto& icon : m_icons)
        notifyarea::notifyMouse(icon, mouseMessage);
}

ScopedTray::ScopedTray(bool available)
{
    auto tray = std::make_unique<TrayStandIn>(available);
    // The pointer is kept before ownership passes to install, which returns the shell that was
    // installed before.
    m_tray = tray.get();
    m_previous = notifyarea::install(std::move(tray));
}

ScopedTray::~ScopedTray()
{
    notifyarea::install(std::move(m_previous));
}

void WindowsTest::SetUp()
{
    InWorkFolder::SetUp();
    if (HasFatalFailure())
        return;
    scopedTray.emplace(trayAvailable());
    tray = &**scopedTray;
    dialogs::clearShown();
}

void WindowsTest::TearDown()
{
    Application->Initialize();
    tray = nullptr;
    scopedTray.reset();
}

void WindowsTest::click(QWidget* widget)
{
    // Unlike postClick, QTest::mouseClick delivers the click at once.
    QTest::mouseClick(widget, Qt::LeftButton);
}

std::vector<DialogRecord> WindowsTest::boxes(DialogKind kind)
{
    return boxesOf(kind);
}

std::vector<DialogRecord> boxesOf(DialogKind kind)
{
    std::vector<DialogRecord> found;
    for (const auto& box : dialogs::shown())
        if (box.kind == kind)
            found.push_back(box);
    return found;
}
