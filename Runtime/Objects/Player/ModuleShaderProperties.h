#pragma once
// Shader property names that the absent tree, tree-wind and terrain modules still register: they take
// part in the numbering of all property names even though nothing in this engine draws with them.
#include "Runtime/GfxDevice/ShaderPropertyNames.h"

enum : int32_t
{
    kModuleShaderPropertyCount = 65,
};

// The module registrations, in the order their static initialisers request them (one entry per request,
// so a name asked for twice appears twice).
struct ModuleShaderProperty
{
    const char* name;
    const ShaderPropertyName* id;
};
const ModuleShaderProperty* GetModuleShaderProperties();
