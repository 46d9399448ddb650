/*
 * Lays out fixed-width, sunken label panels from the widths given, left to right, with a stretch
 * after the last panel that keeps them all at the left. Panels are reached by index, and their
 * text passes to and from cp1252 strings.
 */
#include "platform/widgets/StatusBar.h"

#include <QHBoxLayout>
#include <QLabel>

#include "platform/core/TextCodec.h"

TStatusBar::TStatusBar(const std::vector<int>& panelWidths, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 0);
    layout->setSpacing(2);
    for (const int width : panelWidths) {
        auto* panel = new QLabel(this);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setFixedWidth(width);
        panel->setIndent(2);
        // A panel names an account as the user typed it or a file holds it: text, never markup.
        panel->setTextFormat(Qt::PlainText);
        m_panels.push_back(panel);
        layout->addWidget(panel);
    }
    layout->addStretch(1);
}

// A negative index turns into a huge size_t, so at throws std::out_of_range for it, as it does for
// any index past the last panel.
int TStatusBar::PanelWidth(int index) const
{
    return m_panels.at(static_cast<size_t>(index))->width();
}

std::string TStatusBar::PanelText(int index) const
{
    return toAnsi(m_panels.at(static_cast<size_t>(index))->text());
}

void TStatusBar::SetPanelText(int index, const std::string& text)
{
    m_panels.at(static_cast<size_t>(index))->setText(fromAnsi(text));
}
