#pragma once
// Dotted field paths of a managed object: the field each part names (in the class and its bases up to the
// engine's playable behaviour and scriptable object bases), and the store of an animated number into it.
#include <cstdint>

#include "Runtime/ScriptingBridge/ScriptingTypes.h"

struct ManagedFieldLocation
{
    int32_t typeCode = 0;
    int32_t offset = 0;
    int32_t reserved = 0;
};
// True for a path ending in a boolean, float or double field.
bool ManagedFieldPathResolve(const char* path, ScriptingObjectPtr object, ManagedFieldLocation& location);
// Writes an animated value into the field at base + offset.
void ManagedFieldWrite(const ManagedFieldLocation& location, void* base, float value);
