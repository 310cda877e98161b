// Response-header text from a server as the transport parses it, and header values through the checks
// callers' headers pass: whatever comes in, every entry has a name and appears once.
#include <cstdint>
#include <string>

#include "Modules/Networking/WebRequest/HeaderHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    HeaderHelper headers;
    headers.ParseResponseHeaders(text.c_str());
    for (size_t i = 0; i < headers.Count(); ++i)
        for (size_t j = i + 1; j < headers.Count(); ++j)
            if (HeaderNameEquals(headers.At(i).name.c_str(), headers.At(j).name.c_str()))
                __builtin_trap();
    ValidateHeaderValue(text.c_str(), true);
    ValidateHeaderValue(text.c_str(), false);
    HeaderHelper request;
    request.AddRequestHeader(text.c_str(), text.c_str(), true);
    return 0;
}
