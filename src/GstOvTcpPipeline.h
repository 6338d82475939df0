// The source pipeline of "tcp://" addresses: a sensor's byte stream of JPEG pictures with
// sensor metadata, decoded, uploaded to Direct3D 11, converted and decorated.
//
// The TCP connect of "tcpclientsrc" blocks its state change (up to the source's "timeout" for a
// host that never answers), so the session worker opens its session: Play has the worker bring
// it up, and Stop hands it, connected or still connecting, to the worker to be closed while a
// fresh element takes its place.
#pragma once

#include "GstOvPipeline.h"

#include <optional>
#include <string>
#include <string_view>

class GstOvTcpPipeline final : public GstOvPipeline {
public:
    explicit GstOvTcpPipeline(std::string name);

    bool Load(const char* url) override;
    bool IsRtsp() override;
    void EnableDecorations(bool enable) override;

    struct Address {
        std::string host;
        int port { 0 };
    };
    // Host and port of a "tcp://" address ("tcp://[::1]:5000" gives the host "::1"); nothing
    // when the prefix is missing or the address is refused whole: a port that is missing, not a
    // number or outside 0..65535, or brackets around something other than an IPv6 address.
    static std::optional<Address> ParseAddress(std::string_view url);

    // The text of the error that Play reports for a player whose every tcp:// address was
    // refused.
    static constexpr const char* kNoAddressMessage = "No address to play: every tcp:// address given to the player was refused";

    // Children of bin; no references of their own. The "tcpclientsrc" is the base's `source`.
    GstElement* capsFilter { nullptr };
    GstElement* jpegParser { nullptr };
    GstElement* metaParser { nullptr };
    GstElement* jpegDecoder { nullptr };
    GstElement* uploader { nullptr };
    GstElement* overlay { nullptr };

private:
    // A new "tcpclientsrc" with the properties of every session and the address taken last.
    GstElement* CreateSource() override;
    // source -> capsFilter.
    void LinkSource() override;
    // When no address was ever taken, posts an error that says so: the session connects nowhere.
    bool MayOpenSession() override;

    // The address of the last Load that took one.
    std::optional<Address> address;
};
