// Stored records of the LoadProbe script component from outside, read with the managed runtime up: the
// component's own fields, its script reference, then the script's managed fields (numbers, text, a list,
// a vector, a nested class, an engine reference) through the field command lists. The first byte picks
// the road: bit 0 clear, the stream reader (then checked, woken up and written again); set, the converting
// reader over the component's own layout, with the bytes swapped when bit 7 is set. Reading must stay
// inside the record, allocate no more than it holds, raise nothing past the bridge and leave a component
// that destroys cleanly.
//
// References are stored as instance IDs (the in-memory form), and the harness's script asset has a fixed
// one, so a stored script reference can name it.
//
// Seeds: ORVIX_CUT_SEEDS=<dir> <fuzzer> writes the record of a probe holding the values "level0" stores,
// once per road, and exits.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "Game/Diagnostics/LoadProbe.h"
#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Loading/ObjectTransfer.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/MonoScript.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"
#include "Runtime/Serialization/Transfer/BinaryStreamWriter.h"
#include "Runtime/Serialization/Transfer/CachedReader.h"
#include "Runtime/Serialization/Transfer/CachedWriter.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/TypeTree.h"

namespace
{
bool Quiet(int32_t, const char*, va_list) { return false; }

// Far above the instance IDs the start-up hands out.
const int32_t kScriptInstanceID = 1 << 24;
TypeTree* s_ProbeTree = nullptr;

MonoBehaviour* NewProbe()
{
    MonoBehaviour* probe = ObjectProduce<MonoBehaviour>();
    MonoBehaviourSetScriptClass(*probe, Diagnostics::LoadProbe::StaticClass());
    return probe;
}

// The object model, a started runtime, a scripting manager naming the core module and the game's
// assembly, and the probe's script asset.
bool Start()
{
    SetMainThreadId();
    EnsureMemoryManagerInitialized();
    ExecuteRuntimeInitializations();
    RegisterAllClasses();
    InitializeRuntimeTypes(*GetTypeRegistry());
    InitializeGameManagerTypes();
    MessageHandlerInitialize(GetMessageHandler(), GetTypeRegistry(), TypeOf(Object));
    CallClassInitializers(*GetTypeRegistry());
    CallClassPostInitializers(*GetTypeRegistry());
    MessageHandlerResolve(GetMessageHandler());
    SetConsoleHook(&Quiet);

    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("orvix-fuzz-script-" + std::to_string(getpid()));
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
    MonoManager* manager = ObjectProduce<MonoManager>();
    for (const char* name : {"OrvixEngine.dll", "OrvixEngine.CoreModule.dll", "Game.dll"})
        manager->m_AssemblyNames.push_back(CoreString(name));
    manager->AwakeFromLoad(kDidLoadFromDisk);

    MonoScript* script = static_cast<MonoScript*>(
        ObjectProduce(TypeOf(MonoScript), TypeOf(MonoScript), kScriptInstanceID, kMemBaseObject, kCreateObjectDefault));
    if (script == nullptr)
        return false;
    script->Reset();
    MonoScriptInit(*script, "", "LoadProbe", "Diagnostics", "Game.dll", false);
    script->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);

    MonoBehaviour* probe = NewProbe();
    if (probe->GetScriptInstanceID() != kScriptInstanceID)
        return false;
    s_ProbeTree = new TypeTree(kMemDefault);
    BuildObjectTypeTree(*probe, *s_ProbeTree, 0);
    DestroyObjectAndFree(probe);
    return true;
}

void Write(MonoBehaviour& probe, dynamic_array<uint8_t>& bytes)
{
    MemoryCacheWriter cache(bytes);
    BinaryStreamWriter writer(0);
    writer.SetCachedWriter(cache);
    TransferObjectWrite(probe, writer);
    writer.CompleteWriting();
}

void CutSeeds(const char* outDir)
{
    MonoBehaviour* probe = NewProbe();
    auto* fields = static_cast<Diagnostics::LoadProbe*>(probe->GetInstance());
    fields->m_Rings = 7;
    fields->m_Label = mr::Str("tower");
    fields->m_Speed = 1.5f;
    fields->m_Gaps = mr::New<System::Collections::Generic::List<int32_t>>();
    for (int32_t gap : {2, 5, 9})
        fields->m_Gaps->Add(gap);
    fields->m_Offset = OrvixEngine::Vector3{0, 1.5f, -2};
    fields->m_Ring = mr::New<Diagnostics::RingSpec>();
    fields->m_Ring->index = 2;
    fields->m_Ring->gap = 0.25f;
    dynamic_array<uint8_t> bytes(kMemDefault);
    Write(*probe, bytes);
    DestroyObjectAndFree(probe);
    for (uint8_t road : {0, 1})
    {
        const std::string path = std::string(outDir) + (road ? "/level0_probe_converted" : "/level0_probe_streamed");
        if (FILE* out = fopen(path.c_str(), "wb"))
        {
            fwrite(&road, 1, 1, out);
            fwrite(bytes.data(), 1, bytes.size(), out);
            fclose(out);
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = Start();
    if (!started)
        abort();
    mr::EnsureThreadAttached();
    if (const char* outDir = getenv("ORVIX_CUT_SEEDS"))
    {
        CutSeeds(outDir);
        exit(0);
    }
    if (size < 1)
        return 0;
    const bool converting = (data[0] & 1) != 0;
    const bool swapped = (data[0] & 0x80) != 0;
    MemoryCacheReader cache(data + 1, size - 1);
    MonoBehaviour* probe = NewProbe();
    if (!converting)
    {
        BinaryStreamReader reader(0, probe->GetMemoryLabel());
        reader.SetCachedReader(cache, 0, size - 1);
        TransferObjectRead(*probe, reader);
        reader.EndReading();
        probe->CheckConsistency();
        probe->AwakeFromLoad(kDidLoadFromDisk);
        // What was read writes again.
        dynamic_array<uint8_t> bytes(kMemDefault);
        Write(*probe, bytes);
    }
    else
    {
        ConvertingReader reader(swapped ? TransferInstructionFlags(kSwapEndianess) : TransferInstructionFlags(0), probe->GetMemoryLabel());
        reader.SetCachedReader(cache, 0, size - 1);
        reader.SetOldBaseType(s_ProbeTree->Root());
        TransferObjectConvertingRead(*probe, reader);
        reader.EndReading();
    }
    DestroyObjectAndFree(probe);
    return 0;
}
