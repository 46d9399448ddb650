#pragma once

#include <QString>

// How the desktop draws the tip of a tray icon. Qt hands a tip on in one of two ways: to a tray that
// hosts StatusNotifierItems (over D-Bus; every platform but X11, and X11 where such a tray runs) as the
// item's tooltip title, which the tray draws as plain text; otherwise (an X11 tray that embeds icons) it
// shows the tip as its own tooltip, which takes any text that looks like markup for markup.
enum class TipDrawing
{
    PlainText,
    QtToolTip,
};

// How a tray icon made now draws its tip.
TipDrawing desktopTipDrawing();

// The tip to give the tray so that it shows `plain` as it stands: for Qt's tooltip as escaped markup,
// otherwise unchanged.
QString tipForTray(const QString& plain, TipDrawing drawing);
