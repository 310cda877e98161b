/*
 * Turns a dotted field path into a kind code and one byte offset from the start of the root
 * object, then stores floats through that result. Resolving walks the path once and needs a live
 * object only for its class; writing does no lookup, so a location can serve repeated writes to
 * objects of that same class.
 */
#include "Runtime/ScriptingBridge/ManagedFieldPath.h"

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace
{
// Managed objects start with a 16-byte header; value-type field offsets count it too.
constexpr int32_t kObjectHeaderSize = 16;
} // namespace

bool ManagedFieldPathResolve(const char* path, ScriptingObjectPtr object, ManagedFieldLocation& location)
{
    if (path == nullptr || object == nullptr)
        return false;
    const CoreModuleScriptingClasses& core = GetCoreModuleScriptingClasses();
    std::string rest = path;
    ScriptingClassPtr klass = ScriptingObjectGetClass(object);
    int32_t offset = 0;
    bool nested = false;
    for (;;)
    {
        const size_t dot = rest.find('.');
        const std::string name = rest.substr(0, dot);
        ScriptingFieldPtr found = nullptr;
        // The most derived class is searched first, so its field hides a base field of the same
        // name.
        for (ScriptingClassPtr c = klass; c && !found; c = ScriptingClassGetParent(c))
        {
            if (c != nullptr && (c == core.playableBehaviour || c == core.scriptableObject))
                break;
            std::vector<ScriptingFieldPtr> fields;
            ScriptingClassGetFields(c, fields);
            for (ScriptingFieldPtr f : fields)
                if (!f->IsStatic() && name == ScriptingFieldGetName(f))
                {
                    found = f;
                    break;
                }
        }
        if (found == nullptr)
            return false;
        // Fields inside a value type count from its boxed start, which has the object header before it.
        offset += ScriptingFieldGetOffset(found) - (nested ? kObjectHeaderSize : 0);
        ScriptingClassPtr type = ScriptingFieldGetType(found);
        if (dot == std::string::npos)
        {
            // The location is filled even when the final field's kind makes the result false; a
            // part that isn't found leaves it untouched.
            location.typeCode = ScriptingTypeGetKind(type);
            location.offset = offset;
            location.reserved = 0;
            return location.typeCode == 2 || location.typeCode == 12 || location.typeCode == 13;
        }
        rest = rest.substr(dot + 1);
        klass = type;
        nested = true;
    }
}

// The base must be the object's start, header included, because the first part's offset is kept
// whole. Other kind codes write nothing.
void ManagedFieldWrite(const ManagedFieldLocation& location, void* base, float value)
{
    uint8_t* field = static_cast<uint8_t*>(base) + location.offset;
    switch (location.typeCode)
    {
    case 12: std::memcpy(field, &value, 4); break;
    case 13:
    {
        const double wide = value;
        std::memcpy(field, &wide, 8);
        break;
    }
    // Both bounds are strict: 0.001f and NaN store 0, while -0.5 stores 1.
    case 2: *field = (value > 0.001f || value < -0.001f) ? 1 : 0; break;
    default: break;
    }
}
