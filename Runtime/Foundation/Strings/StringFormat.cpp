/*
 * Turns format strings and their arguments into text in three separate ways. The printf-style
 * functions all end in one vsnprintf call on a fixed buffer, and those that return a string differ
 * only in its label and in how the arguments arrive. Positional formatting runs the same
 * substitution twice, first to measure and then to write, so its result has no fixed limit. Byte
 * counts are scaled to a unit chosen by size.
 */
#include "Runtime/Foundation/Strings/StringFormat.h"

#include <cstdio>

int FormatToBufferVA(char* buffer, size_t size, const char* format, va_list args)
{
    // Without room for even the terminating zero nothing is written, and 0 is returned.
    if (buffer == nullptr || size == 0)
        return 0;
    if (format == nullptr)
    {
        buffer[0] = 0;
        return 0;
    }
    int n = vsnprintf(buffer, size, format, args);
    if (n < 0)
        buffer[0] = 0;
    return n;
}

int FormatToBuffer(char* buffer, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = FormatToBufferVA(buffer, size, format, args);
    va_end(args);
    return n;
}

static CoreString FormatWithLabel(MemoryLabel label, const char* format, va_list args)
{
    char buffer[kFormatStringBufferSize];
    int n = FormatToBufferVA(buffer, sizeof(buffer), format, args);
    size_t length = n < 0 ? 0 : static_cast<size_t>(n);
    // The count is that of the full text, not of what was stored: for 20000 characters the buffer
    // holds 10239, and using the larger number would read past its end.
    if (length > sizeof(buffer) - 1)
        length = sizeof(buffer) - 1;
    return CoreString(buffer, length, label);
}

CoreString FormatStringVA(const char* format, va_list args) { return FormatWithLabel(kMemString, format, args); }

CoreString FormatString(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    CoreString result = FormatWithLabel(kMemString, format, args);
    va_end(args);
    return result;
}

CoreString FormatStringWithLabel(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    CoreString result = FormatWithLabel(kMemTempAlloc, format, args);
    va_end(args);
    return result;
}

namespace
{
// Borrows the caller's C strings together with their lengths, measured once for both passes; slots
// from count on are not set.
struct PositionalArguments
{
    const char* text[10];
    size_t length[10];
    int count;
};

// One pass of the substitution; with out null it only measures.
size_t SubstitutePositional(const char* format, const PositionalArguments& args, char* out)
{
    size_t n = 0;
    // Counts even when it writes nothing, so the measuring and the writing pass arrive at the same
    // size.
    auto put = [&](const char* s, size_t len) {
        if (out != nullptr && len != 0)
            memcpy(out + n, s, len);
        n += len;
    };
    const char* p = format;
    while (*p != 0)
    {
        if (p[0] == '{' && p[1] == '{')
        {
            put("{", 1);
            p += 2;
        }
        else if (p[0] == '}' && p[1] == '}')
        {
            put("}", 1);
            p += 2;
        }
        else if (p[0] == '{')
        {
            // With the one argument "3", "{0} of {1}" becomes "3 of {1}". Without a closing brace
            // the substitution ends here, since no text after it is left to scan.
            const char* close = strchr(p, '}');
            if (p[1] >= '0' && p[1] <= '9')
            {
                int index = p[1] - '0';
                if (index < args.count)
                    put(args.text[index], args.length[index]);
                else // not ours to fill: copied as it stands, up to and with its '}'
                    put(p, close ? static_cast<size_t>(close - p) + 1 : strlen(p));
            }
            if (close == nullptr)
                break;
            p = close + 1;
        }
        else
        {
            put(p, 1);
            ++p;
        }
    }
    return n;
}
} // namespace

CoreString FormatPositional(const char* format, ...)
{
    if (format == nullptr)
        return CoreString();
    PositionalArguments args;
    args.count = 0;
    va_list list;
    va_start(list, format);
    // Stops after ten arguments without reading further, so a full set is not searched for its
    // null pointer.
    while (args.count < 10)
    {
        const char* s = va_arg(list, const char*);
        if (s == nullptr)
            break;
        args.text[args.count] = s;
        args.length[args.count] = strlen(s);
        ++args.count;
    }
    va_end(list);
    // The format is not scanned in this case, so "{{" stays doubled.
    if (args.count == 0)
        return CoreString(format);

    const size_t size = SubstitutePositional(format, args, nullptr);
    char stackBuffer[1999];
    char* buffer = stackBuffer;
    // The text is passed on with its length and needs no terminating zero, so exactly 1999 bytes
    // still fit on the stack.
    if (size > sizeof(stackBuffer))
    {
        buffer = static_cast<char*>(AllocateWithLabel(size, 1, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__));
        if (buffer == nullptr)
            return CoreString();
    }
    SubstitutePositional(format, args, buffer);
    CoreString result(buffer, size);
    if (buffer != stackBuffer)
        FreeWithLabel(buffer, kMemTempAlloc);
    return result;
}

CoreString FormatBytesHumanReadable(int64_t bytes)
{
    char buffer[64];
    if (bytes < 0)
        snprintf(buffer, sizeof(buffer), "Unknown");
    else if (bytes < 512)
        snprintf(buffer, sizeof(buffer), "%lld B", static_cast<long long>(bytes));
    else if (bytes < 524288)
        snprintf(buffer, sizeof(buffer), "%01.1f KB", static_cast<double>(bytes) * (1.0 / 1024.0));
    else if (bytes < 536870912)
        snprintf(buffer, sizeof(buffer), "%01.1f MB", static_cast<double>(bytes / 1024) * (1.0 / 1024.0));
    else
        snprintf(buffer, sizeof(buffer), "%01.2f GB", static_cast<double>(bytes / 1048576) * (1.0 / 1024.0));
    return CoreString(buffer, kMemTempAlloc);
}
