// Stack-trace text and exception chains from outside, through the texts the engine logs for managed
// failures. The first byte holds the strip flag (bit 0), the chain's length (bits 1-2) and whether the
// fields are raw UTF-16 units (bit 3); the fields follow, split at 0x1E: the trace to tidy, then each link's
// message and trace, outermost first. A managed exception is an answer; a crash or a read past a string is not.
#include <cstdint>

#include "Managed/Engine/Core/StackTraces.h"
#include "fuzz/FuzzManagedText.h"

namespace
{
using mr::Ref;
using System::String;

// Reads every character of a result, so that a string built past its end shows under the sanitizers.
void Touch(Ref<String> text)
{
    if (text)
    {
        volatile size_t length = text->ToUtf8().size();
        static_cast<void>(length);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    mr::EnsureThreadAttached();
    const bool strip = data[0] & 1;
    const int links = (data[0] >> 1) & 3;
    const bool utf16 = (data[0] >> 3) & 1;

    Ref<System::Array<String>> fields = FuzzManagedFields(data + 1, size - 1, utf16);
    const int32_t count = fields->get_Length();
    auto field = [&](int32_t i) { return i < count ? (*fields)[i] : Ref<String>(); };

    try
    {
        Touch(OrvixEngine::StackTraceUtility::PostprocessStacktrace(field(0), strip));
    }
    catch (const mr::ManagedException&)
    {
    }

    Ref<System::Exception> outer;
    Ref<System::Exception> last;
    for (int i = 0; i < links; ++i)
    {
        Ref<System::Exception> link = mr::New<System::Exception>(field(1 + 2 * i));
        link->_stackTraceString = field(2 + 2 * i);
        if (last)
            last->_innerException = link;
        else
            outer = link;
        last = link;
    }
    try
    {
        Ref<String> message;
        Ref<String> trace;
        OrvixEngine::StackTraceUtility::ExtractStringFromExceptionInternal(outer, message, trace);
        Touch(message);
        Touch(trace);
    }
    catch (const mr::ManagedException&)
    {
    }
    return 0;
}
