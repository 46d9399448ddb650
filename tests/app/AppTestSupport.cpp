/*
 * Test doubles and helpers for the window tests. TrayStandIn records each notification-area call
 * and keeps the icons it holds, ScopedTray installs it for a scope, and WorkFolder makes a
 * temporary folder current. WindowsTest sets these up and tears them down around each test. The
 * remaining helpers wait on conditions, read and write files byte for byte, and render widgets to
 * PNG files.
 */
#include "AppTestSupport.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <QDir>
#include <QPixmap>
#include <QTest>
#include <QWidget>

#include "platform/Application.h"

bool TrayStandIn::add(const NOTIFYICONDATAA& icon)
{
    // The call is recorded before the duplicate check, so a refused add still shows in calls(). A
    // second add for the same hWnd and uID fails and leaves the held icon unchanged.
    m_calls.push_back({NIM_ADD, icon});
    for (const auto& held : m_icons)
        if (held.hWnd == icon.hWnd && held.uID == icon.uID)
            return false;
    m_icons.push_back(icon);
    return m_available;
}

bool TrayStandIn::modify(const NOTIFYICONDATAA& icon)
{
    m_calls.push_back({NIM_MODIFY, icon});
    for (auto& held : m_icons) {
        if (held.hWnd != icon.hWnd || held.uID != icon.uID)
            continue;
        // Only the fields named in uFlags change: NIF_ICON copies the icon and NIF_TIP the whole
        // tip buffer. An icon that is not held gives false.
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
            m_icons.erase(it);
            return true;
        }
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
    m_tray = tray.get();
    // install hands back the shell that was in place, and the destructor reinstalls it.
    m_previous = notifyarea::install(std::move(tray));
}

ScopedTray::~ScopedTray()
{
    notifyarea::install(std::move(m_previous));
}

WorkFolder::WorkFolder() : m_previous(QDir::currentPath())
{
    if (m_dir.isValid())
        QDir::setCurrent(m_dir.path());
}

WorkFolder::~WorkFolder()
{
    QDir::setCurrent(m_previous);
}

std::vector<std::string> WorkFolder::files() const
{
    std::vector<std::string> names;
    for (const QString& name : QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System))
        names.push_back(name.toStdString());
    return names;
}

bool eventually(const std::function<bool()>& condition, int boundMs)
{
    return QTest::qWaitFor(condition, boundMs);
}

std::string readFile(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& name, const std::string& bytes)
{
    std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

std::string hex(const std::string& bytes)
{
    std::string out;
    char digits[4];
    for (const char c : bytes) {
        // Each byte becomes two uppercase hex digits, with a blank before every byte but the
        // first, so "FT" gives "46 54". The four chars fit the blank, the two digits and the
        // terminator.
        std::snprintf(digits, sizeof digits, "%s%02X", out.empty() ? "" : " ", static_cast<unsigned char>(c));
        out += digits;
    }
    return out;
}

QString savePicture(QWidget& widget, const QString& name)
{
    const QByteArray build = qgetenv("BREVKIG_BUILD_DIR");
    if (build.isEmpty())
        return {};
    const QString folder = QString::fromLocal8Bit(build) + QStringLiteral("/pictures");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    return widget.grab().save(path) ? path : QString();
}

void WindowsTest::SetUp()
{
    ASSERT_TRUE(folder.valid());
    scopedTray.emplace(trayAvailable());
    // tray points into the optional ScopedTray, so TearDown clears it before resetting the
    // ScopedTray.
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
    QTest::mouseClick(widget, Qt::LeftButton);
}

std::vector<DialogRecord> WindowsTest::boxes(DialogKind kind)
{
    std::vector<DialogRecord> found;
    for (const auto& box : dialogs::shown())
        if (box.kind == kind)
            found.push_back(box);
    return found;
}
