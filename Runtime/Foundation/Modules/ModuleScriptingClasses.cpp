/*
 * Looks up the managed classes and methods that native modules need and caches them in one
 * zero-filled record per module. The first Get call for a module allocates its record, fills it by
 * name through the installed lookup operations and registers a build/free pair; later calls return
 * the same record. At each set-up of managed code the build function drops the old record and
 * looks every handle up again. The lookup operations must be installed before a Get call can build
 * anything; until then it returns an all-null table.
 */
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"

#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

namespace
{
const ScriptingLookupOps* s_Ops = nullptr;

// Logs a missing class here, since the class lookup itself gives no message; FindMethodIn instead
// leaves reporting to the operation it picks.
ScriptingClassPtr FindClass(const char* assembly, const char* nameSpace, const char* name, bool reportMissing)
{
    ScriptingClassPtr found = s_Ops && s_Ops->findClass ? s_Ops->findClass(assembly, nameSpace, name) : nullptr;
    if (!found && reportMissing)
        ErrorStringFormat("Unable to find type [%s]%s.%s", assembly, nameSpace, name);
    return found;
}

template<class T>
T* AllocateRecord()
{
    void* memory = AllocateWithLabel(sizeof(T), 16, kMemScriptManager, kAllocateOptionNone, __FILE__, __LINE__);
    if (memory)
        memset(memory, 0, sizeof(T));
    return static_cast<T*>(memory);
}

const char kCore[] = "OrvixEngine.CoreModule.dll";
const char kTilemap[] = "OrvixEngine.TilemapModule.dll";
const char kTextRendering[] = "OrvixEngine.TextRenderingModule.dll";
const char kUI[] = "OrvixEngine.UIModule.dll";
const char kIMGUI[] = "OrvixEngine.IMGUIModule.dll";
const char kWebRequest[] = "OrvixEngine.OrvixWebRequestModule.dll";
const char kConnect[] = "OrvixEngine.OrvixConnectModule.dll";
const char kAudio[] = "OrvixEngine.AudioModule.dll";
const char kPhysics[] = "OrvixEngine.PhysicsModule.dll";
const char kAnimation[] = "OrvixEngine.AnimationModule.dll";
constexpr bool kLogged = true;
constexpr bool kSilent = false;

// The flag picks between two operations: findMethod reports a miss itself, findMethodSilent does
// not. An operation left null in the table gives a null handle.
ScriptingMethodPtr FindMethodIn(const char* assembly, const char* nameSpace, const char* className, const char* method, bool reportMissing)
{
    if (!s_Ops)
        return nullptr;
    if (reportMissing)
        return s_Ops->findMethod ? s_Ops->findMethod(assembly, nameSpace, className, method) : nullptr;
    return s_Ops->findMethodSilent ? s_Ops->findMethodSilent(assembly, nameSpace, className, method) : nullptr;
}

// One record per table: made zero-filled on first use, its builder and free function registered once so that
// setting scripting up again finds the handles in the assemblies then loaded.
template<class T>
struct TableSlot
{
    T* record;
    bool pairRegistered;
};

// The returned reference points into the slot's record, so it is valid only until that module's
// free function runs; call Get again rather than keep it across a tear-down.
template<class T>
const T& GetTable(TableSlot<T>& slot, void (*fill)(T&), void (*build)(), void (*freeFunction)())
{
    static const T kNone = {};
    if (slot.record)
        return *slot.record;
    // Without the scripting layer there is nothing to look up: no record is kept, so the first use once it
    // is there builds one and registers the pair that rebuilds it at each set-up.
    if (!s_Ops)
        return kNone;
    // When allocation fails the slot stays empty, so the next call tries again.
    T* r = AllocateRecord<T>();
    if (!r)
        return kNone;
    slot.record = r;
    fill(*r);
    if (!slot.pairRegistered && s_Ops && s_Ops->registerCallbackPair)
    {
        // FreeTable leaves this flag set, so a rebuild fills a new record without registering the
        // pair a second time.
        slot.pairRegistered = true;
        s_Ops->registerCallbackPair(build, freeFunction);
    }
    return *r;
}

template<class T>
void FreeTable(TableSlot<T>& slot)
{
    if (!slot.record)
        return;
    FreeWithLabel(slot.record, kMemScriptManager);
    slot.record = nullptr;
}

// The mode is pasted onto k: Silent becomes kSilent, which is passed as reportMissing = false.
#define ORVIX_TABLE_FIND_CLASS(field, assembly, nameSpace, name, mode) r.field = FindClass(assembly, nameSpace, name, k##mode);
#define ORVIX_TABLE_FIND_METHOD(field, assembly, nameSpace, className, method, mode) \
    r.field = FindMethodIn(assembly, nameSpace, className, method, k##mode);
// For Audio this makes s_AudioSlot, FillAudio and BuildAudioModuleScriptingClasses. The build
// function frees first because Get returns an existing record unchanged, which would keep the old
// handles.
#define ORVIX_DEFINE_MODULE_TABLE(Module, LIST) \
    TableSlot<Module##ModuleScriptingClasses> s_##Module##Slot = {}; \
    void Fill##Module(Module##ModuleScriptingClasses& r) { LIST(ORVIX_TABLE_FIND_CLASS, ORVIX_TABLE_FIND_METHOD) } \
    void Build##Module##ModuleScriptingClasses() \
    { \
        Free##Module##ModuleScriptingClasses(); \
        Get##Module##ModuleScriptingClasses(); \
    }

ORVIX_DEFINE_MODULE_TABLE(Core, ORVIX_CORE_MODULE_SCRIPTING_CLASSES)
ORVIX_DEFINE_MODULE_TABLE(TextRendering, ORVIX_TEXT_RENDERING_MODULE_SCRIPTING_CLASSES)
ORVIX_DEFINE_MODULE_TABLE(UI, ORVIX_UI_MODULE_SCRIPTING_CLASSES)
ORVIX_DEFINE_MODULE_TABLE(IMGUI, ORVIX_IMGUI_MODULE_SCRIPTING_CLASSES)
ORVIX_DEFINE_MODULE_TABLE(WebRequest, ORVIX_WEB_REQUEST_MODULE_SCRIPTING_CLASSES)
ORVIX_DEFINE_MODULE_TABLE(Connect, ORVIX_CONNECT_MODULE_SCRIPTING_CLASSES)
ORVIX_DEFINE_MODULE_TABLE(Audio, ORVIX_AUDIO_MODULE_SCRIPTING_CLASSES)
ORVIX_DEFINE_MODULE_TABLE(Physics, ORVIX_PHYSICS_MODULE_SCRIPTING_CLASSES)
ORVIX_DEFINE_MODULE_TABLE(Animation, ORVIX_ANIMATION_MODULE_SCRIPTING_CLASSES)

} // namespace

// Keeps the pointer, not a copy, so the table must outlive its use here. Records already built
// keep their handles when the operations change.
void SetScriptingLookupOps(const ScriptingLookupOps* ops) { s_Ops = ops; }

#define ORVIX_DEFINE_MODULE_TABLE_ACCESS(Module) \
    const Module##ModuleScriptingClasses& Get##Module##ModuleScriptingClasses() \
    { \
        return GetTable(s_##Module##Slot, &Fill##Module, &Build##Module##ModuleScriptingClasses, &Free##Module##ModuleScriptingClasses); \
    } \
    void Free##Module##ModuleScriptingClasses() { FreeTable(s_##Module##Slot); }

ORVIX_DEFINE_MODULE_TABLE_ACCESS(Core)
ORVIX_DEFINE_MODULE_TABLE_ACCESS(TextRendering)
ORVIX_DEFINE_MODULE_TABLE_ACCESS(UI)
ORVIX_DEFINE_MODULE_TABLE_ACCESS(IMGUI)
ORVIX_DEFINE_MODULE_TABLE_ACCESS(WebRequest)
ORVIX_DEFINE_MODULE_TABLE_ACCESS(Connect)
ORVIX_DEFINE_MODULE_TABLE_ACCESS(Audio)
ORVIX_DEFINE_MODULE_TABLE_ACCESS(Physics)
ORVIX_DEFINE_MODULE_TABLE_ACCESS(Animation)
