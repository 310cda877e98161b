#pragma once
// The static type record of every native class and non-object type. A class implemented in C++ fills
// the run-time parts of its registration (factory, size, callbacks, attributes) by defining
// RegisterClass_<Name>; a class without one is registered from the table alone, so the table is whole
// whether or not the class's subsystem is linked in.
#include <type_traits>

#include "Runtime/Objects/Core/Type.h"

#define ORVIX_CLASS(name, id, base, flags, ns) extern Type g_TypeRecord_##name;
#include "Runtime/Objects/Core/ClassTable.def"
#undef ORVIX_CLASS

#define ORVIX_NON_OBJECT_TYPE(ident, name, id) extern Type g_NonObjectTypeRecord_##ident;
#include "Runtime/Objects/Core/NonObjectTypes.def"
#undef ORVIX_NON_OBJECT_TYPE

#define TypeOf(name) (&g_TypeRecord_##name)

// Registers the non-object types, then every class of the table in table order.
void RegisterAllClasses();

// Completes a class's registration record; defined next to the class by ORVIX_IMPLEMENT_CLASS.
#define ORVIX_CLASS(name, id, base, flags, ns) void RegisterClass_##name(TypeRegistrationDesc& desc) __attribute__((weak));
#include "Runtime/Objects/Core/ClassTable.def"
#undef ORVIX_CLASS

// Fills factory and size (concrete classes only) and optional callbacks.
// The registration function is weak (a class without one links); the marker is not, so two
// implementations of one class fail the link instead of one of them being dropped silently.
#define ORVIX_IMPLEMENT_CLASS_WITH(ClassName, InitCallback, PostInitCallback, CleanupCallback, ThreadSafeDestructor) \
    extern const int g_ClassImplementation_##ClassName; \
    const int g_ClassImplementation_##ClassName = 1; \
    void RegisterClass_##ClassName(TypeRegistrationDesc& desc) \
    { \
        desc.init.size = static_cast<int32_t>(sizeof(ClassName)); \
        if constexpr (!std::is_abstract_v<ClassName>) \
            if (!desc.init.isAbstract) \
                desc.init.factory = &ProduceObjectOfClass<ClassName>; \
        desc.initCallback = InitCallback; \
        desc.postInitCallback = PostInitCallback; \
        desc.cleanupCallback = CleanupCallback; \
        desc.destructorIsThreadSafe = ThreadSafeDestructor; \
    }
#define ORVIX_IMPLEMENT_CLASS(ClassName, ThreadSafeDestructor) \
    ORVIX_IMPLEMENT_CLASS_WITH(ClassName, nullptr, nullptr, nullptr, ThreadSafeDestructor)
