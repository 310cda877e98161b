#pragma once
// A plain value with its bytes reversed, for data stored in the other byte order.
#include <algorithm>
#include <cstdint>
#include <cstring>

template<class T>
inline T ByteSwapped(T value)
{
    uint8_t bytes[sizeof(T)];
    memcpy(bytes, &value, sizeof(T));
    std::reverse(bytes, bytes + sizeof(T));
    memcpy(&value, bytes, sizeof(T));
    return value;
}
