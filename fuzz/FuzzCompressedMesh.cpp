// Compressed mesh records from outside (bundles may be downloaded): the bytes are one stored
// "CompressedMesh" record. It is read by the stream reader and decoded into a fresh mesh; the decoder
// must refuse an inconsistent record, never read past a packed vector's bytes or items, and leave a mesh
// that destroys cleanly. The packed vectors are also unpacked on their own with widths and counts as stored.
//
// Seeds: ORVIX_CUT_SEEDS=<dir> <fuzzer> <serialized files...> writes the record of every stored mesh at
// each compression level and exits.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Loading/ObjectTransfer.h"
#include "Runtime/Meshes/CompressedMesh.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Serialization/SerializedFile/SerializedFile.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"

namespace
{
bool Quiet(int32_t, const char*, va_list) { return false; }

void StartObjectModel()
{
    ExecuteRuntimeInitializations();
    RegisterAllClasses();
    InitializeRuntimeTypes(*GetTypeRegistry());
    MessageHandlerInitialize(GetMessageHandler(), GetTypeRegistry(), TypeOf(Object));
    CallClassInitializers(*GetTypeRegistry());
    CallClassPostInitializers(*GetTypeRegistry());
    MessageHandlerResolve(GetMessageHandler());
}

void CutSeeds(const char* outDir, int argc, char** argv)
{
    if (GetFileSystem() == nullptr)
        CreateFileSystem();
    int written = 0;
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
                if (file->GetTypeOf(entry).classID != TypeOf(Mesh)->classID)
                    continue;
                std::vector<uint8_t> record(entry.byteSize);
                fseek(in, static_cast<long>(file->GetStartOffset() + entry.byteStart), SEEK_SET);
                if (fread(record.data(), 1, record.size(), in) != record.size())
                    continue;
                Mesh* mesh = ObjectProduce<Mesh>();
                MemoryCacheReader cache(record.data(), record.size());
                BinaryStreamReader reader(kReadWriteFromSerializedFile, mesh->GetMemoryLabel());
                reader.SetCachedReader(cache, 0, record.size());
                TransferObjectRead(*mesh, reader);
                reader.EndReading();
                for (uint32_t level = 1; level <= 3; ++level)
                {
                    CompressedMesh packed;
                    packed.Compress(*mesh, level);
                    dynamic_array<uint8_t> bytes(kMemDefault);
                    WriteValueToMemory(packed, bytes);
                    const std::string path = std::string(outDir) + "/" + mesh->GetName() + "-" + std::to_string(level);
                    if (FILE* out = fopen(path.c_str(), "wb"))
                    {
                        fwrite(bytes.data(), 1, bytes.size(), out);
                        fclose(out);
                        ++written;
                    }
                }
                DestroyObjectAndFree(mesh);
            }
            if (in)
                fclose(in);
        }
        file->Release();
    }
    fprintf(stderr, "Wrote %d seeds.\n", written);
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
    CompressedMesh packed;
    ReadValueFromMemory(packed, data, size);
    Mesh* mesh = ObjectProduce<Mesh>();
    packed.Decompress(*mesh);
    DestroyObjectAndFree(mesh);
    // A few hundred items reach every width and count case; more would only repeat the decoder's loops.
    static float floats[256];
    for (const PackedFloatVector* v : {&packed.m_Vertices, &packed.m_UV, &packed.m_Normals, &packed.m_Tangents, &packed.m_FloatColors})
        v->UnpackFloats(floats, 1, 4, 0, 256);
    static uint32_t ints[256];
    for (const PackedIntVector* v : {&packed.m_Weights, &packed.m_NormalSigns, &packed.m_TangentSigns, &packed.m_BoneIndices, &packed.m_Triangles})
        v->UnpackInts(ints, 256);
    return 0;
}
