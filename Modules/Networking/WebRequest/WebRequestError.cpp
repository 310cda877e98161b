#include "Modules/Networking/WebRequest/WebRequestError.h"

namespace
{
// Indexed by code - 2.
const char* const kMessages[] = {
    "Unknown Error",
    "Backend Initialization Error",
    "Unsupported Protocol",
    "Malformed URL",
    "Cannot resolve proxy",
    "Cannot resolve destination host",
    "Cannot connect to destination host",
    "Access denied",
    "Generic/unknown HTTP error",
    "Unable to write data",
    "Unable to read data",
    "Out of memory",
    "Request timeout",
    "Error during HTTP POST transmission",
    "Unable to complete SSL connection",
    "Request aborted",
    "Redirect limit exceeded",
    "Received no data in response",
    "Destination host does not support SSL",
    "Failed to transmit data",
    "Failed to receive data",
    "Destination host has an erroneous SSL certificate",
    "Unable to load SSL Cipher for verification",
    "SSL CA certificate error",
    "Unrecognized content-encoding",
    "Login failed",
    "SSL shutdown failed",
    "Redirect limit is invalid",
    "Encountered invalid redirect (missing Location header?)",
    "Cannot modify request at this time",
    "Header name contains invalid characters",
    "Header value contains invalid characters",
    "Cannot override system-specified headers",
    "Request already transmitted",
    "Invalid HTTP Method",
    "Not implemented",
    "No Internet Connection",
};
static_assert(sizeof(kMessages) / sizeof(kMessages[0]) == kWebErrorNoInternetConnection - 1, "one message per failure code");

struct PlatformErrorEntry
{
    int32_t first, last;
    WebRequestError code;
};
const PlatformErrorEntry kPlatformErrors[] = {
    {-999, -999, kWebErrorAborted},
    {-1001, -1001, kWebErrorTimeout},
    {-1003, -1003, kWebErrorCannotResolveHost},
    {-1004, -1004, kWebErrorCannotConnectToHost},
    {-1007, -1007, kWebErrorTooManyRedirects},
    {-1009, -1009, kWebErrorNoInternetConnection},
    {-1010, -1010, kWebErrorInvalidRedirect},
    {-1016, -1015, kWebErrorUnrecognizedContentEncoding},
    {-1102, -1102, kWebErrorReadError},
    {-1200, -1200, kWebErrorSSLCannotConnect},
    {-1206, -1201, kWebErrorSSLCertificateError},
    {-3003, -3003, kWebErrorWriteError},
    {-72007, -72007, kWebErrorTimeout},
    {122, 122, kWebErrorLoginFailed},
    {300, 300, kWebErrorSSLNotSupported},
    {303, 303, kWebErrorHeaderNameContainsInvalidCharacters},
    {305, 305, kWebErrorMalformattedUrl},
    {306, 306, kWebErrorCannotResolveProxy},
};
} // namespace

const char* GetWebErrorString(uint32_t code)
{
    if (code < kWebErrorUnknown || code > kWebErrorNoInternetConnection)
        return nullptr;
    return kMessages[code - kWebErrorUnknown];
}

WebRequestError MapPlatformError(int32_t platformError)
{
    for (const PlatformErrorEntry& e : kPlatformErrors)
        if (platformError >= e.first && platformError <= e.last)
            return e.code;
    return kWebErrorUnknown;
}
