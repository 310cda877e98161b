#pragma once
// Shader property names as small integers: every name gets one identifier the first time anybody asks for
// it, so property sheets and parameter tables compare 32-bit words instead of texts. Names of the device's
// built-in values get identifiers that say where the value lives: 0x40000000 | i a built-in vector,
// 0x80000000 | i a built-in matrix, 0xC0000000 | i a built-in texture. Other names are numbered from 0
// ("" first) in the order they are first seen. Identifiers are never stored in files.
#include <cstdint>

// -1 until the registry resolved it.
typedef int32_t ShaderPropertyName;

enum : int32_t
{
    kShaderPropertyNameUnset = -1,
};

// The text of the unset name and of names outside any table.
inline constexpr char kShaderPropertyNoName[] = "<noninit>";

// Sets out to the name's identifier, registering the name when it is new. Before the registry exists (the
// static initialisers) the request is queued and out is set when the registry starts, in queue order; the
// name text must then stay valid until start-up. "<noninit>" gives -1. Any thread.
void ShaderPropertyNameInit(ShaderPropertyName& out, const char* name);
// The text of an identifier; "<noninit>" for -1 and for identifiers never handed out.
const char* ShaderPropertyNameGetName(ShaderPropertyName name);
// Plain names registered, "" (identifier 0) included; 0 while the registry does not exist.
int32_t GetShaderPropertyNameCount();
// The inverted CRC-32 of the name's bytes, top four bits cleared (packed words keep flags there).
uint32_t ShaderPropertyNameHash(const char* name);
// Sets out to the registered name with that hash (the last in byte order when several match), else -1.
void ShaderPropertyNameFindByHash(ShaderPropertyName& out, uint32_t hash);
