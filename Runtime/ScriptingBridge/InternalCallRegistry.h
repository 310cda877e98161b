#pragma once
// Internal calls: each native function is bound to its managed name once, before the runtime starts.
// A registrar is a function making ScriptingRegisterInternalCall calls; registrars list themselves with
// ORVIX_INTERNAL_CALL_REGISTRAR and run, in the order they were linked, during managed-runtime start-up.
#include "Runtime/ScriptingBridge/ScriptingTypes.h"

void ScriptingRegisterInternalCall(const char* name, const void* function);

struct InternalCallRegistrar
{
    void (*registrar)();
    InternalCallRegistrar* next;
    explicit InternalCallRegistrar(void (*function)());
};

// Runs every registrar once.
void RegisterAllInternalCalls();

#define ORVIX_INTERNAL_CALL_REGISTRAR(function) static InternalCallRegistrar s_InternalCallRegistrar_##function{&function};
