// The source pipeline of "tcp://" addresses: a sensor's byte stream of JPEG pictures with
// sensor metadata, decoded, uploaded to Direct3D 11, converted and decorated.
//
// The TCP connect of "tcpclientsrc" blocks its state change (up to the source's "timeout" for a
// host that never answers), so the source element is kept out of the bin's state changes: Play
// has the session worker bring it up, and Stop hands it, connected or still connecting, to the
// worker to be closed while a fresh element takes its place.
#pragma once

#include "GstOvPipeline.h"
#include "GstOvSessionWorker.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class GstOvTcpPipeline final : public GstOvPipeline {
public:
    explicit GstOvTcpPipeline(std::string name);
    ~GstOvTcpPipeline() override;

    bool Load(const char* url) override;
    bool IsRtsp() override;
    void EnableDecorations(bool enable) override;
    // Starts the connect on the session worker, or, when no address was ever taken, posts an
    // error that says so and connects nowhere.
    void StartSession() override;
    void EndSession() override;
    void RenewSource() override;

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

    // Children of bin; no references of their own.
    GstElement* source { nullptr };
    GstElement* capsFilter { nullptr };
    GstElement* jpegParser { nullptr };
    GstElement* metaParser { nullptr };
    GstElement* jpegDecoder { nullptr };
    GstElement* uploader { nullptr };
    GstElement* overlay { nullptr };

private:
    // A new "tcpclientsrc", locked out of the bin's state changes, with the properties of every
    // session and the address taken last.
    GstElement* CreateSource();
    // Hands `source` to the session worker and clears it.
    void RetireSource();

    std::shared_ptr<GstOvSessionWorker::Session> sourceSession;
    // The address of the last Load that took one.
    std::optional<Address> address;
};
