#pragma once
// Every stored class's one templated Transfer routine, reached through its type: the five transfer kinds a
// stored object meets (stream read and write, type-tree building, converting read, reference visiting)
// are instantiated once per class and registered by type. A class without its own registration is
// transferred as its nearest registered base.
//
// A class registers with ORVIX_REGISTER_OBJECT_TRANSFER(ClassName) in one .cpp of the library that
// implements it (any library that builds on orvix_loading), or in ObjectTransferRegistry.cpp here;
// the macro is in ObjectTransferRegistration.h.
#include "Runtime/Objects/Core/BaseObject.h"

class BinaryStreamReader;
class BinaryStreamWriter;
class TypeTreeBuilder;
class ConvertingReader;
class PPtrRemapper;
class TypeTree;

struct ObjectTransferFunctions
{
    void (*read)(Object& object, BinaryStreamReader& transfer);
    void (*write)(Object& object, BinaryStreamWriter& transfer);
    void (*typeTree)(Object& object, TypeTreeBuilder& transfer);
    void (*convertingRead)(Object& object, ConvertingReader& transfer);
    void (*remap)(Object& object, PPtrRemapper& transfer);
};

void RegisterObjectTransfer(const Type* type, const ObjectTransferFunctions& functions);
// The functions of the type or its nearest registered base; those of Object (no fields) at worst.
const ObjectTransferFunctions& GetObjectTransfer(const Type* type);
// True when the class itself (not only a base) registered its routine.
bool HasOwnObjectTransfer(const Type* type);

// The transfer kinds over an object, each wrapped in the root field "Base" named after its class.
void TransferObjectRead(Object& object, BinaryStreamReader& transfer);
void TransferObjectWrite(Object& object, BinaryStreamWriter& transfer);
void TransferObjectConvertingRead(Object& object, ConvertingReader& transfer);
void TransferObjectRemapPPtrs(Object& object, PPtrRemapper& transfer);
// The running code's stored layout of the object.
void BuildObjectTypeTree(Object& object, TypeTree& tree, uint32_t transferFlags);

template<class T>
struct ObjectTransferRegistrar
{
    template<class Kind>
    static void Run(Object& object, Kind& transfer)
    {
        transfer.TransferWithTypeString(static_cast<T&>(object), "Base", object.GetType()->name);
    }
    ObjectTransferRegistrar();
};
