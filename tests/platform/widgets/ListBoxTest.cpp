// The list box: lines added in a burst, before any round of the event loop, are there for every read
// at once and in order, selectable and removable; and without any read they still reach the screen.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QString>

#include "platform/widgets/ListBox.h"
#include "tests/support/common/Eventually.h"

namespace
{
// Notes how many lines the list's view held each time it painted.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(TListBox& list) : m_list(list) { list.viewport()->installEventFilter(this); }
    int linesAtLastPaint() const { return m_lines; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The view's own count: reading through the list box would put the waiting lines in.
        if (event->type() == QEvent::Paint)
            m_lines = m_list.count();
        return false;
    }

private:
    TListBox& m_list;
    int m_lines = -1;
};
} // namespace

TEST(ListBox, ABurstOfLinesIsReadableInOrderAndSelectableAtOnce)
{
    for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "shown" : "hidden");
        TListBox list(nullptr);
        list.resize(300, 120);
        list.setVisible(shown);
        list.AddUnicodeItem(QStringLiteral("først"));
        ASSERT_TRUE(eventually([&] { return list.count() == 1; })) << "the first line goes in by itself";
        list.SetItemIndex(0);

        std::vector<QString> expected{QStringLiteral("først")};
        for (int n = 1; n <= 40; ++n) {
            if (n % 2) {
                list.AddItem("linje " + std::to_string(n) + " \xE6\x80"); // "æ€" in cp1252
                expected.push_back(QStringLiteral("linje %1 æ€").arg(n));
            } else {
                const QString line = QStringLiteral("linje %1 Ω").arg(n);
                list.AddUnicodeItem(line);
                expected.push_back(line);
            }
        }
        ASSERT_EQ(list.ItemCount(), static_cast<int>(expected.size()));
        for (int i = 0; i < list.ItemCount(); ++i)
            EXPECT_EQ(list.ItemUnicodeText(i), expected[static_cast<size_t>(i)]) << i;
        EXPECT_EQ(list.ItemText(1), "linje 1 \xE6\x80");
        EXPECT_EQ(list.ItemText(2), "linje 2 ?");
        EXPECT_EQ(list.ItemIndex(), 0) << "the selection stays on its line";

        list.AddUnicodeItem(QStringLiteral("sidst"));
        list.SetItemIndex(41);
        EXPECT_EQ(list.ItemIndex(), 41);
        EXPECT_EQ(list.ItemUnicodeText(41), QStringLiteral("sidst"));
        if (shown) {
            EXPECT_TRUE(list.viewport()->rect().contains(list.visualItemRect(list.item(41))))
                << "the selected line is scrolled into view";
        }
    }
}

TEST(ListBox, RemovingAndClearingReachLinesNotYetOnScreen)
{
    TListBox list(nullptr);
    list.AddUnicodeItem(QStringLiteral("a"));
    list.AddUnicodeItem(QStringLiteral("b"));
    list.AddUnicodeItem(QStringLiteral("c"));
    list.RemoveItem(1);
    ASSERT_EQ(list.ItemCount(), 2);
    EXPECT_EQ(list.ItemUnicodeText(0), QStringLiteral("a"));
    EXPECT_EQ(list.ItemUnicodeText(1), QStringLiteral("c"));

    list.AddUnicodeItem(QStringLiteral("d"));
    list.ClearItems();
    list.AddUnicodeItem(QStringLiteral("e"));
    // Once the event loop has put the waiting line in, nothing from before the clearing comes back.
    ASSERT_TRUE(eventually([&] { return list.count() > 0; }));
    ASSERT_EQ(list.ItemCount(), 1);
    EXPECT_EQ(list.ItemUnicodeText(0), QStringLiteral("e"));
}

TEST(ListBox, ShownLinesReachTheScreenWithoutARead)
{
    TListBox list(nullptr);
    list.resize(300, 120);
    list.show();
    const PaintWatch paints(list);
    // One line per round of the event loop, as from a server that answers one command at a time, then
    // a burst.
    for (int n = 1; n <= 5; ++n) {
        list.AddUnicodeItem(QStringLiteral("linje %1").arg(n));
        QCoreApplication::processEvents();
    }
    for (int n = 6; n <= 30; ++n)
        list.AddUnicodeItem(QStringLiteral("linje %1").arg(n));
    EXPECT_TRUE(eventually([&] { return paints.linesAtLastPaint() == 30; }))
        << "painted last with " << paints.linesAtLastPaint() << " lines";
}
