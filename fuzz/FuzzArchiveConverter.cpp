// An archive arriving from outside in pieces of any size, converted the way a downloaded bundle is: the
// first byte picks the piece size, the second the compression asked for (raw or LZ4) and the chunk size.
#include <cstdint>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Serialization/Archive/ArchiveStorageConverter.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Serialization/Files/FileUtilities.h"

namespace
{
struct Listener : IArchiveStorageConverterListener
{
    uint32_t type = 2;
    uint32_t chunk = 0x20000;
    bool OnHeaderReady(ArchiveStorageConverter& c, ArchiveStorageReader&) override { return c.BeginConversion("mem:/fuzz-converted", type, chunk); }
    bool OnDirectoryReady(ArchiveStorageConverter&, ArchiveStorageReader&) override { return true; }
};
} // namespace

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
    if (size < 2)
        return 0;
    const size_t piece = (size_t(data[0]) + 1) * 97;
    Listener listener;
    listener.type = (data[1] & 1) ? 2 : 0;
    listener.chunk = 4096u << (data[1] >> 1 & 3);
    data += 2;
    size -= 2;
    {
        // A small bound keeps every input's memory small; what needs more is refused.
        ArchiveStorageConverter converter(&listener, false, 8u << 20);
        bool failed = false;
        for (size_t at = 0; at < size && !failed; at += piece)
            failed = converter.Feed(data + at, size - at < piece ? size - at : piece) == -1;
        uint32_t crc = 0;
        if (!failed && converter.Finish(&crc) && crc != 0)
            __builtin_trap();
        if (converter.GetProgress() > 1.0f)
            __builtin_trap();
    }
    DeleteIfExists(CoreString("mem:/fuzz-converted"), false);
    return 0;
}
