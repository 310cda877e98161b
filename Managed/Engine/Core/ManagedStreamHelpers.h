#pragma once
// How the engine reads engine data from a stream that script code hands it: read, seek and length, each
// writing its result through an address the engine gives. A missing result address, a null stream, or
// one that cannot read or seek raises an argument exception and writes nothing.
#include "Host/ManagedRuntime/ManagedRuntime.h"

namespace OrvixEngine
{
using mr::Ref;

class ManagedStreamHelpers : public System::Object
{
    MR_CLASS(ManagedStreamHelpers, System::Object)
    static void ManagedStreamRead(Ref<System::Array<uint8_t>> buffer, int32_t offset, int32_t count, Ref<System::IO::Stream> stream,
        void* returnValueAddress);
    static void ManagedStreamSeek(int64_t offset, uint32_t origin, Ref<System::IO::Stream> stream, void* returnValueAddress);
    static void ManagedStreamLength(Ref<System::IO::Stream> stream, void* returnValueAddress);
};
} // namespace OrvixEngine
