#pragma once
// The animation module's managed classes decide which scripts are behaviours and which methods qualify; the
// shared managed manager of a test process loads them once.

#include <algorithm>

#include "Managed/Engine/Animation/Animation.h"
#include "Runtime/ScriptingBridge/MonoManager.h"

inline void EnsureAnimationAssemblyLoaded(MonoManager& manager)
{
    if (std::count(manager.m_AssemblyNames.begin(), manager.m_AssemblyNames.end(), CoreString(OrvixEngine::kAnimationModule)))
        return;
    manager.m_AssemblyNames.push_back(CoreString(OrvixEngine::kAnimationModule));
    MonoManagerLoadAssemblies(manager);
    MonoManagerBuildClassMaps(manager);
}
