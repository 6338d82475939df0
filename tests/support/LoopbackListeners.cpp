#include "LoopbackListeners.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ov::test {

namespace {

sockaddr_in Loopback(int port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

} // namespace

SilentListener::SilentListener()
    : SilentListener(64)
{
}

SilentListener::SilentListener(int backlog)
{
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0)
        return;
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address)
        || listen(m_listener, backlog)
        || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length))
        return;
    // Set last, so a failure in an earlier call leaves port 0 while the destructor still closes
    // the socket.
    m_port = ntohs(address.sin_port);
}

SilentListener::~SilentListener()
{
    if (m_listener >= 0)
        close(m_listener);
}

// Linux counts a listen queue as full once it holds more than the backlog: with 0, one
// connection fills it.
DroppingListener::DroppingListener()
    : SilentListener(0)
{
    if (!m_port)
        return;
    m_filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(m_port);
    if (m_filler < 0 || connect(m_filler, reinterpret_cast<sockaddr*>(&address), sizeof address))
        m_port = 0;
}

DroppingListener::~DroppingListener()
{
    // The filler has to stay open until here, since it is what keeps the queue full.
    if (m_filler >= 0)
        close(m_filler);
}

} // namespace ov::test
