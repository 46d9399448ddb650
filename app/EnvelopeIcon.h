#pragma once

#include <QIcon>

// The program's icon, an envelope, drawn by the program itself (the window icon and the
// notification-area icon). Needs the GUI application to exist.
const QIcon& ApplicationIcon();
// The envelope marked with a badge: the notification-area icon while mail is waiting.
const QIcon& MailWaitingIcon();

// The envelope at one size, marked or not.
QPixmap drawEnvelope(int size, bool marked = false);
