#pragma once
// Outside bytes as managed strings: UTF-8 text, or raw UTF-16 units (an odd last byte is dropped), so
// lone surrogates and other bad units reach the code under test too.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Host/ManagedRuntime/ManagedRuntime.h"

inline mr::Ref<System::String> FuzzManagedString(const uint8_t* data, size_t size, bool utf16)
{
    if (!utf16)
        return System::String::FromUtf8(reinterpret_cast<const char*>(data), size);
    std::vector<char16_t> units(size / 2);
    if (!units.empty())
        memcpy(units.data(), data, units.size() * 2);
    return System::String::FromUtf16(units.data(), static_cast<int32_t>(units.size()));
}

// The bytes cut at each 0x1E into fields (one more than there are separators), each as above. They are kept
// in a managed array: the collector does not scan the native heap, so strings held only by a native
// container could be collected, and their memory given to new objects, while the next field is made.
inline mr::Ref<System::Array<System::String>> FuzzManagedFields(const uint8_t* data, size_t size, bool utf16)
{
    int32_t count = 1;
    for (size_t i = 0; i < size; ++i)
        count += data[i] == 0x1E;
    mr::Ref<System::Array<System::String>> fields = mr::NewArray<System::String>(count);
    size_t start = 0;
    int32_t made = 0;
    for (size_t i = 0; i <= size; ++i)
        if (i == size || data[i] == 0x1E)
        {
            (*fields)[made++] = FuzzManagedString(data + start, i - start, utf16);
            start = i + 1;
        }
    return fields;
}
