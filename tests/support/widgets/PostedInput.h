#pragma once

class QWidget;

// A click in the middle of the widget as the window system delivers it: posted to the event loop, so
// that it is handled by whatever loop runs next (a check's wait among them), not at once.
void postClick(QWidget* widget);
