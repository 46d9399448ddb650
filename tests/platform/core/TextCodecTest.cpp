// The Windows code page (cp1252) that the program's bytes are in, to and from Qt's text.
#include <gtest/gtest.h>
#include <string>

#include <QString>

#include "platform/core/TextCodec.h"

TEST(TextCodec, Cp1252RoundTripsEveryByte)
{
    std::string all;
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    EXPECT_EQ(toAnsi(fromAnsi(all)), all);
    EXPECT_EQ(fromAnsi("\xc5"), QString(QChar(0x00C5)));
    EXPECT_EQ(fromAnsi("\x80"), QString(QChar(0x20AC)));
    EXPECT_EQ(toAnsi(QString(QChar(0x4E2D))), "?");
}
