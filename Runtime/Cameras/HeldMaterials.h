#pragma once
// Hidden materials the engine makes once and reuses. They are held by instance id, not by pointer: one
// destroyed while held (every object destroyed at once, or a script destroying it) is made again on its
// next use instead of being used after it is gone.
#include <cstdint>

#include "Runtime/Cameras/GraphicsSettings.h"

class Material;

// The material of a held id, or null once that object is gone.
Material* HeldMaterial(int32_t id);

// GetBuiltinShaderMaterial through a held id.
Material* HeldBuiltinShaderMaterial(const BuiltinShaderSettings GraphicsSettings::*setting, int32_t& held, int32_t minPasses = 1);

// A hidden material on the shader of that name; null while no such shader is loaded.
Material* HeldMaterialOfShader(int32_t& held, const char* shaderName);
