// An archive from outside read the way the player reads its data archive and bundles: the reader opens
// it from a file (in the memory file system here), then every node is read in pieces across its blocks.
#include <cstdint>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Serialization/Archive/ArchiveStorageReader.h"
#include "Runtime/Serialization/Files/FileSystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = [] {
        if (GetFileSystem() == nullptr)
            CreateFileSystem();
        FileSystemAcquireMemoryFileSystem();
        // Refusals of bad archives are logged; printing them is most of a short run's system time.
        SetConsoleHook([](int32_t, const char*, va_list) { return false; });
        return true;
    }();
    (void)ready;
    {
        FileAccessor file;
        uint64_t written = 0;
        if (!file.Open("mem:/fuzz.orvix3d", kFileOpenWrite) || !file.Write(size, data, &written))
            return 0;
        file.Close();
    }
    ArchiveStorageReader* reader = OrvixNew<ArchiveStorageReader>(kMemFile, kMemFile);
    if (reader->ReadHeader("mem:/fuzz.orvix3d") == 0)
    {
        const uint64_t length = reader->GetStreamLength();
        uint8_t buffer[4096];
        for (const ArchiveNode& node : reader->GetNodes())
        {
            if (node.offset > length || node.size > length - node.offset)
                __builtin_trap();
            // Bounded work per input: the first 64 KiB of each node.
            for (uint64_t at = 0; at < node.size && at < 65536; at += sizeof(buffer))
            {
                uint64_t read = 0;
                if (!reader->Read(node.offset + at, sizeof(buffer), buffer, &read))
                    break;
                if (read > sizeof(buffer))
                    __builtin_trap();
            }
        }
        reader->ReleaseFile();
    }
    reader->Release();
    return 0;
}
