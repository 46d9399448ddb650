#include "platform/WidgetApplication.h"

#include <vector>

#include <QApplication>
#include <QMessageBox>

#include "platform/TextCodec.h"

namespace
{
// The boxes open now, the innermost last.
std::vector<QMessageBox*>& openBoxes()
{
    static std::vector<QMessageBox*> boxes;
    return boxes;
}

int showMessageBox(const DialogRecord& record)
{
    // Before the QApplication exists, or after it has gone, there is no screen to show a box on.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return IDOK;

    QMessageBox box;
    box.setWindowTitle(fromAnsi(record.caption));
    box.setText(fromAnsi(record.text));
    box.setIcon((record.flags & MB_ICONERROR) ? QMessageBox::Critical : QMessageBox::NoIcon);
    if ((record.flags & 0xF) == MB_OKCANCEL)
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
} // namespace

WidgetApplication::WidgetApplication() : m_previous(dialogs::setPresenter(showMessageBox))
{
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

WidgetApplication::~WidgetApplication()
{
    dialogs::setPresenter(std::move(m_previous));
}

void WidgetApplication::closeOpenBoxes()
{
    // A copy: each box leaves the list when its exec returns, and that happens only after this.
    const std::vector<QMessageBox*> boxes = openBoxes();
    for (auto it = boxes.rbegin(); it != boxes.rend(); ++it)
        (*it)->done(QMessageBox::Cancel);
}
