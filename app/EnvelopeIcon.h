#pragma once

#include <QIcon>

// The program's icon, an envelope, drawn by the program itself (the window icon and the
// notification-area icon). Needs the GUI application to exist.
const QIcon& ApplicationIcon();

// The envelope at one size.
QPixmap drawEnvelope(int size);
