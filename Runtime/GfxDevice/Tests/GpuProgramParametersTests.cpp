#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/Tests/GfxDeviceTestSupport.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceCommands.h"
#include "Testing/LogCapture.h"

namespace
{
using gfxdevicetest::Name;

// Reads the stream as 32-bit words.
std::vector<uint32_t> Words(const ParameterValueStream& stream)
{
    std::vector<uint32_t> words(stream.Size() / 4);
    memcpy(words.data(), stream.Data(), words.size() * 4);
    return words;
}
float AsFloat(uint32_t word)
{
    float f;
    memcpy(&f, &word, 4);
    return f;
}

class GpuProgramParametersTest : public testing::Test
{
protected:
    void SetUp() override { ExecuteRuntimeInitializations(); }
};

TEST_F(GpuProgramParametersTest, AnEmptyProgramWritesOnlyTheTerminators)
{
    GpuProgramParameters params;
    params.MakeReady();
    EXPECT_EQ(params.valuesSize, 16);
    ParameterValueStream stream;
    WriteValues(params, nullptr, nullptr, stream, 0, nullptr, nullptr);
    EXPECT_EQ(Words(stream), (std::vector<uint32_t>{0xFFFF, 0, 0xFFFFFFFFu, 0}));
    ShaderPropertySheet sheet;
    ParameterValueStream fromSheet;
    WriteValuesFromSheet(params, sheet, fromSheet);
    EXPECT_EQ(Words(fromSheet), Words(stream));
}

// An empty table is sized without a look at its lists: one entry in any list that counts must still be
// sized through them.
TEST_F(GpuProgramParametersTest, ATableWithOneEntryInAnySizedListIsNotTakenForAnEmptyOne)
{
    struct Case
    {
        const char* what;
        void (*add)(GpuProgramParameters&);
        int32_t valuesSize, vectors;
    };
    const Case cases[] = {
        {"vector", [](GpuProgramParameters& p) { p.AddVectorParam("_V", 0, 0, kShaderParamFloat, 4, -1, nullptr); }, 4 + 20 + 12, 1},
        {"texture", [](GpuProgramParameters& p) { p.AddTextureParam("_Tex", 0, -1, kTexDim2D, nullptr); }, 16 + 12, 0},
        {"buffer", [](GpuProgramParameters& p) { p.AddBufferParam("_Buf", 0, nullptr); }, 16 + 20, 0},
        {"sampler", [](GpuProgramParameters& p) { p.AddSampler(1, 0); }, 16 + 8, 0},
        {"constant buffer", [](GpuProgramParameters& p) { p.AddConstantBuffer("_CB", 16, 0); }, 16 + 4, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        GpuProgramParameters params;
        c.add(params);
        params.MakeReady();
        EXPECT_EQ(params.valuesSize, c.valuesSize);
        EXPECT_EQ(params.vectorCount, c.vectors);
    }
    // Counts left by an earlier fill are cleared with the lists.
    GpuProgramParameters params;
    params.AddVectorParam("_V", 0, 0, kShaderParamFloat, 4, -1, nullptr);
    params.MakeReady();
    params.valueParams.clear();
    params.MakeReady();
    EXPECT_EQ(params.vectorCount, 0);
    EXPECT_EQ(params.valuesSize, 16);
}

TEST_F(GpuProgramParametersTest, MakeReadyOrdersScalarsVectorsMatricesAndSizesTheStream)
{
    GpuProgramParameters params;
    params.AddMatrixParam("_M", 0, 0, kShaderParamFloat, 4, 4, -1, kValueParamMatrix, nullptr);
    params.AddVectorParam("_V", 1, 0, kShaderParamFloat, 4, -1, nullptr);
    params.AddVectorParam("_S", 2, 3, kShaderParamFloat, 1, -1, nullptr);
    params.MakeReady();
    ASSERT_EQ(params.valueParams.size(), 3u);
    EXPECT_EQ(params.valueParams[0].name, Name("_S"));
    EXPECT_EQ(params.valueParams[1].name, Name("_V"));
    EXPECT_EQ(params.valueParams[2].name, Name("_M"));
    EXPECT_EQ(params.scalarCount, 1);
    EXPECT_EQ(params.vectorCount, 1);
    EXPECT_EQ(params.matrixCount, 1);
    // 4 + (4*3+4) + 20 + 68, then the 12 of the texture, buffer and sampler parts.
    EXPECT_EQ(params.valuesSize, 4 + 16 + 20 + 68 + 12);
}

TEST_F(GpuProgramParametersTest, PerDrawMatricesGoToTheirTableAndOnlyTheViewOnesAreValues)
{
    GpuProgramParameters params;
    dynamic_array<int32_t> used(kMemShader);
    params.AddMatrixParam("orvix_ObjectToWorld", 3, 0, 0, 4, 4, -1, kValueParamMatrix, &used);
    params.AddMatrixParam("orvix_MatrixVP", 7, 0, 0, 4, 4, -1, kValueParamMatrix | kValueParamMatrixAsVectors, &used);
    EXPECT_EQ(params.builtinMatrices[kPerDrawObjectToWorld].index, 3);
    EXPECT_EQ(params.builtinMatrices[kPerDrawMatrixVP].index, 7);
    EXPECT_EQ(params.builtinMatrices[kPerDrawMatrixVP].asVectorArray, 1);
    EXPECT_EQ(params.builtinMatrices[kPerDrawMatrixV].index, -1);
    ASSERT_EQ(params.valueParams.size(), 1u);
    EXPECT_EQ(params.valueParams[0].index, 7);
    // orvix_MatrixVP is a built-in property; the object transform is an ordinary name.
    ASSERT_EQ(used.size(), 1u);
    EXPECT_EQ(used[0], Name("orvix_ObjectToWorld"));
}

TEST_F(GpuProgramParametersTest, ValuesComeFromTheLocalSheetThenTheGlobalOneAndArraysArePaddedWithZeros)
{
    const ShaderPropertyName colors = Name("_Colors"), tint = Name("_Tint"), scale = Name("_Scale");
    GpuProgramParameters params;
    params.AddVectorParam("_Colors", 0, 4, 0, 4, -1, nullptr);
    params.AddVectorParam("_Tint", 1, 0, 0, 4, -1, nullptr);
    params.AddVectorParam("_Scale", 2, 0, 0, 1, -1, nullptr);
    params.MakeReady();
    ShaderPropertySheet local, global;
    const Vector4f two[2] = {Vector4f(1, 2, 3, 4), Vector4f(5, 6, 7, 8)};
    local.SetArray(colors, kShaderPropVector, two, 2);
    global.SetVector(tint, Vector4f(9, 9, 9, 9), 0);
    local.SetVector(tint, Vector4f(0.5f, 0.5f, 0.5f, 1), 0);
    global.SetFloat(scale, 0, 3.0f);

    ParameterValueStream stream;
    ParameterPatchList patches;
    bool missing = false;
    WriteValues(params, &local, &global, stream, 1000, &patches, &missing);
    const std::vector<uint32_t> w = Words(stream);
    // The scalar first (index 0 after sorting), from the global sheet.
    EXPECT_EQ(w[0], (1u << 16) | 0u);
    EXPECT_EQ(AsFloat(w[1]), 3.0f);
    // _Colors: count 4, two copied, two zero vectors.
    EXPECT_EQ(w[2], (4u << 16) | 1u);
    EXPECT_EQ(AsFloat(w[3]), 1.0f);
    EXPECT_EQ(AsFloat(w[10]), 8.0f);
    for (int i = 11; i < 19; ++i)
        EXPECT_EQ(w[i], 0u);
    EXPECT_EQ(w[19], (1u << 16) | 2u);
    EXPECT_EQ(AsFloat(w[20]), 0.5f); // the local value wins
    EXPECT_EQ(w[24], 0xFFFFu);
    // Only the global scalar needs a patch, at its first element.
    ASSERT_EQ(patches.patches[kPatchScalar].size(), 1u);
    EXPECT_EQ(patches.patches[kPatchScalar][0].location, 1004u);
    EXPECT_TRUE(patches.patches[kPatchVector].empty());
    EXPECT_FALSE(missing);

    ParameterValueStream fromSheet;
    WriteValuesFromSheet(params, local, fromSheet);
    const std::vector<uint32_t> s = Words(fromSheet);
    // Only what the sheet holds: _Colors with its 2 elements and _Tint.
    EXPECT_EQ(s[0], (2u << 16) | 1u);
    EXPECT_EQ(s[9], (1u << 16) | 2u);
    EXPECT_EQ(s[14], 0xFFFFu);
}

TEST_F(GpuProgramParametersTest, InstancingBuffersAreSkippedByTheFullWriterAndWrittenFromASheet)
{
    const ShaderPropertyName color = Name("_InstColor");
    GpuProgramParameters params;
    const int32_t cb = params.AddConstantBuffer("OrvixInstancing_Props", 64, 0);
    params.AddVectorParam("_InstColor", 0, 0, 0, 4, cb, nullptr);
    params.MakeReady();
    EXPECT_EQ(params.constantBuffers[0].kind, kConstantBufferInstancing);
    ShaderPropertySheet sheet;
    sheet.SetVector(color, Vector4f(1, 0, 0, 1), 0);
    ParameterValueStream full, partial;
    WriteValues(params, &sheet, nullptr, full, 0, nullptr, nullptr);
    EXPECT_EQ(Words(full), (std::vector<uint32_t>{0xFFFF, 0xFFFF, 0, 0xFFFFFFFFu, 0}));
    WriteValuesFromSheet(params, sheet, partial);
    const std::vector<uint32_t> w = Words(partial);
    EXPECT_EQ(w[0], 0xFFFFu);
    EXPECT_EQ(w[1], (1u << 16) | 0u);
    EXPECT_EQ(AsFloat(w[2]), 1.0f);
}

TEST_F(GpuProgramParametersTest, TexturesFallBackToBuiltinsAndDefaultsAndBuffersToZero)
{
    const ShaderPropertyName main = Name("_MainTex"), cube = Name("_Cube"), other = Name("_Other");
    SetDefaultTextureForDimension(kTexDim2D, 77);
    SetDefaultTextureForDimension(kTexDimCube, 78);
    GpuProgramParameters params;
    params.AddTextureParam("_MainTex", 0, 0, kTexDim2D, nullptr);
    params.AddTextureParam("_Cube", 1, 1, kTexDimCube, nullptr);
    params.AddTextureParam("_Other", 2, 2, kTexDimAny, nullptr);
    params.AddBufferParam("_Buf", 3, nullptr);
    params.AddSampler(5, 6);
    params.MakeReady();
    ShaderPropertySheet local, global;
    local.SetTextureId(main, 11, kTexDim2D, 0);
    global.SetTextureId(cube, 12, kTexDim2D, 0); // wrong dimension: does not count
    global.SetTextureId(other, 13, kTexDim3D, 0);
    ParameterValueStream stream;
    ParameterPatchList patches;
    bool missing = false;
    WriteValues(params, &local, &global, stream, 0, &patches, &missing);
    const std::vector<uint32_t> w = Words(stream);
    ASSERT_EQ(w.size(), 1u + 1u + 9u + 2u + 1u + 1u + 2u);
    EXPECT_EQ(w[1], 3u);
    EXPECT_EQ(w[4], 11u);
    EXPECT_EQ(w[7], 78u); // the cubemap default
    EXPECT_EQ(w[10], 13u);
    EXPECT_TRUE(missing);
    EXPECT_EQ(w[11], 0u);
    EXPECT_EQ(w[12], 0u); // no buffer
    EXPECT_EQ(w[13], 0xFFFFFFFFu);
    EXPECT_EQ(w[14], 1u);
    EXPECT_EQ(w[15] | (uint64_t(w[16]) << 32), MakeSamplerEntry(5, 6));
    // The global texture and the missing buffer need patches; the local and the missing texture do not.
    EXPECT_EQ(patches.patches[kPatchTexture].size(), 1u);
    EXPECT_EQ(patches.patches[kPatchBuffer].size(), 1u);
    SetDefaultTextureForDimension(kTexDim2D, 0);
    SetDefaultTextureForDimension(kTexDimCube, 0);

    TraceGfxDevice device;
    const uint8_t* p = stream.Data() + 4;
    p = ReadTextureBindings(p, device, 1);
    EXPECT_EQ(p, stream.Data() + 4 + 4 + 36);
    EXPECT_EQ(device.GetCallCount(), 1);
}

// Where nothing holds a value: a missing matrix is the identity, a built-in array ends at its own size
// (not at the next built-in), and a built-in texture the device lacks may come from a sheet. A display list
// resolves the same values from its patches.
TEST_F(GpuProgramParametersTest, MissingMatricesBuiltinArraysAndBuiltinTexturesTakeTheirDefaults)
{
    GfxDevice* previous = GetGfxDevicePtr();
    TraceGfxDevice device;
    SetGfxDevice(&device);
    int32_t light = -1;
    ASSERT_TRUE(FindBuiltinVector("orvix_LightColor", &light));
    ASSERT_EQ(GetBuiltinVectorArraySize(light), 8);
    for (int32_t i = 0; i < 9; ++i)
        device.SetBuiltinVector(light + i, Vector4fPacked{float(i + 1), 0, 0, 1});
    GpuProgramParameters params;
    params.AddVectorParam("orvix_LightColor", 0, 10, 0, 4, -1, nullptr);
    params.AddMatrixParam("_Missing", 1, 2, 0, 4, 4, -1, kValueParamMatrix, nullptr);
    params.AddTextureParam("orvix_Lightmap", 2, 3, kTexDim2D, nullptr);
    params.MakeReady();
    ShaderPropertySheet local, global;
    global.SetTextureId(Name("orvix_Lightmap"), 21, kTexDim2D, 0);
    ParameterValueStream stream;
    ParameterPatchList patches;
    WriteValues(params, &local, &global, stream, 0, &patches, nullptr);
    const std::vector<uint32_t> w = Words(stream);
    ASSERT_EQ(w.size(), 1u + 40u + 1u + 32u + 1u + 1u + 3u + 1u + 1u);
    EXPECT_EQ(w[0], (10u << 16) | 0u);
    EXPECT_EQ(AsFloat(w[1 + 4 * 7]), 8.0f);
    for (int32_t i = 1 + 4 * 8; i < 41; ++i)
        EXPECT_EQ(w[i], 0u) << i;
    EXPECT_EQ(w[41], (2u << 16) | 1u);
    for (int32_t m = 0; m < 2; ++m)
        for (int32_t i = 0; i < 16; ++i)
            EXPECT_EQ(AsFloat(w[42 + 16 * m + i]), i % 5 == 0 ? 1.0f : 0.0f) << m << " " << i;
    EXPECT_EQ(w[75], 1u);
    EXPECT_EQ(w[78], 21u);

    // The patches a display list keeps give the same bytes.
    std::vector<uint8_t> resolved(DisplayListPatchBytes(patches));
    ResolveDisplayListPatches(patches, &global, device, resolved.data());
    std::vector<uint8_t> patched(stream.Data(), stream.Data() + stream.Size());
    ApplyDisplayListPatches(patches, resolved.data(), patched.data(), static_cast<uint32_t>(patched.size()));
    EXPECT_EQ(patched, std::vector<uint8_t>(stream.Data(), stream.Data() + stream.Size()));
    SetGfxDevice(previous);
}

TEST_F(GpuProgramParametersTest, TheUniformCacheHasOneOffsetPerValueAndStartsAsNaN)
{
    GpuProgramParameters params;
    params.AddVectorParam("_A", 0, 0, 0, 4, -1, nullptr);
    params.AddMatrixParam("_B", 1, 2, 0, 4, 4, -1, kValueParamMatrix, nullptr);
    const int32_t cb = params.AddConstantBuffer("Block", 16, 0);
    params.AddVectorParam("_C", 0, 0, 0, 1, cb, nullptr);
    UniformCacheLayout cache;
    BuildUniformCacheLayout(cache, params);
    ASSERT_EQ(cache.offsets.size(), 3u);
    EXPECT_EQ(cache.offsets[0], 0);
    EXPECT_EQ(cache.offsets[1], 4);
    EXPECT_EQ(cache.offsets[2], 4 + 32);
    ASSERT_EQ(cache.cells.size(), 37u);
    EXPECT_TRUE(std::isnan(AsFloat(cache.cells[36])));
}

// A stored array size near 2^31 once overflowed the stream and cache sizes; now it keeps what 64 KiB holds.
// A block of tables is freed once, with its last hold, whatever lets go last: its tables deleted in any
// order, some before and some after the maker lets go (its slots never taken with it), on another thread.
// Each table stays whole until it is deleted and frees its own lists; a table of its own is freed alone.
TEST_F(GpuProgramParametersTest, ABlockOfTablesIsFreedOnceWithItsLastHold)
{
    BaseAllocator* allocator = GetAllocatorForLabel(kMemShader);
    ASSERT_NE(allocator, nullptr);
    struct Case
    {
        std::vector<int32_t> deleteOrder; // of the tables taken (their count is its size)
        size_t makerAfter;                // deletions before the maker lets go
        bool otherThread;                 // the deletions after the maker's run on another thread
    };
    const Case cases[] = {
        {{0, 1, 2, 3}, 4, false}, // every table gone before the maker
        {{3, 1, 0, 2}, 0, false}, // the maker first, tables in another order
        {{1, 0}, 1, false},       // two slots never taken
        {{}, 0, false},           // nothing taken
        {{1, 3, 0, 2}, 2, true},
        {{0}, 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "taken " << c.deleteOrder.size() << ", maker after " << c.makerAfter << (c.otherThread ? ", thread" : ""));
        std::vector<GpuProgramParameters*> tables;
        tables.reserve(4);
        const int32_t before = allocator->GetNumberOfAllocations();
        GpuProgramParametersBlock* block = GpuProgramParametersBlock::Create(4, 3 * 40, 8);
        memset(block->Extra(), 0x5A, 3 * 40);
        // Each table taken holds one list of its own.
        for (size_t i = 0; i < c.deleteOrder.size(); ++i)
        {
            tables.push_back(block->Take());
            ASSERT_NE(tables.back(), nullptr);
            tables.back()->scalarCount = static_cast<int32_t>(i) + 1;
            tables.back()->textureParams.push_back(TextureParameter{static_cast<int32_t>(i), 0, -1, kTexDim2D});
        }
        if (c.deleteOrder.size() == 4)
        {
            EXPECT_EQ(block->Take(), nullptr);
        }
        const auto live = [&](size_t deleted, bool blockHeld) { return before + (blockHeld ? 1 : 0) + static_cast<int32_t>(c.deleteOrder.size() - deleted); };
        EXPECT_EQ(allocator->GetNumberOfAllocations(), live(0, true));
        const auto deleteFrom = [&](size_t from, size_t to) {
            for (size_t k = from; k < to; ++k)
            {
                GpuProgramParameters* table = tables[static_cast<size_t>(c.deleteOrder[k])];
                EXPECT_EQ(table->scalarCount, c.deleteOrder[k] + 1);
                EXPECT_EQ(table->textureParams[0].name, c.deleteOrder[k]);
                DeleteGpuProgramParameters(table);
            }
        };
        deleteFrom(0, c.makerAfter);
        EXPECT_EQ(allocator->GetNumberOfAllocations(), live(c.makerAfter, true));
        EXPECT_EQ(static_cast<const uint8_t*>(block->Extra())[3 * 40 - 1], 0x5A);
        block->ReleaseMaker();
        if (c.otherThread)
            std::thread([&] { deleteFrom(c.makerAfter, c.deleteOrder.size()); }).join();
        else
            for (size_t k = c.makerAfter; k < c.deleteOrder.size(); ++k)
            {
                EXPECT_EQ(allocator->GetNumberOfAllocations(), live(k, true));
                deleteFrom(k, k + 1);
            }
        EXPECT_EQ(allocator->GetNumberOfAllocations(), before);
    }
    GpuProgramParameters* alone = NewGpuProgramParameters();
    alone->samplers.push_back(MakeSamplerEntry(1, 2));
    DeleteGpuProgramParameters(alone);
    DeleteGpuProgramParameters(nullptr);
}

TEST_F(GpuProgramParametersTest, ArraySizesBeyondWhatAProgramHoldsAreCutWithAnError)
{
    GpuProgramParameters params;
    LogCapture log;
    params.AddVectorParam("_Huge", 0, 0x7FFFFFF0, kShaderParamFloat, 4, -1, nullptr);
    params.AddMatrixParam("_Mats", 1, 1 << 30, kShaderParamFloat, 4, 4, -1, kValueParamMatrix, nullptr);
    params.AddVectorParam("_Fits", 2, 4096, kShaderParamFloat, 4, -1, nullptr);
    params.MakeReady();
    EXPECT_EQ(log.Count(), 2u);
    EXPECT_TRUE(log.Has("Shader parameter '_Huge' claims 2147483632 array elements; at most 4096 fit, so 4096 are kept."));
    ASSERT_EQ(params.valueParams.size(), 3u);
    EXPECT_EQ(params.valueParams[0].arraySize, 4096);
    EXPECT_EQ(params.valueParams[1].arraySize, 4096);
    EXPECT_EQ(params.valueParams[2].arraySize, 1024);
    EXPECT_EQ(params.valuesSize, 4 + 2 * (16 * 4096 + 4) + 64 * 1024 + 4 + 12);
    UniformCacheLayout cache;
    BuildUniformCacheLayout(cache, params);
    EXPECT_EQ(cache.cells.size(), 3u * 16384u);
}
} // namespace
