#pragma once
// The class library's stream base: what a reader of script-supplied streams asks of one.
#include "Host/ManagedRuntime/Array.h"
#include "Host/ManagedRuntime/ValueType.h"

namespace System::IO
{
enum class SeekOrigin : int32_t
{
    Begin = 0,
    Current = 1,
    End = 2,
};

class Stream : public Object
{
    MR_CLASS(Stream, Object)
    virtual bool get_CanRead() = 0;
    virtual bool get_CanSeek() = 0;
    virtual int64_t get_Length() = 0;
    // The number of bytes read into buffer[offset, offset + count).
    virtual int32_t Read(Ref<Array<uint8_t>> buffer, int32_t offset, int32_t count) = 0;
    // The new position.
    virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
};
} // namespace System::IO

MR_DECLARE_VALUE_TYPE(System::IO::SeekOrigin)
