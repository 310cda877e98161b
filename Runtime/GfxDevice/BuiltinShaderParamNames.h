#pragma once
// The names of the values the device itself provides to shaders (transforms, lights, fog, time, default
// textures), each with its index in the device's built-in tables, and the per-draw matrices of program
// parameters. Built on first use; read-only (and lock-free) until the runtime's static clean-up frees them.
#include <cstdint>

bool FindBuiltinPerDrawMatrix(const char* name, int32_t* index);
bool FindBuiltinVector(const char* name, int32_t* index);
bool FindBuiltinMatrix(const char* name, int32_t* index);
bool FindBuiltinTexture(const char* name, int32_t* index);
// "<noninit>" outside the tables.
const char* GetBuiltinVectorName(int32_t index);
const char* GetBuiltinMatrixName(int32_t index);
const char* GetBuiltinTextureName(int32_t index);
const char* GetBuiltinPerDrawMatrixName(int32_t index);
// 1 unless the index starts an array entry.
uint16_t GetBuiltinVectorArraySize(int32_t index);
uint16_t GetBuiltinMatrixArraySize(int32_t index);

// Builds the tables now rather than at the first lookup (a second call does nothing).
void InitializeBuiltinShaderParamNames();
// Frees them; a later lookup builds them again.
void CleanupBuiltinShaderParamNames();
