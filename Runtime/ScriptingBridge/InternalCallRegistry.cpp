/*
 * Collects registrar functions in a linked list while static objects are constructed, then runs
 * them all once at managed-runtime start-up.
 */
#include "Runtime/ScriptingBridge/InternalCallRegistry.h"

#include <vector>

#include "Host/ManagedRuntime/InternalCalls.h"
#include "Runtime/Foundation/Logging/LogAssert.h"

namespace
{
// Constant-initialized, so it is already null when the first registrar's constructor runs.
InternalCallRegistrar* s_Registrars = nullptr;
bool s_Registered = false;
} // namespace

InternalCallRegistrar::InternalCallRegistrar(void (*function)()) : registrar(function), next(s_Registrars) { s_Registrars = this; }

void ScriptingRegisterInternalCall(const char* name, const void* function)
{
    if (!mr::RegisterInternalCall(name, function))
        ErrorStringFormat("The internal call %s could not be registered: the managed runtime has started.", name);
}

void RegisterAllInternalCalls()
{
    if (s_Registered)
        return;
    s_Registered = true;
    std::vector<InternalCallRegistrar*> order;
    for (InternalCallRegistrar* r = s_Registrars; r; r = r->next)
        order.push_back(r);
    // Each constructor puts itself at the head, so A, B, C are linked as C, B, A; walking
    // backwards restores construction order.
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        (*it)->registrar();
}
