/*
 * Shows modal message boxes and records every request in a list that dialogs::shown returns.
 * showDialog appends the record first. An installed answerer then gives the result; failing that,
 * it returns IDOK when no QApplication runs, and otherwise it shows a QMessageBox.
 */
#include "platform/Dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "platform/Application.h"
#include "platform/TextCodec.h"

namespace
{
dialogs::Answerer& answerer()
{
    static dialogs::Answerer a;
    return a;
}

std::vector<DialogRecord>& records()
{
    static std::vector<DialogRecord> r;
    return r;
}
} // namespace

// Returns the answerer it replaces, so a caller can put it back; installing an empty one brings
// the box back.
dialogs::Answerer dialogs::setAnswerer(Answerer a)
{
    std::swap(answerer(), a);
    return a;
}

const std::vector<DialogRecord>& dialogs::shown()
{
    return records();
}

void dialogs::clearShown()
{
    records().clear();
}

int showDialog(DialogKind kind, const std::string& caption, const std::string& text, unsigned flags)
{
    const DialogRecord record{kind, caption, text, flags};
    records().push_back(record);
    if (answerer())
        return answerer()(record);
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return IDOK;

    QMessageBox box;
    box.setWindowTitle(fromAnsi(caption));
    box.setText(fromAnsi(text));
    // Only the bits under 0xF0 choose the icon and those under 0xF the buttons. An icon other than
    // error or warning shows none, and any buttons other than OK and Cancel show OK alone.
    const unsigned icon = flags & 0xF0;
    box.setIcon(icon == MB_ICONERROR     ? QMessageBox::Critical
                : icon == MB_ICONWARNING ? QMessageBox::Warning
                                         : QMessageBox::NoIcon);
    if ((flags & 0xF) == MB_OKCANCEL)
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    else
        box.setStandardButtons(QMessageBox::Ok);
    if ((flags & 0xF) == MB_OKCANCEL && (flags & MB_DEFBUTTON2)) {
        // A box whose safe answer is the second one: Enter and Escape both give it.
        box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
        box.button(QMessageBox::Cancel)->setText(QStringLiteral("Annuller"));
        box.setDefaultButton(QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
    }
    // Only Cancel gives IDCANCEL; every other way the box ends gives IDOK.
    return box.exec() == QMessageBox::Cancel ? IDCANCEL : IDOK;
}

void ShowMessage(const std::string& text)
{
    // A fixed caption stands in while no Application object exists.
    showDialog(DialogKind::ShowMessage, Application ? Application->Title : std::string("Brevkig"), text,
               MB_OK);
}
