// Serialized files from outside: header, metadata (types and their trees, object table, script types,
// externals) and object data. A file that opens must keep every object inside the file, and every
// object's data must read through its stored tree without leaving its range.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Serialization/SerializedFile/SerializedFile.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"

namespace
{
bool Quiet(int32_t, const char*, va_list) { return false; }

// A record most stored objects share the opening fields of (a name, a number, a list of numbers).
struct Probe
{
    CoreString m_Name;
    int32_t m_Layer = 0;
    dynamic_array<int32_t> m_Values{kMemTempAlloc};
    static const char* GetTypeString() { return "Probe"; }
    template<class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(m_Layer, "m_Layer");
        transfer.Transfer(m_Values, "m_Values");
    }
};

// The input is served from the memory file system: no disk round trip per run.
const char* InputPath()
{
    static const bool ready = [] {
        if (GetFileSystem() == nullptr)
            CreateFileSystem();
        FileSystemAcquireMemoryFileSystem();
        return true;
    }();
    (void)ready;
    return "mem:/fuzz-serialized";
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SetConsoleHook(&Quiet);
    {
        FileAccessor input;
        uint64_t written = 0;
        if (!input.Open(InputPath(), kFileOpenWrite) || (size > 0 && !input.Write(size, data, &written)))
            return 0;
        input.Close();
    }

    SerializedFile* file = SerializedFileCreate();
    if (file->Open(InputPath(), ResourceImageGroup(), kSerializedFileBlockSize, false, 0, 0, -1) == kSerializedFileOpenSuccess)
    {
        for (size_t i = 0; i < file->GetObjectCount(); ++i)
        {
            const SerializedObjectEntry& entry = file->GetObjectAt(i);
            if (static_cast<uint64_t>(entry.byteStart) + entry.byteSize > size || entry.typeIndex >= file->GetTypes().size())
                abort();
            if (file->FindObject(entry.localIdentifier) != &entry)
                abort();
            SerializedTypeEntry& type = file->GetTypeOf(entry);
            Probe probe;
            if (type.storedTree)
            {
                ConvertingReader reader(file->IsBigEndian() ? TransferInstructionFlags(kSwapEndianess) : TransferInstructionFlags(0), kMemTempAlloc);
                reader.SetCachedReader(*file->GetCacher(), entry.byteStart, entry.byteSize);
                reader.SetOldBaseType(type.storedTree->Root());
                reader.Transfer(probe, "Base");
                reader.EndReading();
            }
            BinaryStreamReader stream(0, kMemTempAlloc);
            stream.SetCachedReader(*file->GetCacher(), entry.byteStart, entry.byteSize);
            stream.Transfer(probe, "Base");
            // A last align may step onto the padding after a damaged range; reads never leave it.
            if (stream.EndReading() > ((static_cast<uint64_t>(entry.byteStart) + entry.byteSize + 3) & ~uint64_t(3)))
                abort();
        }
        for (size_t n = 1; n <= file->GetExternalCount(); ++n)
            (void)file->GetExternal(n).path.size();
    }
    file->Release();
    return 0;
}
