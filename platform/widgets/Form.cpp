#include "platform/widgets/Form.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QWindow>

#include "platform/core/Application.h"
#include "platform/core/TextCodec.h"

namespace
{
constexpr const char* kFormWindowClass = "TFormMessageWindow";

LRESULT formWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto* form = reinterpret_cast<TForm*>(GetWindowLongPtrA(window, 0));
    if (!form)
        return DefWindowProcA(window, msg, wParam, lParam);
    TMessage message{msg, wParam, lParam, 0};
    form->WndProc(message);
    return message.Result;
}

void registerFormWindowClass()
{
    WNDCLASSA wc;
    if (GetClassInfoA(HInstance(), kFormWindowClass, &wc))
        return;
    wc = WNDCLASSA{};
    wc.lpfnWndProc = formWindowProc;
    wc.cbWndExtra = sizeof(void*);
    wc.hInstance = HInstance();
    wc.lpszClassName = kFormWindowClass;
    RegisterClassA(wc);
}
} // namespace

TForm::TForm(TComponent* owner) : QWidget(nullptr), TComponent(owner)
{
    registerFormWindowClass();
    m_handle = CreateWindowExA(0, kFormWindowClass, "", 0, 0, 0, 0, 0, 0, nullptr, HInstance(), nullptr);
    SetWindowLongPtrA(m_handle, 0, reinterpret_cast<LRESULT>(this));
}

TForm::~TForm()
{
    // Messages still queued for the window die with its handle.
    DestroyWindow(m_handle);
}

void TForm::WndProc(TMessage& message)
{
    message.Result = DefWindowProcA(m_handle, message.Msg, message.WParam, message.LParam);
}

std::string TForm::Caption() const
{
    return toAnsi(windowTitle());
}

void TForm::SetCaption(const std::string& caption)
{
    setWindowTitle(fromAnsi(caption));
}

void TForm::SetFontHeight(int pixels)
{
    QFont narrow = font();
    narrow.setPixelSize(pixels);
    narrow.setStretch(QFont::SemiCondensed);
    setFont(narrow);
}

void TForm::Show()
{
    // A Wayland client cannot take its window out of the compositor's minimised state (xdg-shell has no
    // request for that, and does not say when the user minimised it): mapped anew, the window shows.
    // Neither isMinimized() nor exposure tells a window minimised here: Qt drops the minimised state as
    // soon as it has asked the compositor, and notices that frames stopped only a tenth of a second
    // later; a request in between would find the window normal and exposed.
    const QWindow* window = windowHandle();
    if (isVisible() && QGuiApplication::platformName().startsWith(QStringLiteral("wayland")) &&
        (m_minimiseAsked || isMinimized() || (window && !window->isExposed())))
        hide();
    m_minimiseAsked = false;
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void TForm::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange && isMinimized())
        m_minimiseAsked = true;
    QWidget::changeEvent(event);
}

void TForm::closeEvent(QCloseEvent* event)
{
    TCloseAction action = caHide;
    bool handled = false;
    guarded([&] {
        fire(OnClose, this, action);
        handled = true;
    });
    // A close handler that fails refuses the close, as caNone does.
    if (!handled || action == caNone) {
        event->ignore();
        return;
    }
    event->accept();
    if (Application && Application->MainForm == this) {
        Application->Terminate();
        return;
    }
    if (action == caMinimize) {
        event->ignore();
        showMinimized();
    }
}

void TForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    guarded([&] { fire(OnResize, this); });
}
