#pragma once

#include <QIcon>

class QPainter;

// The program's icon, an envelope, drawn by the program itself (the window icon and the
// notification-area icon). Needs the GUI application to exist.
const QIcon& ApplicationIcon();

// The envelope at one size.
QPixmap drawEnvelope(int size);

// Paints the envelope into the square (0, 0, size, size) of any paint device: the pixmaps above, and
// the installed icons, which the build makes with the same drawing.
void paintEnvelope(QPainter& painter, qreal size);
