/*
 * Keeps a table from class type to its five transfer functions and dispatches the TransferObject
 * calls through it. Registrars append to a fixed array; GetObjectTransfer walks from a type
 * towards its bases until it finds an entry, then caches the answer by runtime type index.
 */
#include "Runtime/Loading/ObjectTransfer.h"

#include <atomic>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Loading/ObjectTransferRegistration.h"

namespace
{
// Registrations happen during static initialisation, before the memory manager may be up: fixed storage.
enum : uint32_t
{
    kMaxRegistrations = 1024,
    kMaxRuntimeTypes = 1u << 11,
};
struct Registration
{
    const Type* type;
    ObjectTransferFunctions functions;
};
Registration s_Registrations[kMaxRegistrations];
std::atomic<uint32_t> s_RegistrationCount{0};
// Resolved functions per runtime type index (the class's own or its nearest base's).
std::atomic<const ObjectTransferFunctions*> s_Resolved[kMaxRuntimeTypes];

// Compares type pointers one by one. The acquire load pairs with the release store in
// RegisterObjectTransfer, so slots below the count are fully written when read.
const ObjectTransferFunctions* FindRegistered(const Type* type)
{
    const uint32_t count = s_RegistrationCount.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < count; ++i)
        if (s_Registrations[i].type == type)
            return &s_Registrations[i].functions;
    return nullptr;
}

// Fallback for types with no registered class in their base chain. The function-local static is
// built on first use, so it does not depend on static initialisation order.
const ObjectTransferFunctions& ObjectFunctions()
{
    static const ObjectTransferFunctions functions = {&ObjectTransferRegistrar<Object>::Run<BinaryStreamReader>,
        &ObjectTransferRegistrar<Object>::Run<BinaryStreamWriter>, &ObjectTransferRegistrar<Object>::Run<TypeTreeBuilder>,
        &ObjectTransferRegistrar<Object>::Run<ConvertingReader>, &ObjectTransferRegistrar<Object>::Run<PPtrRemapper>};
    return functions;
}
} // namespace

void RegisterObjectTransfer(const Type* type, const ObjectTransferFunctions& functions)
{
    const uint32_t index = s_RegistrationCount.load(std::memory_order_relaxed);
    if (index >= kMaxRegistrations)
    {
        ErrorString("Too many classes registered their transfer routines.");
        return;
    }
    // The slot is filled before the count makes it visible to readers.
    s_Registrations[index] = Registration{type, functions};
    s_RegistrationCount.store(index + 1, std::memory_order_release);
    // A cached answer may be a base that is now farther away than the new class, so the cache is
    // emptied and filled again on demand.
    for (std::atomic<const ObjectTransferFunctions*>& resolved : s_Resolved)
        resolved.store(nullptr, std::memory_order_relaxed);
}

bool HasOwnObjectTransfer(const Type* type) { return FindRegistered(type) != nullptr; }

const ObjectTransferFunctions& GetObjectTransfer(const Type* type)
{
    // A null type or an index of 2048 or more bypasses the cache and is looked up on each call.
    const uint32_t index = type ? type->runtimeTypeIndex : kTypeIndexUnassigned;
    if (index < kMaxRuntimeTypes)
        if (const ObjectTransferFunctions* cached = s_Resolved[index].load(std::memory_order_acquire))
            return *cached;
    const ObjectTransferFunctions* found = nullptr;
    for (const Type* t = type; t && !found; t = t->base)
        found = FindRegistered(t);
    if (!found)
        found = &ObjectFunctions();
    if (index < kMaxRuntimeTypes)
        s_Resolved[index].store(found, std::memory_order_release);
    return *found;
}

void TransferObjectRead(Object& object, BinaryStreamReader& transfer) { GetObjectTransfer(object.GetType()).read(object, transfer); }
void TransferObjectWrite(Object& object, BinaryStreamWriter& transfer) { GetObjectTransfer(object.GetType()).write(object, transfer); }
void TransferObjectConvertingRead(Object& object, ConvertingReader& transfer)
{
    GetObjectTransfer(object.GetType()).convertingRead(object, transfer);
}
void TransferObjectRemapPPtrs(Object& object, PPtrRemapper& transfer) { GetObjectTransfer(object.GetType()).remap(object, transfer); }

void BuildObjectTypeTree(Object& object, TypeTree& tree, uint32_t transferFlags)
{
    tree.Reset();
    TypeTreeBuilder builder(tree, transferFlags);
    const Type* type = object.GetType();
    // The builder is told the object's extent: the type's size, or that of a plain Object when the
    // type gives none.
    builder.SetObjectRange(&object, type && type->size > 0 ? type->size : static_cast<int32_t>(sizeof(Object)));
    GetObjectTransfer(type).typeTree(object, builder);
}
