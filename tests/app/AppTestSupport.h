#pragma once

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QTemporaryDir>

#include "platform/Dialogs.h"
#include "platform/TrayIcon.h"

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
    bool add(const NOTIFYICONDATAA& icon) override;
    bool modify(const NOTIFYICONDATAA& icon) override;
    bool remove(const NOTIFYICONDATAA& icon) override;

    const std::vector<Call>& calls() const { return m_calls; }
    const std::vector<NOTIFYICONDATAA>& icons() const { return m_icons; }
    // A mouse event on every icon held (WM_LBUTTONDBLCLK, WM_LBUTTONUP, ...).
    void mouse(UINT mouseMessage) const;

private:
    bool m_available;
    std::vector<Call> m_calls;
    std::vector<NOTIFYICONDATAA> m_icons;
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

// An empty temporary folder as the current folder for its lifetime, where the program keeps its files.
class WorkFolder
{
public:
    WorkFolder();
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    bool valid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    // The names of the files in the folder.
    std::vector<std::string> files() const;

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

// Processes events until the condition holds or the bound has passed; whether it holds. Tests wait
// on conditions with this, never for a fixed time.
bool eventually(const std::function<bool()>& condition, int boundMs = 5000);

std::string readFile(const std::string& name);
void writeFile(const std::string& name, const std::string& bytes);
std::string hex(const std::string& bytes);

// Renders the widget into <build folder>/pictures/<name>.png for people to look at; returns the path
// (empty when the build folder is not known).
QString savePicture(QWidget& widget, const QString& name);

// The ground of a test of the windows: its own work folder, a tray stand-in (present unless the
// derived test says otherwise) and no boxes shown yet.
class WindowsTest : public ::testing::Test
{
protected:
    virtual bool trayAvailable() const { return true; }

    void SetUp() override;
    void TearDown() override;

    static void click(QWidget* widget);
    // The boxes of that kind shown so far, in order.
    static std::vector<DialogRecord> boxes(DialogKind kind);

    WorkFolder folder;
    std::optional<ScopedTray> scopedTray;
    TrayStandIn* tray = nullptr;
};
