#pragma once

#include <QIcon>

class QPainter;

// The program's icon, an envelope, drawn by the program itself (the window icon and the
// notification-area icon). Needs the GUI application to exist.
const QIcon& ApplicationIcon();
// The envelope marked with a badge: the notification-area icon while mail is waiting.
const QIcon& MailWaitingIcon();
// The notification-area icon: the orange badge while mail is waiting, the red warning mark while an
// account failed at its last check; either, both or neither.
const QIcon& NotifyIconFor(bool mailWaiting, bool failing);

// The envelope at one size, marked or not, warned or not.
QPixmap drawEnvelope(int size, bool marked = false, bool warning = false);

// Paints the envelope into the square (0, 0, size, size) of any paint device: the pixmaps above, and
// the installed icons, which the build makes with the same drawing.
void paintEnvelope(QPainter& painter, qreal size, bool marked = false, bool warning = false);
