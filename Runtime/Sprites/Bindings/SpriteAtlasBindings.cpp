// The managed end of late-bound sprite atlases: the engine's requests for missing atlas tags go to
// OrvixEngine.U2D.SpriteAtlasManager.RequestAtlas, and its Register call hands atlases back.
#include "Host/ManagedRuntime/InternalCalls.h"
#include "Host/ManagedRuntime/Runtime.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"
#include "Runtime/ScriptingBridge/ManagedExceptionReport.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Sprites/SpriteAtlasManager.h"

namespace
{
bool RequestAtlasFromScripts(const char* tag, const char* exceptionReport, bool& raised)
{
    if (!mr::IsInitialized() || GetMonoManagerPtr() == nullptr)
        return false;
    // From the core module's table, rebuilt when managed code is set up again.
    ScriptingMethodPtr requestAtlas = GetCoreModuleScriptingClasses().spriteAtlasManagerRequestAtlas;
    if (requestAtlas == nullptr)
        return false;
    ScriptCall call;
    ScriptCallInitWithMethod(call, requestAtlas);
    // Reported below, led by the atlas manager's own text.
    call.logExceptions = 0;
    ScriptCallAddCString(call, tag);
    ScriptingExceptionPtr exception = nullptr;
    const bool listened = ScriptCallInvokeBool(call, &exception);
    if (exception)
    {
        raised = true;
        ReportManagedException(exception, 0, exceptionReport, true);
        return false;
    }
    return listened;
}

void SpriteAtlasManager_Register(ScriptingObjectPtr atlas)
{
    if (SpriteAtlasManager* manager = GetSpriteAtlasManager())
        manager->Register(atlas ? ScriptingObjectInstanceID(atlas) : 0);
}

void RegisterSpriteAtlasBindings()
{
    static const InternalCallEntry kCalls[] = {
        ORVIX_ICALL("OrvixEngine.U2D.SpriteAtlasManager::Register", SpriteAtlasManager_Register),
    };
    RegisterInternalCallTable(kCalls);
    SetSpriteAtlasRequestFunction(&RequestAtlasFromScripts);
}
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterSpriteAtlasBindings)
} // namespace
