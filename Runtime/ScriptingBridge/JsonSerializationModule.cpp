/*
 * Connects the JSON transfer kinds to scripting set-up. Starting the module registers two
 * callbacks: one builds the JSON read and write tables when scripting has loaded, the other adds a
 * JSON read list and a JSON write list to a class's command lists. Stopping removes both, and a
 * started flag keeps the two steps paired.
 */
#include "Runtime/ScriptingBridge/JsonSerializationModule.h"

#include "Runtime/Loading/GlobalCallbacks.h"
#include "Runtime/ScriptingBridge/ManagedFieldCommands.h"
#include "Runtime/ScriptingBridge/MonoManager.h"

namespace
{
bool s_Started = false;

// A class's read list, then its write list, beside the lists every class gets.
void BuildClassJsonCommandLists(ScriptingClassPtr klass, FieldCommandListSet& set, uint8_t& depthWarning)
{
    BuildFieldCommandListForKey(MakeFieldCommandListKey(kTransferKindJsonRead, false), klass, set, depthWarning);
    BuildFieldCommandListForKey(MakeFieldCommandListKey(kTransferKindJsonWrite, false), klass, set, depthWarning);
}

void NoJsonModuleWork() {}
} // namespace

void BuildJsonFieldCommandTables()
{
    JsonTransferReaderBuildReadTable();
    JsonTransferWriterBuildWriteTable();
}

void JsonSerializationModuleStart()
{
    // A tool or test may already have started the module; without this test each callback would be
    // registered a second time.
    if (s_Started)
        return;
    s_Started = true;
    RegisterDidLoadScriptingCallback(&BuildJsonFieldCommandTables);
    RegisterFieldCommandListBuilder(&BuildClassJsonCommandLists);
}

void JsonSerializationModuleStop()
{
    if (!s_Started)
        return;
    s_Started = false;
    UnregisterDidLoadScriptingCallback(&BuildJsonFieldCommandTables);
    UnregisterFieldCommandListBuilder(&BuildClassJsonCommandLists);
}

void JsonTransferReaderRegisterModule(GlobalCallbacks& callbacks)
{
    callbacks.perModuleHook.Register(&NoJsonModuleWork);
    callbacks.initialize.Register(&JsonSerializationModuleStart);
    callbacks.cleanup.Register(&JsonSerializationModuleStop);
}
