#include "tests/support/main/HeadlessApp.h"

#include <cstdlib>

#include "check/CheckHelper.h"

#ifdef BREVKIG_TEST_WIDGETS
#include <QApplication>

#include "platform/widgets/WidgetApplication.h"
#else
#include <QCoreApplication>
#endif

HeadlessApp::HeadlessApp(int& argc, char** argv, dialogs::Answerer answerer)
{
    // The platform is read when the QApplication is made, the config folder when the key is first used,
    // the cache folder when a main window is made.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit().constData(), 1);
    ::setenv("XDG_CACHE_HOME", m_cache.path().toLocal8Bit().constData(), 1);
#ifdef BREVKIG_TEST_WIDGETS
    m_qt = std::make_unique<QApplication>(argc, argv);
    m_widgets = std::make_shared<WidgetApplication>();
#else
    m_qt = std::make_unique<QCoreApplication>(argc, argv);
#endif
    m_application = std::make_unique<TApplication>();
    Application = m_application.get();
    m_application->Initialize();
    checkhelper::setProgram(BREVKIG_CHECK_HELPER);
    if (!answerer)
        answerer = [](const DialogRecord&) { return IDOK; };
    dialogs::setAnswerer(std::move(answerer));
}

HeadlessApp::~HeadlessApp()
{
    Application = nullptr;
    m_application.reset();
    m_widgets.reset();
    m_qt.reset();
}
