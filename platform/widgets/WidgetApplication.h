#pragma once

#include "platform/core/Dialogs.h"

// The window half of the application object, held beside the QApplication for as long as windows
// exist. While it lives, the application's boxes show as Qt message boxes, and closing the last
// window does not end the program (it lives on in the notification area). On destruction the box
// presenter that was installed before is back.
class WidgetApplication
{
public:
    WidgetApplication();
    ~WidgetApplication();
    WidgetApplication(const WidgetApplication&) = delete;
    WidgetApplication& operator=(const WidgetApplication&) = delete;

    // Ends every box that is open now as if Cancel (or its only button) had been pressed.
    static void closeOpenBoxes();

private:
    dialogs::Presenter m_previous;
};
