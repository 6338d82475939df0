// The source pipeline of "tcp://" addresses: a sensor's byte stream of JPEG pictures with
// sensor metadata, decoded, uploaded to Direct3D 11, converted and decorated.
#pragma once

#include "GstOvPipeline.h"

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

    struct Address {
        std::string host;
        int port { 0 };
    };
    // Host and port of a "tcp://" address ("tcp://[::1]:5000" gives the host "::1"); nothing
    // when the prefix is missing or the address is refused whole: a port that is missing, not a
    // number or outside 0..65535, or brackets around something other than an IPv6 address.
    static std::optional<Address> ParseAddress(std::string_view url);

    // Children of bin; no references of their own.
    GstElement* source { nullptr };
    GstElement* capsFilter { nullptr };
    GstElement* jpegParser { nullptr };
    GstElement* metaParser { nullptr };
    GstElement* jpegDecoder { nullptr };
    GstElement* uploader { nullptr };
    GstElement* overlay { nullptr };
};
