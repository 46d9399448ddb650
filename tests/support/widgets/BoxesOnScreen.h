#pragma once

#include <vector>

#include <QString>
#include <QTimer>

#include "platform/core/Dialogs.h"

// What a reader sees of text that a Qt widget was given with `format`: plain text as it stands; markup,
// or text that the automatic format takes for markup, as the document it makes shows it.
QString seenText(const QString& text, Qt::TextFormat format);

// For its lifetime, the application's boxes reach the screen (the test main's answerer is taken away):
// each box is read as a reader sees it and closed with its safe answer (Cancel where it has one).
class BoxesOnScreen
{
public:
    BoxesOnScreen();
    ~BoxesOnScreen();
    BoxesOnScreen(const BoxesOnScreen&) = delete;
    BoxesOnScreen& operator=(const BoxesOnScreen&) = delete;

    // What each box shown so far showed as its text.
    const std::vector<QString>& seen() const { return m_seen; }

private:
    dialogs::Answerer m_answerer;
    QTimer m_poll;
    std::vector<QString> m_seen;
};
