#pragma once
// Text forms of device-operation arguments, for the trace device and the command names of the stream.
#include <cinttypes>
#include <cstddef>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

inline void GfxTraceAppendSeparator(std::string& out, bool& first)
{
    if (!first)
        out += ", ";
    first = false;
}

inline void GfxTraceAppendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline void GfxTraceAppendf(std::string& out, const char* format, ...)
{
    char text[96];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    out += text;
}

inline void GfxTraceFormat(std::string& out, const char* text)
{
    out += '"';
    out += text ? text : "(null)";
    out += '"';
}
inline void GfxTraceFormat(std::string& out, bool v) { out += v ? "true" : "false"; }
inline void GfxTraceFormat(std::string& out, float v) { GfxTraceAppendf(out, "%g", v); }
inline void GfxTraceFormat(std::string& out, const Matrix4x4f& m)
{
    out += '[';
    for (int32_t i = 0; i < 16; ++i)
        GfxTraceAppendf(out, i ? " %g" : "%g", m[i]);
    out += ']';
}
inline void GfxTraceFormat(std::string& out, const RectInt& r) { GfxTraceAppendf(out, "{%d %d %d %d}", r.x, r.y, r.width, r.height); }
inline void GfxTraceFormat(std::string& out, const ColorRGBA& c) { GfxTraceAppendf(out, "(%g %g %g %g)", c.r, c.g, c.b, c.a); }

// The bytes of a record that the trace shows: records that end in padding, which no one sets, show the
// bytes up to the end of their last field.
template<class T>
inline constexpr size_t kGfxTraceBytes = sizeof(T);
template<>
inline constexpr size_t kGfxTraceBytes<GfxBufferDesc> = offsetof(GfxBufferDesc, skinningID) + sizeof(uint32_t);
template<>
inline constexpr size_t kGfxTraceBytes<DynamicBatchVertexData> = offsetof(DynamicBatchVertexData, vertexCount) + sizeof(uint32_t);

// Integers and enums by value; pointers and opaque records by address; other records by their bytes.
template<class T>
void GfxTraceFormat(std::string& out, const T& value)
{
    if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
    {
        if constexpr (std::is_signed_v<T> || std::is_enum_v<T>)
            GfxTraceAppendf(out, "%" PRId64, static_cast<int64_t>(value));
        else
            GfxTraceAppendf(out, "%" PRIu64, static_cast<uint64_t>(value));
    }
    else if constexpr (std::is_pointer_v<T>)
    {
        if (value == nullptr)
            out += "null";
        else
            GfxTraceAppendf(out, "%p", reinterpret_cast<const void*>(value));
    }
    else if constexpr (!kGfxOpaqueRecord<T> && requires { sizeof(T); })
    {
        if constexpr (std::is_trivially_copyable_v<T> && !std::is_empty_v<T>)
        {
            unsigned char bytes[sizeof(T)];
            memcpy(bytes, &value, kGfxTraceBytes<T>);
            out += '<';
            for (size_t i = 0; i < kGfxTraceBytes<T>; ++i)
                GfxTraceAppendf(out, "%02x", bytes[i]);
            out += '>';
        }
        else
            GfxTraceAppendf(out, "&%p", static_cast<const void*>(&value));
    }
    else
        GfxTraceAppendf(out, "&%p", static_cast<const void*>(&value));
}
