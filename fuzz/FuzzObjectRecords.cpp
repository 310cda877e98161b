// Stored records of the registered classes (managers, game objects, transforms) from outside: the first
// four bytes are the class ID (little-endian, as stored files name classes), the fifth says whether the
// bytes are swapped (low bit) and, for bytes in order, which reader reads them (second bit); the rest is
// the record. An ID that names no class with a stored record is
// skipped. Unlike a position in the class list, the ID keeps naming its class when classes are added, so
// seeds and reproducers keep reaching the class they were cut for. The record is read as loading reads it,
// by the stream reader (then checked and woken up) and by the converting reader over the class's own
// layout, into freshly made objects that are destroyed afterwards. Reading must stay inside the record,
// allocate no more than it can hold and leave an object that destroys cleanly.
//
// Seeds: ORVIX_CUT_SEEDS=<dir> <fuzzer> <serialized files...> writes two seeds per stored object of a
// registered class (class ID + flag byte + record), one for each reader, and exits.
// ORVIX_CHECK_CLASSES=1 <fuzzer> checks that every concrete class of the class table is registered here
// (its library linked), so that a class added to the table cannot be left out of the fuzzing, and exits.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Loading/ObjectTransfer.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/Core/Type.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Serialization/SerializedFile/SerializedFile.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"
#include "Runtime/Serialization/Transfer/BinaryStreamWriter.h"
#include "Runtime/Serialization/Transfer/CachedReader.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/TypeTree.h"

namespace
{
bool Quiet(int32_t, const char*, va_list) { return false; }

// Build settings older than the engine can read end the process by design; here that ends only the
// run, so the fuzzer goes on past it. The object read so far is still destroyed.
struct IncompatibleData
{
};
bool QuietUnlessIncompatible(int32_t, const char* format, va_list args)
{
    // Log entries reach the console as "%s ..." with their text first, so most need no formatting here.
    char formatted[256];
    const char* message = formatted;
    va_list copy;
    va_copy(copy, args);
    if (strncmp(format, "%s", 2) == 0)
        message = va_arg(copy, const char*);
    else
        vsnprintf(formatted, sizeof(formatted), format, copy);
    va_end(copy);
    if (message != nullptr && strstr(message, "Incompatible build settings.") != nullptr)
        throw IncompatibleData();
    return false;
}

struct RecordClass
{
    const Type* type;
    TypeTree* tree;
};
std::vector<RecordClass> s_Classes;
// Index into s_Classes by runtime type index, -1 for classes without a stored record of their own.
std::vector<int> s_ClassOfRuntimeType;

constexpr size_t kHeadSize = 5;

void StartObjectModel()
{
    ExecuteRuntimeInitializations();
    RegisterAllClasses();
    InitializeRuntimeTypes(*GetTypeRegistry());
    MessageHandlerInitialize(GetMessageHandler(), GetTypeRegistry(), TypeOf(Object));
    CallClassInitializers(*GetTypeRegistry());
    CallClassPostInitializers(*GetTypeRegistry());
    MessageHandlerResolve(GetMessageHandler());
    // Stored references resolve through the persistent manager as in loading; with no files open they
    // name nothing, but the lookups run.
    if (GetFileSystem() == nullptr)
        CreateFileSystem();
    CreatePathNamePersistentManager();

    TypeRegistry& registry = *GetTypeRegistry();
    s_ClassOfRuntimeType.assign(registry.GetRuntimeTypeCount(), -1);
    for (uint32_t i = 0; i < registry.GetRuntimeTypeCount(); ++i)
    {
        const Type* type = registry.GetRuntimeType(i);
        if (type->factory == nullptr || type->isAbstract || !HasOwnObjectTransfer(type))
            continue;
        Object* object = ObjectProduce(type, type, 0, kMemBaseObject, kCreateObjectDefault);
        if (object == nullptr)
            continue;
        TypeTree* tree = new TypeTree(kMemDefault);
        BuildObjectTypeTree(*object, *tree, 0);
        DestroyObjectAndFree(object);
        s_ClassOfRuntimeType[i] = static_cast<int>(s_Classes.size());
        s_Classes.push_back(RecordClass{type, tree});
    }
}

// A game object read without a transform is given one by its consistency pass; it goes with the object, as
// when the game destroys one, or each such run would leave another object registered for every later
// search of the registry to walk.
void DestroyRead(Object* object)
{
    if (GameObject* gameObject = dynamic_object_cast<GameObject>(object))
        DestroyGameObjectHierarchy(*gameObject);
    else
        DestroyObjectAndFree(object);
}

const RecordClass* ClassOf(int32_t classID)
{
    const Type* type = FindTypeByClassID(classID);
    if (type == nullptr || type->runtimeTypeIndex >= s_ClassOfRuntimeType.size())
        return nullptr;
    const int index = s_ClassOfRuntimeType[type->runtimeTypeIndex];
    return index < 0 ? nullptr : &s_Classes[static_cast<size_t>(index)];
}

void WriteSeed(const char* outDir, const std::string& name, int32_t classID, const uint8_t* record, size_t size)
{
    for (const uint8_t flags : {0, 2})
    {
        const std::string path = std::string(outDir) + "/" + name + (flags ? "-converting" : "");
        if (FILE* out = fopen(path.c_str(), "wb"))
        {
            const uint32_t id = static_cast<uint32_t>(classID);
            const uint8_t head[kHeadSize] = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id >> 16),
                static_cast<uint8_t>(id >> 24), flags};
            fwrite(head, 1, kHeadSize, out);
            fwrite(record, 1, size, out);
            fclose(out);
        }
    }
}

void CutSeeds(const char* outDir, int argc, char** argv)
{
    // The running code's record of a fresh object of each class, for classes the files store empty.
    for (size_t i = 0; i < s_Classes.size(); ++i)
    {
        Object* object = ObjectProduce(s_Classes[i].type, s_Classes[i].type, 0, kMemBaseObject, kCreateObjectDefault);
        dynamic_array<uint8_t> bytes(kMemDefault);
        MemoryCacheWriter cache(bytes);
        BinaryStreamWriter writer(kReadWriteFromSerializedFile);
        writer.SetCachedWriter(cache);
        TransferObjectWrite(*object, writer);
        if (writer.CompleteWriting() && !bytes.empty())
            WriteSeed(outDir, std::string(s_Classes[i].type->name) + "-fresh", s_Classes[i].type->classID, bytes.data(), bytes.size());
        DestroyObjectAndFree(object);
    }
    if (GetFileSystem() == nullptr)
        CreateFileSystem();
    for (int a = 1; a < argc; ++a)
    {
        if (argv[a][0] == '-')
            continue;
        SerializedFile* file = SerializedFileCreate();
        if (file->Open(argv[a], ResourceImageGroup(), kSerializedFileBlockSize, false, 0, 0, -1) == kSerializedFileOpenSuccess)
        {
            FILE* in = fopen(argv[a], "rb");
            for (size_t i = 0; in && i < file->GetObjectCount(); ++i)
            {
                const SerializedObjectEntry& entry = file->GetObjectAt(i);
                const RecordClass* record = ClassOf(file->GetTypeOf(entry).classID);
                if (record == nullptr)
                    continue;
                std::vector<uint8_t> bytes(entry.byteSize);
                fseek(in, static_cast<long>(file->GetStartOffset() + entry.byteStart), SEEK_SET);
                if (fread(bytes.data(), 1, entry.byteSize, in) != entry.byteSize)
                    continue;
                WriteSeed(outDir, std::string(record->type->name) + "-" + std::to_string(entry.localIdentifier), record->type->classID,
                    bytes.data(), bytes.size());
            }
            if (in)
                fclose(in);
        }
        file->Release();
    }
}
// Status 1, naming each, when a concrete class of the table is not registered in this executable.
int CheckEveryClassReached()
{
    struct Entry
    {
        const char* name;
        int32_t classID;
        const Type* type;
        bool abstract;
    };
#define ORVIX_CLASS(name, id, base, flags, ns) Entry{#name, id, TypeOf(name), strchr(#flags, 'A') != nullptr},
    const Entry table[] = {
#include "Runtime/Objects/Core/ClassTable.def"
    };
#undef ORVIX_CLASS
    int missing = 0;
    size_t concrete = 0, withRecord = 0;
    for (const Entry& e : table)
    {
        if (e.abstract)
            continue;
        ++concrete;
        if (e.type->factory == nullptr)
        {
            fprintf(stderr, "The class %s (%d) of the class table is not registered in the object-records target: link its library.\n", e.name,
                e.classID);
            ++missing;
        }
        else if (ClassOf(e.classID) != nullptr)
            ++withRecord;
    }
    printf("%zu concrete classes, %zu with a stored record of their own, %d not reached.\n", concrete, withRecord, missing);
    return missing == 0 ? 0 : 1;
}
} // namespace

// A smaller quarantine than the default 256 MB: filling that one touches fresh pages on every run, a fifth
// of the run time, and 32 MB still hold many runs' worth of freed blocks for use-after-free checks.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=32"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    SetConsoleHook(&Quiet);
    StartObjectModel();
    if (const char* outDir = getenv("ORVIX_CUT_SEEDS"))
    {
        CutSeeds(outDir, *argc, *argv);
        exit(0);
    }
    if (getenv("ORVIX_CHECK_CLASSES") != nullptr)
        exit(CheckEveryClassReached());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SetConsoleHook(&QuietUnlessIncompatible);
    if (size < kHeadSize)
        return 0;
    const int32_t classID = static_cast<int32_t>(uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24);
    const RecordClass* found = ClassOf(classID);
    if (found == nullptr)
        return 0;
    const RecordClass& record = *found;
    const bool swapped = (data[4] & 0x01) != 0;
    // One reader per input: the second bit picks the converting reader, which is also the only one of
    // swapped bytes. Both in every run doubled its cost for no path the two could not reach apart.
    const bool converting = swapped || (data[4] & 0x02) != 0;
    const uint8_t* bytes = data + kHeadSize;
    const uint64_t byteSize = size - kHeadSize;
    MemoryCacheReader cache(bytes, byteSize);

    if (!converting)
    {
        Object* object = ObjectProduce(record.type, record.type, 0, kMemBaseObject, kCreateObjectDefault);
        try
        {
            BinaryStreamReader reader(kReadWriteFromSerializedFile, object->GetMemoryLabel());
            reader.SetCachedReader(cache, 0, byteSize);
            TransferObjectRead(*object, reader);
            reader.EndReading();
            // What loading does next with a read object: the consistency pass, then the wake-up.
            object->CheckConsistency();
            object->AwakeFromLoad(kDidLoadFromDisk);
        }
        catch (const IncompatibleData&)
        {
        }
        DestroyRead(object);
        return 0;
    }

    Object* object = ObjectProduce(record.type, record.type, 0, kMemBaseObject, kCreateObjectDefault);
    try
    {
        ConvertingReader reader(kReadWriteFromSerializedFile | (swapped ? TransferInstructionFlags(kSwapEndianess) : TransferInstructionFlags(0)), object->GetMemoryLabel());
        reader.SetCachedReader(cache, 0, byteSize);
        reader.SetOldBaseType(record.tree->Root());
        object->Reset();
        TransferObjectConvertingRead(*object, reader);
        reader.EndReading();
    }
    catch (const IncompatibleData&)
    {
    }
    DestroyRead(object);
    return 0;
}
