/*
 * Runs a private Xvfb server and inspects its windows. The constructor spawns Xvfb with a pipe on
 * descriptor 3, reads the display number the server writes there, and keeps the pid and the ":N"
 * name; the destructor terminates and reaps it. viewable() opens a new connection on each call and
 * scans the root's direct children for a viewable window titled as asked.
 */
#include "tests/support/desktop/XvfbDisplay.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

extern char** environ;

namespace
{
// Owns an xcb reply, which is released with free().
template <class T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection,
                              xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Reads up to 1024 32-bit units of a property of any type and decodes the bytes as UTF-8; a failed
// request gives an empty string.
QString textProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property)
{
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
            nullptr),
        &std::free);
    if (!reply)
        return {};
    return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply.get())),
                             xcb_get_property_value_length(reply.get()));
}
} // namespace

XvfbDisplay::XvfbDisplay()
{
    int ready[2];
    if (::pipe(ready) != 0)
        return;
    // Xvfb picks a free display number and writes it to the descriptor it is given.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe's write end becomes descriptor 3 in the child, matching -displayfd 3; standard
    // output and error go to /dev/null.
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // -noreset: a server left by its last client would otherwise reset, and refuse a client that
    // connects meanwhile; the test's own look at the windows comes and goes.
    const char* args[] = {"Xvfb",     "-displayfd", "3", "-nolisten",   "tcp",
                          "-noreset", "-screen",    "0", "1024x768x24", nullptr};
    char* const* argv = const_cast<char* const*>(args);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    if (spawned != 0) {
        ::close(ready[0]);
        return;
    }
    m_pid = pid;
    std::string number;
    pollfd wait{ready[0], POLLIN, 0};
    char c = 0;
    // Bounded: a server that never comes fails the test rather than holding it.
    while (::poll(&wait, 1, 30000) > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(ready[0]);
    if (!number.empty() && c == '\n')
        m_name = QStringLiteral(":") + QString::fromStdString(number);
}

XvfbDisplay::~XvfbDisplay()
{
    // Nothing was spawned, so there is nothing to stop or reap.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    // Retries waitpid only when a signal interrupts it, so the stopped server is reaped.
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool XvfbDisplay::viewable(const QString& title) const
{
    if (!valid())
        return false;
    xcb_connection_t* connection = xcb_connect(m_name.toLocal8Bit().constData(), nullptr);
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> closer(connection, &xcb_disconnect);
    if (xcb_connection_has_error(connection))
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t netName = atom(connection, "_NET_WM_NAME");
    const Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr), &std::free);
    if (!tree)
        return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        const Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, children[i]),
                                            nullptr),
            &std::free);
        // Only mapped windows whose ancestors are mapped count, and the title may be in either
        // name property.
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        if (textProperty(connection, children[i], netName) == title ||
            textProperty(connection, children[i], XCB_ATOM_WM_NAME) == title)
            return true;
    }
    return false;
}
