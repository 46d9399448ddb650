/*
 * Reads message boxes as a reader would see them. seenText turns a box's text into the plain text
 * shown, and BoxesOnScreen removes the dialogs answerer, then polls every 10 ms for visible
 * QMessageBox windows, records their text and closes them.
 */
#include "tests/support/widgets/BoxesOnScreen.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTextDocument>

QString seenText(const QString& text, Qt::TextFormat format)
{
    // AutoText counts as markup only when Qt::mightBeRichText takes it for markup; for example
    // "<b>x</b>" comes back as "x".
    const bool markup = format == Qt::RichText || format == Qt::MarkdownText ||
                        (format == Qt::AutoText && Qt::mightBeRichText(text));
    if (!markup)
        return text;
    QTextDocument document;
    if (format == Qt::MarkdownText)
        document.setMarkdown(text);
    else
        document.setHtml(text);
    return document.toPlainText();
}

// setAnswerer({}) installs an empty answerer and hands back the previous one, which the destructor
// puts back.
BoxesOnScreen::BoxesOnScreen() : m_answerer(dialogs::setAnswerer({}))
{
    // Polled inside the box's own event loop.
    QObject::connect(&m_poll, &QTimer::timeout, [this] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible())
                continue;
            m_seen.push_back(seenText(box->text(), box->textFormat()));
            // Cancel is preferred, then Ok; a box with neither is closed with done(Cancel).
            if (QAbstractButton* cancel = box->button(QMessageBox::Cancel))
                cancel->click();
            else if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->done(QMessageBox::Cancel);
            // One box is handled per tick, so a box opened by this click waits for the next tick.
            return;
        }
    });
    m_poll.start(10);
}

BoxesOnScreen::~BoxesOnScreen()
{
    dialogs::setAnswerer(std::move(m_answerer));
}
