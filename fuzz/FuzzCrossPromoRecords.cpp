// The cross-promotion server's configuration and a cached creative record, read through the engine's JSON
// utility as the kit reads them: whatever the text, it is refused with a managed exception or every creative
// the kit keeps has a video path confined to the cache folder, a valid cache key and web URLs, and its
// record reads back to the same record. The path check alone never passes an absolute path, a backslash
// or a parent reference. The runtime starts once over a metadata file written for this program.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "Game/MerrowKit/CrossPromoRecords.h"
#include "Game/MerrowKit/KitCrossPromo.h"
#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Managed/Engine/Core/EngineServices.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/ScriptingBridge/JsonSerializationModule.h"
#include "Runtime/ScriptingBridge/MonoManager.h"

namespace
{
using namespace MerrowKit::CrossPromoData;
using MerrowKit::CrossPromoCreative;
using OrvixEngine::JsonUtility;

bool Quiet(int32_t, const char*, va_list) { return false; }

std::string Utf8(mr::Ref<System::String> s) { return s ? s->ToUtf8() : std::string(); }

void CheckCreative(mr::Ref<CrossPromoCreative> c)
{
    const std::string video = Utf8(c->Video);
    if (!c->Problem().empty() || !IsSafeCachePath(video) || !IsValidCacheKey(CacheKeyOf(video)) || !IsWebUrl(Utf8(c->VideoUrl)))
        __builtin_trap();
    const std::string click = Utf8(c->ClickUrl), impression = Utf8(c->ImpressionUrl);
    if ((!click.empty() && !IsWebUrl(click)) || (!impression.empty() && !IsWebUrl(impression)))
        __builtin_trap();
    mr::Ref<System::String> record = JsonUtility::ToJson(c);
    mr::Ref<CrossPromoCreative> again = JsonUtility::FromJsonOf<CrossPromoCreative>(record);
    if (!again || Utf8(JsonUtility::ToJson(again)) != Utf8(record))
        __builtin_trap();
}

// The object model, a started runtime and a scripting manager naming the core module and the kit's
// assembly, as the player has them.
bool Start()
{
    SetMainThreadId();
    EnsureMemoryManagerInitialized();
    ExecuteRuntimeInitializations();
    RegisterAllClasses();
    InitializeRuntimeTypes(*GetTypeRegistry());
    InitializeGameManagerTypes();
    CallClassInitializers(*GetTypeRegistry());
    CallClassPostInitializers(*GetTypeRegistry());
    SetConsoleHook(&Quiet);

    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("orvix-fuzz-crosspromo-" + std::to_string(getpid()));
    fs::create_directories(dir / "Managed");
    std::string error;
    if (!mr::WriteMetadataFile((dir / "global-metadata.dat").c_str(), error))
        return false;
    if (FILE* facade = fopen((dir / "Managed" / "OrvixEngine.dll").c_str(), "wb"))
        fclose(facade);
    const std::string managed = (dir / "Managed").string();
    const bool started = MonoManagerInitializeRuntime(managed.c_str(), managed.c_str(), 0, nullptr);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    if (!started)
        return false;
    JsonSerializationModuleStart();
    MonoManager* manager = ObjectProduce<MonoManager>();
    for (const char* name : {"OrvixEngine.dll", "OrvixEngine.CoreModule.dll", "Game.dll"})
        manager->m_AssemblyNames.push_back(CoreString(name));
    manager->AwakeFromLoad(kDidLoadFromDisk);
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = Start();
    if (!started)
        abort();
    mr::EnsureThreadAttached();
    const std::string text(reinterpret_cast<const char*>(data), size);
    mr::Ref<System::String> managed = System::String::FromUtf8(text.data(), text.size());
    try
    {
        mr::Ref<MerrowKit::CrossPromoConfiguration> configuration = MerrowKit::CrossPromoConfiguration::Parse(managed);
        if (!configuration)
            __builtin_trap();
        for (int32_t i = 0; i < configuration->Creatives->get_Count(); ++i)
            CheckCreative(configuration->Creatives->get_Item(i));
    }
    catch (const mr::ManagedException&)
    {
    }
    try
    {
        mr::Ref<CrossPromoCreative> record = JsonUtility::FromJsonOf<CrossPromoCreative>(managed);
        if (record && record->Problem().empty())
            CheckCreative(record);
    }
    catch (const mr::ManagedException&)
    {
    }
    if (IsSafeCachePath(text))
    {
        if (text.front() == '/' || text.find('\\') != std::string::npos)
            __builtin_trap();
        for (size_t start = 0, end; start <= text.size(); start = end + 1)
        {
            end = text.find('/', start);
            if (end == std::string::npos)
                end = text.size();
            const std::string part = text.substr(start, end - start);
            if (part.empty() || part == "." || part == "..")
                __builtin_trap();
        }
    }
    return 0;
}
