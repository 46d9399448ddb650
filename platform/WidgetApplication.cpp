#include "platform/WidgetApplication.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/TextCodec.h"

namespace
{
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
