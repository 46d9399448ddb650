#pragma once

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Dialogs.h"
#include "platform/widgets/TrayIcon.h"
#include "tests/support/common/WorkFolder.h"
#include "tests/support/widgets/RecordedSounds.h"

class QWidget;

// A notification area that a test controls: with or without a tray, recording every call and
// clicking on the icons it holds the way the desktop would.
class TrayStandIn : public notifyarea::Shell
{
public:
    struct Call
    {
        DWORD message;
        NOTIFYICONDATAA data;
    };

    explicit TrayStandIn(bool available) : m_available(available) {}

    bool available() const override { return m_available; }
    // A tray comes (or goes) while the program runs.
    void setAvailable(bool available) { m_available = available; }
    bool add(const NOTIFYICONDATAA& icon) override;
    bool modify(const NOTIFYICONDATAA& icon) override;
    bool remove(const NOTIFYICONDATAA& icon) override;
    bool setLongTip(const NOTIFYICONDATAA& icon, const std::string& tip) override;
    bool setMenu(const NOTIFYICONDATAA& icon, const std::vector<notifyarea::MenuItem>& items) override;

    const std::vector<Call>& calls() const { return m_calls; }
    // The menu given to the icons, its captions in order ("-" for a separator).
    std::vector<std::string> menuCaptions() const;
    // The user chooses the menu item with that caption: its command goes to the icon's window, posted,
    // as the desktop's menu sends it. False when no item has that caption.
    bool choose(const std::string& caption) const;
    const std::vector<NOTIFYICONDATAA>& icons() const { return m_icons; }
    // The whole tooltip of each icon held, in the order of icons(); empty where the record's tip shows.
    const std::vector<std::string>& longTips() const { return m_longTips; }
    // A mouse event on every icon held (WM_LBUTTONDBLCLK, WM_LBUTTONUP, ...).
    void mouse(UINT mouseMessage) const;

private:
    bool m_available;
    std::vector<Call> m_calls;
    std::vector<NOTIFYICONDATAA> m_icons;
    std::vector<std::string> m_longTips;
    HWND m_menuWindow = 0;
    std::vector<notifyarea::MenuItem> m_menu;
};

// Installs a stand-in for its lifetime, then puts back what was there.
class ScopedTray
{
public:
    explicit ScopedTray(bool available);
    ~ScopedTray();
    ScopedTray(const ScopedTray&) = delete;
    ScopedTray& operator=(const ScopedTray&) = delete;

    TrayStandIn& operator*() const { return *m_tray; }
    TrayStandIn* operator->() const { return m_tray; }

private:
    TrayStandIn* m_tray;
    std::unique_ptr<notifyarea::Shell> m_previous;
};

// The boxes of that kind shown so far, in order.
std::vector<DialogRecord> boxesOf(DialogKind kind);

// The ground of a test of the windows: its own work folder, a tray stand-in (present unless the
// derived test says otherwise), a stand-in for the audio device, and no boxes shown yet.
class WindowsTest : public InWorkFolder
{
protected:
    virtual bool trayAvailable() const { return true; }

    void SetUp() override;
    void TearDown() override;

    static void click(QWidget* widget);
    // The boxes of that kind shown so far, in order.
    static std::vector<DialogRecord> boxes(DialogKind kind);

    RecordedSounds sounds;
    std::optional<ScopedTray> scopedTray;
    TrayStandIn* tray = nullptr;
};
