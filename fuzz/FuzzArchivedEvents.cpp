// An archived block's event file as the disk holds it after a crash or tampering, restored through the
// dispatcher's small buffer: no event comes back holding a line end, and none is longer than the bound.
#include <cstdint>

#include "Modules/Networking/CloudWebService/EventBlocks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Serialization/Files/FileUtilities.h"

namespace
{
bool Quiet(int32_t, const char*, va_list) { return true; }

// The block's folder lives in the memory file system: no disk round trip per run.
const char* const kArchive = "mem:/fuzz-archive";
const char* const kEvents = "mem:/fuzz-archive/1.2a9a86b7/e";
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_Ready = [] {
        if (GetFileSystem() == nullptr)
            CreateFileSystem();
        FileSystemAcquireMemoryFileSystem();
        return true;
    }();
    static_cast<void>(s_Ready);
    SetConsoleHook(&Quiet);
    {
        File events;
        if (!events.Open(CoreString(kEvents), kFileOpenWrite) || (size > 0 && !events.Write(data, size)))
            return 0;
        events.Close();
    }
    using namespace OrvixEngine::CloudWebService;
    EventBlock block;
    block.archivePath = kArchive;
    char buffer[64];
    Archive::RestoreBlock(block, CoreString("1.2a9a86b7"), buffer, sizeof(buffer));
    for (const CloudEventRecord* record : block.events)
        if (record->text.find('\n') != CoreString::npos || record->text.size() > Archive::kMaxEventLineLength)
            __builtin_trap();
    return 0;
}
