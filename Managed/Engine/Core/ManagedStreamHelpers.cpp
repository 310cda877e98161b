/*
 * Lets native code use a managed stream through three static helpers of the same shape: check the
 * arguments, call the stream, then copy the result to the caller's address. The copy comes last,
 * so an exception from the stream leaves the caller's memory unchanged.
 */
#include "Managed/Engine/Core/ManagedStreamHelpers.h"

#include <cstring>

#include "Managed/Engine/Core/CoreModule.h"

namespace
{
const char kNoResultAddress[] = "The address for the result is null.";
const char kResultParameter[] = "returnValueAddress";
const char kStreamParameter[] = "stream";
const char kNullStream[] = "The stream to read engine data from is null.";
const char kUnreadableStream[] = "The stream to read engine data from cannot be read.";
const char kUnseekableStream[] = "The stream to read engine data from cannot seek.";

using mr::Ref;
using System::IO::Stream;

[[noreturn]] void RaiseArgument(const char* message, const char* parameter)
{
    mr::Raise(mr::New<System::ArgumentException>(mr::Str(message), mr::Str(parameter)).Get());
}

// The checks every helper makes first, in this order.
void Check(void* result, Ref<Stream> stream)
{
    if (result == nullptr)
        RaiseArgument(kNoResultAddress, kResultParameter);
    // Has to come before the capability checks, which call through the stream.
    if (!stream)
        mr::Raise(mr::New<System::ArgumentNullException>(mr::Str(kStreamParameter), mr::Str(kNullStream)).Get());
    if (!stream->get_CanRead())
        RaiseArgument(kUnreadableStream, kStreamParameter);
    if (!stream->get_CanSeek())
        RaiseArgument(kUnseekableStream, kStreamParameter);
}
} // namespace

namespace OrvixEngine
{
void ManagedStreamHelpers::ManagedStreamRead(Ref<System::Array<uint8_t>> buffer, int32_t offset, int32_t count, Ref<Stream> stream,
    void* returnValueAddress)
{
    Check(returnValueAddress, stream);
    // A stream may deliver fewer bytes than asked for, and 0 at its end, so the caller must use
    // the returned number and not count.
    const int32_t read = stream->Read(buffer, offset, count);
    // Copies exactly four bytes; memcpy asks no alignment of the untyped address.
    memcpy(returnValueAddress, &read, sizeof(read));
}

void ManagedStreamHelpers::ManagedStreamSeek(int64_t offset, uint32_t origin, Ref<Stream> stream, void* returnValueAddress)
{
    Check(returnValueAddress, stream);
    // The origin is cast without a range check, so an unknown value is left to the stream.
    const int64_t position = stream->Seek(offset, static_cast<System::IO::SeekOrigin>(origin));
    memcpy(returnValueAddress, &position, sizeof(position));
}

void ManagedStreamHelpers::ManagedStreamLength(Ref<Stream> stream, void* returnValueAddress)
{
    Check(returnValueAddress, stream);
    const int64_t length = stream->get_Length();
    // Length and seek results take eight bytes, twice the size of the read result.
    memcpy(returnValueAddress, &length, sizeof(length));
}

MR_DESCRIBE(ManagedStreamHelpers, kCoreModule, "OrvixEngine")
{
    MR_METHOD(ManagedStreamRead);
    MR_METHOD(ManagedStreamSeek);
    MR_METHOD(ManagedStreamLength);
}
} // namespace OrvixEngine
