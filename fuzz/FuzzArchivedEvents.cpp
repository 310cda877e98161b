// An archived block's event file as the disk holds it after a crash or tampering, restored through the
// dispatcher's small buffer: no event comes back holding a line end, and none is longer than the bound.
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Modules/Networking/CloudWebService/EventBlocks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Serialization/Files/FileSystem.h"

namespace
{
bool Quiet(int32_t, const char*, va_list) { return true; }

std::string Folder()
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/orvix-fuzz-archive-XXXXXX";
        const char* made = mkdtemp(pattern);
        std::string block = std::string(made ? made : "/tmp") + "/1.2a9a86b7";
        mkdir(block.c_str(), 0700);
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SetConsoleHook(&Quiet);
    if (GetFileSystem() == nullptr)
        CreateFileSystem();
    const std::string folder = Folder();
    FILE* f = fopen((folder + "/1.2a9a86b7/e").c_str(), "wb");
    if (f == nullptr)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    using namespace OrvixEngine::CloudWebService;
    EventBlock block;
    block.archivePath = folder.c_str();
    char buffer[64];
    Archive::RestoreBlock(block, CoreString("1.2a9a86b7"), buffer, sizeof(buffer));
    for (const CloudEventRecord* record : block.events)
        if (record->text.find('\n') != CoreString::npos || record->text.size() > Archive::kMaxEventLineLength)
            __builtin_trap();
    return 0;
}
