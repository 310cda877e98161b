#pragma once
// Outside bytes as a managed string: UTF-8 text, or raw UTF-16 units (an odd last byte is dropped), so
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
