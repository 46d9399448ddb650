#pragma once

#include <string>

#include <QWidget>

#include "platform/core/Component.h"
#include "platform/core/Event.h"
#include "platform/core/Windows.h"

enum TCloseAction
{
    caNone,     // the close is refused
    caHide,     // the window is hidden
    caFree,     // the window goes away; here it is hidden, its owner frees it
    caMinimize, // the window is minimised
};

using TCloseEvent = Event<TComponent*, TCloseAction&>;

// A message as the window procedure sees it.
struct TMessage
{
    UINT Msg;
    WPARAM WParam;
    LPARAM LParam;
    LRESULT Result;
};

// A top-level window of the application. Besides being a widget it has a window handle, so that
// messages can be posted to it (the shell's icon messages, for one); they arrive at WndProc.
// Closing the window runs OnClose and then hides it; closing the application's main window also
// ends the message loop.
class TForm : public QWidget, public TComponent
{
    Q_OBJECT
public:
    explicit TForm(TComponent* owner = nullptr);
    ~TForm() override;

    HWND Handle() const { return m_handle; }

    // Messages sent or posted to Handle(). The form's own handling passes them to DefWindowProcA.
    virtual void WndProc(TMessage& message);

    std::string Caption() const;
    void SetCaption(const std::string& caption);

    // Makes the window visible (restoring it when minimised) and brings it in front of the others.
    void Show();
    void Hide() { hide(); }
    // As the window's close box.
    void Close() { close(); }

    // The window's font by its character height. Semi-condensed, so that captions measured for the
    // narrow Windows dialog font fit the sizes the windows give them.
    void SetFontHeight(int pixels);

    TCloseEvent OnClose;
    TNotifyEvent OnResize;

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    HWND m_handle = 0;
    // The window was minimised since Show last put it up; Qt on Wayland forgets that at once.
    bool m_minimiseAsked = false;
};
