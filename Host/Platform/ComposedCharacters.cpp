#include <unicode/ubrk.h>

#include "Host/Platform/PlatformLog.h"
#include "Host/Platform/TextEncoding.h"

namespace host
{
void EnumerateComposedCharacterSequences(const std::u16string& text, const std::function<bool(size_t offset, size_t length)>& visit)
{
    if (text.empty())
        return;
    UErrorCode status = U_ZERO_ERROR;
    static_assert(sizeof(UChar) == sizeof(char16_t), "ICU text is UTF-16");
    UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status))
    {
        // Without the iterator each UTF-16 unit (a pair kept together) is its own sequence.
        Log(LogLevel::Error, "The character break iterator could not be opened: %s.", u_errorName(status));
        for (size_t i = 0; i < text.size();)
        {
            size_t n = i + 1 < text.size() && text[i] >= 0xD800 && text[i] <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF ? 2 : 1;
            if (!visit(i, n))
                return;
            i += n;
        }
        return;
    }
    int32_t start = ubrk_first(it);
    for (int32_t end = ubrk_next(it); end != UBRK_DONE; start = end, end = ubrk_next(it))
        if (!visit(static_cast<size_t>(start), static_cast<size_t>(end - start)))
            break;
    ubrk_close(it);
}
} // namespace host
