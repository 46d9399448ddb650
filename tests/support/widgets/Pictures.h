#pragma once

#include <QImage>
#include <QRect>
#include <QString>

class QWidget;

// Renders the widget into <build folder>/pictures/<name>.png for people to look at; returns the path
// (empty when the build folder is not known).
QString savePicture(QWidget& widget, const QString& name);

// How many pixels inside `area` differ between two renderings of the same widget: what was drawn there
// in between.
int changedPixels(const QImage& before, const QImage& after, const QRect& area);
