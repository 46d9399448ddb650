#pragma once

#include <QString>

// An X server of the test's own (Xvfb) on a display number that was free, stopped when the object
// goes; and what a test asks of the windows on it.
class XvfbDisplay
{
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // Whether the server runs and took a display.
    bool valid() const { return !m_name.isEmpty(); }
    // ":N", for DISPLAY.
    const QString& name() const { return m_name; }

    // Whether a top-level window with that title is mapped and viewable now.
    bool viewable(const QString& title) const;

private:
    int m_pid = -1;
    QString m_name;
};
