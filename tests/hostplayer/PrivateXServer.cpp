/*
 * Starts Xvfb with a pipe on which it reports the display it chose, and counts pixels by reading
 * the root window back as an ordinary X client. An object whose start failed has an empty display
 * name, which makes Running() false and the pixel count -1.
 */
#include "PrivateXServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

extern char** environ;

namespace ov::test {

namespace {

// XDestroyImage is a macro, so unlike XCloseDisplay it cannot be handed to unique_ptr as a
// function pointer.
struct ImageDeleter {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

} // namespace

PrivateXServer::PrivateXServer(int width, int height)
{
    int fds[2];
    if (pipe(fds) != 0) {
        m_error = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    // Width, height and a depth of 24 bits: 640 and 480 give "640x480x24".
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::string displayFd = std::to_string(fds[1]);
    std::vector<std::string> arguments { "Xvfb", "-displayfd", displayFd, "-screen", "0", screen, "-nolisten", "tcp", "-noreset" };
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Xvfb inherits the write end, whose number it was given, but has no use for the read end.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    int result = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, an Xvfb that dies early gives end of file at once
    // instead of a full poll timeout.
    close(fds[1]);
    if (result != 0) {
        // posix_spawnp returns the error number itself, so errno is not consulted.
        m_error = std::string("cannot start Xvfb: ") + std::strerror(result);
        m_pid = -1;
        close(fds[0]);
        return;
    }

    // Xvfb writes the display number and a newline once it accepts connections.
    std::string number;
    pollfd poller { fds[0], POLLIN, 0 };
    // The limit of 10 s holds for each byte. Reading "9", "9" and a newline makes the display
    // ":99".
    while (poll(&poller, 1, 10000) > 0) {
        char c;
        ssize_t n = read(fds[0], &c, 1);
        if (n <= 0 || c == '\n')
            break;
        number.push_back(c);
    }
    close(fds[0]);
    // m_pid is kept here, so the destructor still stops and reaps an Xvfb that gave no number.
    if (number.empty()) {
        m_error = "Xvfb announced no display";
        return;
    }
    m_display = ":" + number;
}

PrivateXServer::~PrivateXServer()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
    }
}

long PrivateXServer::CountScreenPixelsImpl(bool (*match)(uint32_t, void*), void* data) const
{
    if (m_display.empty())
        return -1;
    std::unique_ptr<::Display, decltype(&XCloseDisplay)> display(XOpenDisplay(m_display.c_str()), XCloseDisplay);
    if (!display)
        return -1;
    Window root = DefaultRootWindow(display.get());
    XWindowAttributes attributes;
    XGetWindowAttributes(display.get(), root, &attributes);
    // Declared after the connection, so the image is freed before the display is closed.
    std::unique_ptr<XImage, ImageDeleter> image(
        XGetImage(display.get(), root, 0, 0, static_cast<unsigned>(attributes.width), static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap));
    if (!image)
        return -1;
    long count = 0;
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x)
            count += match(static_cast<uint32_t>(XGetPixel(image.get(), x, y)) & 0xffffff, data);
    return count;
}

} // namespace ov::test
