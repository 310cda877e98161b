/*
 * Gives storage to one type record per entry of the class and non-object tables, then registers
 * them. The tables are expanded once for the definitions and again inside RegisterAllClasses. For
 * a class, the table's values go into a description, which the class's own completion function may
 * extend before the registry receives it.
 */
#include "Runtime/Objects/Core/ClassTypes.h"

#include "Runtime/Objects/Core/BaseObject.h"

#define ORVIX_CLASS(name, id, base, flags, ns) Type g_TypeRecord_##name = ORVIX_UNREGISTERED_TYPE_RECORD;
#include "Runtime/Objects/Core/ClassTable.def"
#undef ORVIX_CLASS

#define ORVIX_NON_OBJECT_TYPE(ident, name, id) Type g_NonObjectTypeRecord_##ident = ORVIX_UNREGISTERED_TYPE_RECORD;
#include "Runtime/Objects/Core/NonObjectTypes.def"
#undef ORVIX_NON_OBJECT_TYPE

namespace
{
// The suffix is the table's flags token, pasted on in RegisterAllClasses: AN gives 1 | 4 = 5, an
// abstract type with the attribute.
enum : uint32_t
{
    kClassFlag_0 = 0,
    kClassFlag_A = 1,
    kClassFlag_S = 2,
    kClassFlag_N = 4,
    kClassFlag_AN = kClassFlag_A | kClassFlag_N,
    kClassFlag_SN = kClassFlag_S | kClassFlag_N,
};

const bool kAttributePresent = true;
const TypeAttribute kNoReferenceScanAttributes[1] = {{&g_NoReferenceScanAttributeType, &kAttributePresent}};

void RegisterFromTable(TypeRegistry& registry, Type* record, void (*complete)(TypeRegistrationDesc&), const char* name,
    int32_t classID, const Type* base, uint32_t flags, const char* nameSpace)
{
    TypeRegistrationDesc desc = {};
    desc.init = Type ORVIX_UNREGISTERED_TYPE_RECORD;
    desc.init.base = base;
    desc.init.name = name;
    desc.init.nameSpace = nameSpace;
    desc.init.classID = classID;
    desc.init.isAbstract = (flags & kClassFlag_A) != 0;
    desc.init.isSealed = (flags & kClassFlag_S) != 0;
    if (flags & kClassFlag_N)
    {
        desc.init.attributes = kNoReferenceScanAttributes;
        desc.init.attributeCount = 1;
    }
    desc.type = record;
    // Null when no definition of the weak function is linked; the class then keeps the table's
    // values. The flags are set before the call because the completion macro reads isAbstract to
    // decide on a factory.
    if (complete)
        complete(desc);
    registry.RegisterClassType(desc);
}
} // namespace

void RegisterAllClasses()
{
    TypeRegistry& registry = *GetTypeRegistry();
#define ORVIX_NON_OBJECT_TYPE(ident, name, id) registry.RegisterNonObjectType(id, &g_NonObjectTypeRecord_##ident, name, "");
#include "Runtime/Objects/Core/NonObjectTypes.def"
#undef ORVIX_NON_OBJECT_TYPE

#define ORVIX_CLASS(name, id, base, flags, ns) \
    RegisterFromTable(registry, &g_TypeRecord_##name, &RegisterClass_##name, #name, id, &g_TypeRecord_##base, kClassFlag_##flags, ns);
#include "Runtime/Objects/Core/ClassTable.def"
#undef ORVIX_CLASS
}
