#pragma once
// Whole-value helpers over memory: write a value tree into a byte array, read it back.
#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"
#include "Runtime/Serialization/Transfer/BinaryStreamWriter.h"

template<class T>
bool WriteValueToMemory(T& value, dynamic_array<uint8_t>& out, TransferInstructionFlags flags = 0)
{
    MemoryCacheWriter cache(out);
    BinaryStreamWriter writer(flags);
    writer.SetCachedWriter(cache);
    writer.Transfer(value, "Base");
    return writer.CompleteWriting();
}

// False when the stored bytes were too few (read past their end) or not all used.
template<class T>
bool ReadValueFromMemory(T& value, const void* data, uint64_t size, TransferInstructionFlags flags = 0, MemoryLabel label = kMemDefault)
{
    MemoryCacheReader cache(data, size);
    BinaryStreamReader reader(flags, label);
    reader.SetCachedReader(cache, 0, size);
    reader.Transfer(value, "Base");
    const bool outOfBounds = reader.GetCachedReader().IsOutOfBounds();
    return reader.EndReading() == size && !outOfBounds;
}
