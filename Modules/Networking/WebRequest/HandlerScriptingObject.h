#pragma once
// Binding a download or upload handler to its managed object: the old one is let go (the handler told first),
// the new one held strongly (the handler told after).
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

template<class Handler>
void BindHandlerScriptingObject(Handler& handler, ScriptingObjectPtr managed)
{
    ScriptingObjectHandle& held = handler.GetScriptingObject();
    if (!held.IsNone())
    {
        handler.OnScriptingObjectDetach(ScriptingObjectHandleGetObject(held));
        ScriptingObjectHandleRelease(held);
    }
    if (managed)
    {
        ScriptingObjectHandleAcquireStrong(held, managed);
        handler.OnScriptingObjectAttach(managed);
    }
}
