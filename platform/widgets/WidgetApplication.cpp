#include "platform/widgets/WidgetApplication.h"

#include <vector>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "platform/core/ScopeExit.h"
#include "platform/core/TextCodec.h"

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
        return dialogs::unanswered(record.flags);

    QMessageBox box;
    box.setWindowTitle(fromAnsi(record.caption));
    // A box's text comes from servers, files and certificates too: shown as markup, a reply that begins
    // with a tag could draw what it liked, links included.
    box.setTextFormat(Qt::PlainText);
    box.setText(fromAnsi(record.text));
    const unsigned icon = record.flags & 0xF0;
    box.setIcon(icon == MB_ICONERROR         ? QMessageBox::Critical
                : icon == MB_ICONWARNING     ? QMessageBox::Warning
                : icon == MB_ICONINFORMATION ? QMessageBox::Information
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
    // Open boxes are listed, so that the end of the program can close them.
    openBoxes().push_back(&box);
    const ScopeExit listed([] { openBoxes().pop_back(); });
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
