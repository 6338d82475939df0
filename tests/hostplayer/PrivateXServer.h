// An Xvfb of the test's own, on a display number it picks itself (-displayfd), so that what the
// test reads back from the screen is not covered by windows of tests running at the same time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace ov::test {

class PrivateXServer {
public:
    PrivateXServer(int width, int height);
    ~PrivateXServer(); // SIGTERM, then reap
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    bool Running() const { return !m_display.empty(); }
    const std::string& Error() const { return m_error; }
    // ":N"
    const std::string& Display() const { return m_display; }

    // How many pixels of the whole screen `match` accepts (0x00RRGGBB words); -1 if the screen
    // cannot be read.
    template <typename Match>
    long CountScreenPixels(Match match) const;

private:
    long CountScreenPixelsImpl(bool (*match)(uint32_t, void*), void* data) const;

    pid_t m_pid { -1 };
    std::string m_display;
    std::string m_error;
};

template <typename Match>
long PrivateXServer::CountScreenPixels(Match match) const
{
    return CountScreenPixelsImpl([](uint32_t pixel, void* data) { return (*static_cast<Match*>(data))(pixel); }, &match);
}

} // namespace ov::test
