// The tray icon's tip as the tray draws it.
#include <gtest/gtest.h>

#include "platform/widgets/TrayTip.h"

TEST(TrayTip, OnAPlatformWithoutX11TheTrayDrawsThePlainTitle)
{
    // Qt hands the tip to a StatusNotifierItem tray everywhere but on X11; these tests run offscreen.
    EXPECT_EQ(desktopTipDrawing(), TipDrawing::PlainText);
    EXPECT_EQ(tipForTray(QStringLiteral("a <b>"), TipDrawing::PlainText), QStringLiteral("a <b>"));
}
