// Loopback ports that play a device which does not answer, for the tests and benchmarks of
// control calls that must not wait for the network. Nothing leaves 127.0.0.1.
//
//   ov::test::SilentListener camera;        // takes connections, never says a word
//   Load(player, ("rtsp://127.0.0.1:" + std::to_string(camera.Port()) + "/test").c_str());
//   ov::test::DroppingListener sensor;      // every connect hangs: its SYNs are dropped
//   Load(player, ("tcp://127.0.0.1:" + std::to_string(sensor.Port())).c_str());
#pragma once

namespace ov::test {

// The kernel completes every connection (a listen queue of its own), nothing is ever read or
// sent: a camera that accepts and never answers DESCRIBE, a sensor that never sends.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    // 0 when the port could not be opened.
    int Port() const { return m_port; }

protected:
    SilentListener(int backlog);

    int m_listener { -1 };
    int m_port { 0 };
};

// A listen queue of one place, taken by a connection of the listener's own: the kernel drops every
// further SYN, so a connect hangs until its own timeout, as for a powered-off host or a firewall
// that drops.
class DroppingListener : public SilentListener {
public:
    DroppingListener();
    ~DroppingListener();

private:
    int m_filler { -1 };
};

} // namespace ov::test
