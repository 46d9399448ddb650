#include "platform/WidgetApplication.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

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
    const unsigned icon = record.flags & 0xF0;
    box.setIcon(icon == MB_ICONERROR     ? QMessageBox::Critical
                : icon == MB_ICONWARNING ? QMessageBox::Warning
                                         : QMessageBox::NoIcon);
    if ((record.flags & 0xF) == MB_OKCANCEL)
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    else
        box.setStandardButtons(QMessageBox::Ok);
    if ((record.flags & 0xF) == MB_OKCANCEL && (record.flags & MB_DEFBUTTON2)) {
        // A box whose safe answer is the second one: Enter and Escape both give it.
        box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
        box.button(QMessageBox::Cancel)->setText(QStringLiteral("Annuller"));
        box.setDefaultButton(QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
    }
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
