#include "platform/Dialogs.h"

#include <QApplication>
#include <QMessageBox>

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

// The boxes open now, the innermost last.
std::vector<QMessageBox*>& openBoxes()
{
    static std::vector<QMessageBox*> boxes;
    return boxes;
}

int cancelAnswer(unsigned flags)
{
    return (flags & 0xF) == MB_OKCANCEL ? IDCANCEL : IDOK;
}
} // namespace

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

void dialogs::closeOpen()
{
    // A copy: each box leaves the list when its exec returns, and that happens only after this.
    const std::vector<QMessageBox*> boxes = openBoxes();
    for (auto it = boxes.rbegin(); it != boxes.rend(); ++it)
        (*it)->done(QMessageBox::Cancel);
}

int showDialog(DialogKind kind, const std::string& caption, const std::string& text, unsigned flags)
{
    // A box would hold up the end of the program, for an answer that nobody uses any more.
    if (Application && Application->Terminated())
        return cancelAnswer(flags);
    const DialogRecord record{kind, caption, text, flags};
    records().push_back(record);
    if (answerer())
        return answerer()(record);
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return IDOK;

    QMessageBox box;
    box.setWindowTitle(fromAnsi(caption));
    box.setText(fromAnsi(text));
    box.setIcon((flags & MB_ICONERROR) ? QMessageBox::Critical : QMessageBox::NoIcon);
    if ((flags & 0xF) == MB_OKCANCEL)
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    else
        box.setStandardButtons(QMessageBox::Ok);
    struct Open
    {
        explicit Open(QMessageBox* box) { openBoxes().push_back(box); }
        ~Open() { openBoxes().pop_back(); }
        Open(const Open&) = delete;
        Open& operator=(const Open&) = delete;
    } open(&box);
    return box.exec() == QMessageBox::Cancel ? IDCANCEL : IDOK;
}

void ShowMessage(const std::string& text)
{
    showDialog(DialogKind::ShowMessage, Application ? Application->Title : std::string("Brevkig"), text,
               MB_OK);
}
