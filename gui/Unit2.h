#pragma once

#include "config/AccountFile.h"
#include "oauth/SignInTokens.h"
#include "platform/widgets/Form.h"

class QFrame;
class QPushButton;
class TStringGrid;

// The Setup window: the account table in a grid, "Gem" to save it, "Log ind…" to sign the selected row
// in through the browser and "Afslut" to hide the window. The grid is the account table that the check
// reads, shown or hidden; the rows' bearer tokens come from its SignInTokens.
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
    QPushButton* Button3 = nullptr;     // "Log ind…"
    TStringGrid* StringGrid1 = nullptr; // the account table

    void Button1Click(TComponent* Sender);
    void Button2Click(TComponent* Sender);
    void Button3Click(TComponent* Sender);
    void FormResize(TComponent* Sender);

    // The account table: column 0 to 4, row 0 (the headers) to 10.
    std::string Cell(int column, int row) const override;
    void SetCell(int column, int row, const std::string& text) override;

    // The rows' tokens; the desktop's browser and online accounts are set on it by the program.
    SignInTokens& Tokens() { return m_tokens; }

private:
    SignInTokens m_tokens;
    // A sign-in waits for the browser with the events going on: a second click meanwhile does nothing.
    bool m_signingIn = false;
    // A save waits for the keyring (and its prompt) with the events going on: a second click on "Gem"
    // meanwhile does nothing.
    bool m_saving = false;
};

// What "Gem" tells when the passwords went to postdata.pdb, sealed, because the keyring could not be
// used, as cp1252 text.
std::string keyringFallbackReport(const KeyringFailure& failure);

extern TForm2* Form2;
