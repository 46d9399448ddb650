#pragma once

#include "config/AccountFile.h"
#include "platform/widgets/Form.h"

class QFrame;
class QPushButton;
class TStringGrid;

// The Setup window: the account table in a grid, "Gem" to save it and "Afslut" to hide the window.
// The grid is the account table that the check reads, shown or hidden.
class TForm2 : public TForm, public AccountCells
{
    Q_OBJECT
public:
    // Builds the window hidden, lays out the grid, fills the header row and loads postdata.pdb.
    explicit TForm2(TComponent* owner = nullptr);
    ~TForm2() override;

    QFrame* Panel1 = nullptr;
    QPushButton* Button1 = nullptr;     // "Gem"
    QPushButton* Button2 = nullptr;     // "Afslut"
    TStringGrid* StringGrid1 = nullptr; // the account table

    void Button1Click(TComponent* Sender);
    void Button2Click(TComponent* Sender);
    void FormResize(TComponent* Sender);

    // The account table: column 0 to 4, row 0 (the headers) to 10.
    std::string Cell(int column, int row) const override;
    void SetCell(int column, int row, const std::string& text) override;

private:
    // A save waits for the keyring (and its prompt) with the events going on: a second click on "Gem"
    // meanwhile does nothing.
    bool m_saving = false;
};

// What "Gem" tells when the passwords went to postdata.pdb, sealed, because the keyring could not be
// used, as cp1252 text.
std::string keyringFallbackReport(const KeyringFailure& failure);

extern TForm2* Form2;
