#pragma once
// The managed classes and methods engine modules need from native code, one record per module, looked up by
// name once and kept until managed code is torn down.
#include <cstdint>

#include "Runtime/Foundation/Modules/CoreModuleScriptingClassList.h"
#include "Runtime/Foundation/Modules/ScriptingHandles.h"

// What the scripting layer offers these caches; installed by the scripting bridge. Without it every
// entry stays null.
struct ScriptingLookupOps
{
    // Null when absent; no message.
    ScriptingClassPtr (*findClass)(const char* assembly, const char* nameSpace, const char* name);
    // Null when absent, after the layer reported it.
    ScriptingMethodPtr (*findMethod)(const char* assembly, const char* nameSpace, const char* className, const char* method);
    // Adds each function, at most once, to the set-up and the tear-down list of managed code.
    void (*registerCallbackPair)(void (*setUp)(), void (*tearDown)());
    // Null when absent; no message. The first method of that name in the class or its bases.
    ScriptingMethodPtr (*findMethodSilent)(const char* assembly, const char* nameSpace, const char* className, const char* method);
};
void SetScriptingLookupOps(const ScriptingLookupOps* ops);

#define ORVIX_TABLE_CLASS_FIELD(field, ...) ScriptingClassPtr field;
#define ORVIX_TABLE_METHOD_FIELD(field, ...) ScriptingMethodPtr field;
#define ORVIX_DECLARE_MODULE_TABLE(Module, LIST) \
    struct Module##ModuleScriptingClasses \
    { \
        LIST(ORVIX_TABLE_CLASS_FIELD, ORVIX_TABLE_METHOD_FIELD) \
    }; \
    const Module##ModuleScriptingClasses& Get##Module##ModuleScriptingClasses(); \
    void Free##Module##ModuleScriptingClasses();

// Each: built on first call (a null handle where the lookup failed), rebuilt when managed code is set up
// again; the free function frees the record under its label and clears the pointer.
ORVIX_DECLARE_MODULE_TABLE(Core, ORVIX_CORE_MODULE_SCRIPTING_CLASSES)
ORVIX_DECLARE_MODULE_TABLE(TextRendering, ORVIX_TEXT_RENDERING_MODULE_SCRIPTING_CLASSES)
ORVIX_DECLARE_MODULE_TABLE(UI, ORVIX_UI_MODULE_SCRIPTING_CLASSES)
ORVIX_DECLARE_MODULE_TABLE(IMGUI, ORVIX_IMGUI_MODULE_SCRIPTING_CLASSES)
ORVIX_DECLARE_MODULE_TABLE(WebRequest, ORVIX_WEB_REQUEST_MODULE_SCRIPTING_CLASSES)
ORVIX_DECLARE_MODULE_TABLE(Connect, ORVIX_CONNECT_MODULE_SCRIPTING_CLASSES)
ORVIX_DECLARE_MODULE_TABLE(Audio, ORVIX_AUDIO_MODULE_SCRIPTING_CLASSES)
ORVIX_DECLARE_MODULE_TABLE(Physics, ORVIX_PHYSICS_MODULE_SCRIPTING_CLASSES)
ORVIX_DECLARE_MODULE_TABLE(Animation, ORVIX_ANIMATION_MODULE_SCRIPTING_CLASSES)

