// JSON text from outside read into a new managed object through the JSON utility's FromJson: a class with
// a field of every kind the reader fills (numbers, flags, text, value types, a layer mask, lists and
// arrays, a nested class and its array, curves, gradients, rect offsets, a reference). A managed exception
// is an answer; a crash, a read past the text or an allocation sized by a count the text does not hold is
// not. The runtime starts once over a metadata file written for this program.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Managed/Engine/Core/AnimationCurve.h"
#include "Managed/Engine/Core/EngineServices.h"
#include "Managed/Engine/Core/Gradient.h"
#include "Managed/Engine/Core/RectTransform.h"
#include "Managed/Engine/Core/ValueTypes.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/ScriptingBridge/JsonSerializationModule.h"
#include "Runtime/ScriptingBridge/MonoManager.h"

namespace FuzzScripts
{
using mr::Ref;
using System::String;

class Part : public System::Object
{
    MR_CLASS(Part, System::Object)
    int32_t index;
    float gap;
    Ref<String> label;
};

class Target : public System::Object
{
    MR_CLASS(Target, System::Object)
    int32_t count;
    bool flag;
    uint16_t letter;
    int64_t big;
    double precise;
    Ref<String> name;
    OrvixEngine::Vector3 offset;
    OrvixEngine::Color32 tint;
    OrvixEngine::LayerMask mask;
    OrvixEngine::Matrix4x4 matrix;
    Ref<System::Collections::Generic::List<int32_t>> gaps;
    Ref<System::Array<Ref<String>>> words;
    Ref<Part> part;
    Ref<System::Array<Part>> parts;
    Ref<OrvixEngine::AnimationCurve> curve;
    Ref<OrvixEngine::Gradient> gradient;
    Ref<OrvixEngine::RectOffset> margin;
    Ref<System::Array<OrvixEngine::RectOffset>> margins;
    Ref<OrvixEngine::Object> reference;
};

MR_DESCRIBE(Part, "FuzzScripts.dll", "FuzzScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(index);
    MR_FIELD(gap);
    MR_FIELD(label);
    MR_CTOR();
}
MR_DESCRIBE(Target, "FuzzScripts.dll", "FuzzScripts")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(count);
    MR_FIELD(flag);
    MR_FIELD(letter);
    MR_FIELD(big);
    MR_FIELD(precise);
    MR_FIELD(name);
    MR_FIELD(offset);
    MR_FIELD(tint);
    MR_FIELD(mask);
    MR_FIELD(matrix);
    MR_FIELD(gaps);
    MR_FIELD(words);
    MR_FIELD(part);
    MR_FIELD(parts);
    MR_FIELD(curve);
    MR_FIELD(gradient);
    MR_FIELD(margin);
    MR_FIELD(margins);
    MR_FIELD(reference);
    MR_CTOR();
}
} // namespace FuzzScripts

namespace
{
bool Quiet(int32_t, const char*, va_list) { return false; }

// The curve, gradient and rect offset wrappers own native records that their finalizers free, after the
// run. Run here, the finalizer leaves each run with as many frees as allocations, so the fuzzer does not
// take every run for a leak and scan the heap for it.
void FinalizeNow(System::Object* object)
{
    if (object == nullptr || object->klass->finalize == nullptr)
        return;
    mr::HeapSuppressFinalizer(object);
    object->klass->finalize(object);
}

void FinalizeWrappers(FuzzScripts::Target& read)
{
    FinalizeNow(read.curve.Get());
    FinalizeNow(read.gradient.Get());
    FinalizeNow(read.margin.Get());
    if (read.margins)
        for (int32_t i = 0; i < read.margins->get_Length(); ++i)
            FinalizeNow((*read.margins)[i].Get());
}

// The object model, a started runtime and a scripting manager naming the core module and this program's
// classes, as the player has them.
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
    const fs::path dir = fs::temp_directory_path() / ("orvix-fuzz-json-" + std::to_string(getpid()));
    fs::create_directories(dir / "Managed");
    std::string error;
    if (!mr::WriteMetadataFile((dir / "global-metadata.dat").c_str(), error))
        return false;
    if (FILE* facade = fopen((dir / "Managed" / "OrvixEngine.dll").c_str(), "wb"))
        fclose(facade);
    const std::string managed = (dir / "Managed").string();
    const bool started = MonoManagerInitializeRuntime(managed.c_str(), managed.c_str(), 0, nullptr);
    // The runtime has read what it needs: nothing of the run stays behind.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    if (!started)
        return false;
    JsonSerializationModuleStart();
    MonoManager* manager = ObjectProduce<MonoManager>();
    for (const char* name : {"OrvixEngine.dll", "OrvixEngine.CoreModule.dll", "FuzzScripts.dll"})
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
    try
    {
        mr::Ref<System::Object> object = OrvixEngine::JsonUtility::FromJson(
            System::String::FromUtf8(reinterpret_cast<const char*>(data), size), FuzzScripts::Target::StaticClass()->GetTypeObject());
        // What was read writes again.
        if (object)
        {
            (void)OrvixEngine::JsonUtility::ToJson(object, true);
            FinalizeWrappers(*static_cast<FuzzScripts::Target*>(object.Get()));
        }
    }
    catch (const mr::ManagedException&)
    {
    }
    return 0;
}
