// Stored records of the registered classes (managers, game objects, transforms) from outside: the first
// byte picks the class (low seven bits) and whether the bytes are swapped (high bit); the rest is the
// record. It is read as loading reads it, by the stream reader (then checked and woken up) and by the
// converting reader over the class's own layout, into freshly made objects that are destroyed afterwards.
// Reading must stay inside the record, allocate no more than it can hold and leave an object that
// destroys cleanly.
//
// Seeds: ORVIX_CUT_SEEDS=<dir> <fuzzer> <serialized files...> writes one seed per stored object of a
// registered class (selector byte + record) and exits.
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
    char message[256];
    va_list copy;
    va_copy(copy, args);
    vsnprintf(message, sizeof(message), format, copy);
    va_end(copy);
    if (strstr(message, "Incompatible build settings.") != nullptr)
        throw IncompatibleData();
    return false;
}

struct RecordClass
{
    const Type* type;
    TypeTree* tree;
};
std::vector<RecordClass> s_Classes;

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

    // Runtime type order is fixed by the class set, so a selector keeps its class across runs.
    TypeRegistry& registry = *GetTypeRegistry();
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
        s_Classes.push_back(RecordClass{type, tree});
    }
}

int SelectorOf(int32_t classID)
{
    for (size_t i = 0; i < s_Classes.size(); ++i)
        if (s_Classes[i].type->classID == classID)
            return static_cast<int>(i);
    return -1;
}

void WriteSeed(const char* outDir, const std::string& name, int selector, const uint8_t* record, size_t size)
{
    const std::string path = std::string(outDir) + "/" + name;
    if (FILE* out = fopen(path.c_str(), "wb"))
    {
        const uint8_t head = static_cast<uint8_t>(selector);
        fwrite(&head, 1, 1, out);
        fwrite(record, 1, size, out);
        fclose(out);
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
            WriteSeed(outDir, std::string(s_Classes[i].type->name) + "-fresh", static_cast<int>(i), bytes.data(), bytes.size());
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
                const int selector = SelectorOf(file->GetTypeOf(entry).classID);
                if (selector < 0)
                    continue;
                std::vector<uint8_t> seed(1 + entry.byteSize);
                fseek(in, static_cast<long>(file->GetStartOffset() + entry.byteStart), SEEK_SET);
                if (fread(seed.data() + 1, 1, entry.byteSize, in) != entry.byteSize)
                    continue;
                WriteSeed(outDir, std::string(s_Classes[selector].type->name) + "-" + std::to_string(entry.localIdentifier), selector,
                    seed.data() + 1, entry.byteSize);
            }
            if (in)
                fclose(in);
        }
        file->Release();
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    SetConsoleHook(&Quiet);
    StartObjectModel();
    if (const char* outDir = getenv("ORVIX_CUT_SEEDS"))
    {
        CutSeeds(outDir, *argc, *argv);
        exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SetConsoleHook(&QuietUnlessIncompatible);
    if (size < 1 || s_Classes.empty())
        return 0;
    const RecordClass& record = s_Classes[(data[0] & 0x7F) % s_Classes.size()];
    const bool swapped = (data[0] & 0x80) != 0;
    const uint8_t* bytes = data + 1;
    const uint64_t byteSize = size - 1;
    MemoryCacheReader cache(bytes, byteSize);

    if (!swapped)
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
        DestroyObjectAndFree(object);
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
    DestroyObjectAndFree(object);
    return 0;
}
