/*
 * Builds a left click from two queued mouse events, a press and then a release, at the widget's
 * centre in both local and global coordinates.
 */
#include "tests/support/widgets/PostedInput.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>

void postClick(QWidget* widget)
{
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    const QPointF global = widget->mapToGlobal(at);
    // postEvent takes ownership of each event, and widget must not be null.
    QCoreApplication::postEvent(widget, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                                                        Qt::LeftButton, Qt::NoModifier));
    // The release carries NoButton as the buttons still held, as after a real release.
    QCoreApplication::postEvent(widget, new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}
