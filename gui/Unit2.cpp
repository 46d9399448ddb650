#include "gui/Unit2.h"

#include <QFrame>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/Unit1.h"
#include "oauth/SignInFailure.h"
#include "platform/core/Application.h"
#include "platform/core/Dialogs.h"
#include "platform/core/ScopeExit.h"
#include "platform/core/TextCodec.h"
#include "platform/widgets/StringGrid.h"

TForm2* Form2 = nullptr;

TForm2::TForm2(TComponent* owner) : TForm(owner)
{
    Form2 = this;
    // A window that fails to build is no Setup window.
    ScopeExit undo([] { Form2 = nullptr; });
    setObjectName(QStringLiteral("Form2"));
    SetCaption("Setup");
    SetFontHeight(11);
    setMinimumSize(418, 230);
    resize(418, 230);
    move(368, 263);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    // A lowered outer and a raised inner bevel.
    Panel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Panel1->setFixedHeight(41);

    Button1 = new QPushButton(fromAnsi("Gem"), Panel1);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(16, 10, 75, 22);
    Button2 = new QPushButton(fromAnsi("Afslut"), Panel1);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(320, 11, 75, 22);
    Button3 = new QPushButton(QStringLiteral("Log ind\u2026"), Panel1);
    Button3->setObjectName(QStringLiteral("Button3"));
    Button3->setGeometry(168, 10, 75, 22);
    connect(Button3, &QPushButton::clicked, this, [this] { guarded([this] { Button3Click(this); }); });
    connect(Button1, &QPushButton::clicked, this, [this] { guarded([this] { Button1Click(this); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { guarded([this] { Button2Click(this); }); });

    StringGrid1 = new TStringGrid(kAccountColumns, kAccountRows, this);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    StringGrid1->SetMasked(ColPassword, true);
    // The file separates cells with ";" and rows with "#". A password is stored sealed, and the
    // sealed form holds neither, so only its column takes them.
    for (const int column : {ColName, ColServer, ColUser, ColInclude})
        StringGrid1->SetRefused(column, kAccountSeparators);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(StringGrid1, 1);
    layout->addWidget(Panel1);
    setTabOrder(Button1, Button3);
    setTabOrder(Button3, Button2);
    setTabOrder(Button2, StringGrid1);

    FormResize(this);
    OnResize = [this](TComponent* sender) { FormResize(sender); };
    StringGrid1->SetDefaultRowHeight(StringGrid1->DefaultRowHeight() - 4);
    const char* headers[kAccountColumns] = {" Konto navn", " Server", " Konto ", " Password", " Medtag"};
    for (int column = 0; column < kAccountColumns; ++column)
        StringGrid1->SetCell(column, 0, headers[column]);
    StringGrid1->setCurrentCell(0, 0);
    LoadAccounts(*this);
    undo.release();
}

TForm2::~TForm2()
{
    BeginDestroy();
    if (Form2 == this)
        Form2 = nullptr;
}

void TForm2::FormResize(TComponent*)
{
    // The grid spans the window; its columns share the width in hundredths, and what a hundredth
    // leaves over stays empty at the right.
    StringGrid1->resize(width(), StringGrid1->height());
    const int unit = StringGrid1->width() / 100;
    for (int column = 0; column < 4; ++column)
        StringGrid1->SetColWidth(column, 22 * unit);
    StringGrid1->SetColWidth(4, 12 * unit);
}

void TForm2::Button1Click(TComponent*)
{
    // The table stays in the grid whatever happens here, so nothing typed is lost while the program
    // runs; the user is told what did not reach the file.
    if (m_saving)
        return;
    m_saving = true;
    const AccountSave save = [this] {
        const ScopeExit saved([this] { m_saving = false; });
        return SaveAccounts(*this);
    }();
    if (!Application)
        return;
    // A row added or changed is watched from now on, one gone is no more.
    if (Form1)
        Form1->FollowWatches();
    // The grid's passwords are sealed under the new key now, but what the old key sealed (another
    // folder's account file, say) can no longer be opened: the user must type those again.
    if (save.keyRemade)
        Application->MessageBox(keyRemadeReport(), Application->Title, MB_OK | MB_ICONWARNING);
    if (const std::string report = accountSaveReport(save); !report.empty())
        Application->MessageBox(report, Application->Title, MB_OK | MB_ICONERROR);
    else if (save.keyring)
        Application->MessageBox(keyringFallbackReport(save.keyring), Application->Title,
                                MB_OK | MB_ICONWARNING);
}

std::string keyringFallbackReport(const KeyringFailure& failure)
{
    std::string reason;
    switch (failure.kind) {
    case KeyringFailure::Locked:
        reason = "n\xF8gleringen er l\xE5st";
        break;
    case KeyringFailure::Refused:
        reason = "n\xF8gleringen svarede: " + failure.errorName;
        break;
    default:
        reason = "der er ingen n\xF8glering p\xE5 skrivebordet";
        break;
    }
    return "N\xF8gleringen kunne ikke bruges (" + reason + "). Adgangskoderne er gemt krypteret i " +
           kAccountFileName + ".";
}

void TForm2::Button3Click(TComponent*)
{
    const int row = StringGrid1->currentRow() + 1;
    if (m_signingIn || row < 1 || row >= kAccountRows || !Application)
        return;
    m_signingIn = true;
    const ScopeExit done([this] { m_signingIn = false; });
    const std::string server = Cell(ColServer, row);
    const std::string user = Cell(ColUser, row);
    const std::string password = Cell(ColPassword, row);
    if (password.empty() && m_tokens.desktopServes(server, user)) {
        Application->MessageBox("Kontoen logger ind gennem skrivebordets Onlinekonti og skal ikke logges ind "
                                "her.",
                                Application->Title, MB_OK);
        return;
    }
    try {
        const std::string marker = m_tokens.signIn(server, user, password);
        // The row may have changed while the browser was open: the token is the one signed in for.
        if (Cell(ColServer, row) == server && Cell(ColUser, row) == user)
            SetCell(ColPassword, row, marker);
        Application->MessageBox("Logget ind som " + user + ". Tryk \"Gem\" for at beholde kontoen.",
                                Application->Title, MB_OK);
    } catch (const SignInFailure& failure) {
        Application->MessageBox(failure.Message(), Application->Title, MB_OK | MB_ICONERROR);
    }
}

void TForm2::Button2Click(TComponent*)
{
    Close();
}

std::string TForm2::Cell(int column, int row) const
{
    return StringGrid1->Cell(column, row);
}

void TForm2::SetCell(int column, int row, const std::string& text)
{
    StringGrid1->SetCell(column, row, text);
}
