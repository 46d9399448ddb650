#pragma once

#include <string>
#include <vector>

#include <QWidget>

class QLabel;

// A status bar of fixed-width panels, numbered from 0 at the left. It always shows its panels; its
// single text is kept but never shown.
class TStatusBar : public QWidget
{
    Q_OBJECT
public:
    TStatusBar(const std::vector<int>& panelWidths, QWidget* parent);

    int PanelCount() const { return static_cast<int>(m_panels.size()); }
    int PanelWidth(int index) const;
    std::string PanelText(int index) const;
    void SetPanelText(int index, const std::string& text);

    std::string SimpleText;

private:
    std::vector<QLabel*> m_panels; // children of the bar
};
