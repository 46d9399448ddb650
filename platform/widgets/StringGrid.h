#pragma once

#include <map>
#include <set>
#include <string>

#include <QTableWidget>

// A grid of text cells. Row 0 is the fixed header row, shown as the grid's column header, and cannot
// be edited; rows 1 and up are edited in place. Every change made in a cell's editor reaches the
// cell at once, not only when the editor closes. A masked column shows and edits its texts as
// bullets. Cell texts are the system's byte strings: a cell's editor refuses characters that cp1252
// cannot hold, and those a column is told to refuse; typing one does nothing, and pasted text loses
// them. Texts set by code are stored as they are.
class TStringGrid : public QTableWidget
{
    Q_OBJECT
public:
    TStringGrid(int colCount, int rowCount, QWidget* parent);

    int ColCount() const { return columnCount(); }
    // With the header row.
    int RowCount() const { return rowCount() + 1; }

    // An empty text outside the grid.
    std::string Cell(int col, int row) const;
    // Outside the grid nothing is stored.
    void SetCell(int col, int row, const std::string& text);

    int ColWidth(int col) const { return columnWidth(col); }
    void SetColWidth(int col, int width) { setColumnWidth(col, width); }
    int DefaultRowHeight() const { return m_defaultRowHeight; }
    // Applies to every row, the header row's included.
    void SetDefaultRowHeight(int height);
    int RowHeight(int row) const;

    // Characters (cp1252 bytes) that the column's editor refuses as well.
    void SetRefused(int col, const std::string& characters);
    QString Refused(int col) const;

    void SetMasked(int col, bool masked);
    bool Masked(int col) const { return m_masked.count(col) > 0; }
    // The text that a cell is drawn with.
    QString DisplayText(int col, int row) const;
    // Where a body cell lies in the grid's viewport.
    QRect CellRect(int col, int row) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    int m_defaultRowHeight = 24;
    std::set<int> m_masked;
    std::map<int, QString> m_refused;
};
