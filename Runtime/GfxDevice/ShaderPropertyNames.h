#pragma once
// Shader property names as small integers: every name gets one identifier, handed out in the order names
// are first seen, so property sheets and parameter tables compare 32-bit words instead of texts.
#include <cstdint>

// -1 until the registry resolved it.
typedef int32_t ShaderPropertyName;

enum : int32_t
{
    kShaderPropertyNameUnset = -1,
};

// Sets out to the name's identifier, registering the name when it is new. Before the registry exists (the
// static initialisers) the request is queued and out is set when the registry starts, in queue order; the
// name text must then stay valid until start-up. "<noninit>" gives -1. Any thread.
void ShaderPropertyNameInit(ShaderPropertyName& out, const char* name);
// The text of an identifier; "<noninit>" for -1 and for identifiers never handed out.
const char* ShaderPropertyNameGetName(ShaderPropertyName name);
// Registered names, "" (identifier 0) included; 0 while the registry does not exist.
int32_t GetShaderPropertyNameCount();
