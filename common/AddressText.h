// A stream address as it may be shown: in a log line, on a console, in an error text. Camera
// addresses often carry a login ("rtsp://admin:secret@camera/stream"); what is shown keeps the
// user name, so that a reader can tell which login was used, and never the password. The source
// element is still given the address as the host passed it.
#pragma once

#include <string>
#include <string_view>

namespace ov {

// "rtsp://user:***@host:554/path" for "rtsp://user:password@host:554/path"; "rtsp://***@host/"
// when the user information has no ':' (a token in the user field is as secret as a password);
// anything without user information unchanged. The user information is everything of the
// authority (after "://", up to the first '/', '?' or '#') before its last '@', as RFC 3986
// reads it; an address without "://" has no authority and is returned as it is.
inline std::string RedactedAddress(std::string_view address)
{
    size_t scheme = address.find("://");
    if (scheme == std::string_view::npos)
        return std::string(address);
    size_t authorityBegin = scheme + 3;
    size_t authorityEnd = address.find_first_of("/?#", authorityBegin);
    if (authorityEnd == std::string_view::npos)
        authorityEnd = address.size();
    std::string_view authority = address.substr(authorityBegin, authorityEnd - authorityBegin);
    size_t at = authority.rfind('@');
    if (at == std::string_view::npos)
        return std::string(address);

    std::string_view userInformation = authority.substr(0, at);
    size_t colon = userInformation.find(':');
    std::string shown(address.substr(0, authorityBegin));
    if (colon != std::string_view::npos) {
        shown += userInformation.substr(0, colon);
        shown += ":***";
    } else
        shown += "***";
    shown += address.substr(authorityBegin + at);
    return shown;
}

} // namespace ov
