#pragma once
// The scripting side of shaders: property identifiers from managed strings (the Shader and Material
// internal calls are registered by this library at start-up).
#include <cstdint>

#include "Runtime/ScriptingBridge/ScriptingApi.h"

// -1 for null; otherwise the identifier of the string's text in the shader property-name table.
int32_t ShaderPropertyIDFromManagedString(ScriptingStringPtr name);
