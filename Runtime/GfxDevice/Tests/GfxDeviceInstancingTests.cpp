/*
 * Follows per-instance data from the shader program's description down to the draw calls.
 * BuildInstancingProps turns a program's instancing block into limits and property lists; these
 * decide whether a renderer's sheet may be instanced, which arrays are filled from the nodes, and
 * how a run is cut into sheets and draws. Two recording devices take the calls: one counts sheets
 * and notes base instances, the other copies whole sheets so that their contents can be read after
 * the draw.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceInstancing.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/Tests/GfxDeviceTestSupport.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"

namespace
{
// A vertex program whose per-instance block holds the world matrices and a float array, and which also
// reads an ordinary colour.
GpuProgramParameters InstancedProgram(int32_t matrices, int32_t floats)
{
    GpuProgramParameters p;
    const int32_t cb = p.AddConstantBuffer("OrvixInstancingBlock", 0, 0);
    p.constantBuffers[cb].kind = kConstantBufferInstancing;
    p.AddMatrixParam("orvix_ObjectToWorldArray", 0, matrices, kShaderParamFloat, 4, 4, cb, kValueParamMatrix, nullptr);
    p.AddVectorParam("_Fade", 0, floats, kShaderParamFloat, 1, cb, nullptr);
    // The -1 places _Color in no constant buffer, so the program reads it but it cannot vary by
    // instance.
    p.AddVectorParam("_Color", 0, 0, kShaderParamFloat, 4, -1, nullptr);
    return p;
}

using gfxdevicetest::Name;

TEST(GfxDeviceInstancingTest, PropsComeFromThePerInstanceBlock)
{
    const GpuProgramParameters vertex = InstancedProgram(125, 250);
    const GpuProgramParameters* stages[6] = {nullptr, &vertex, nullptr, nullptr, nullptr, nullptr};
    InstancingProps props;
    BuildInstancingProps(props, stages);
    // The shorter array sets the limit: 125 matrices against 250 floats.
    EXPECT_EQ(props.maxInstances, 125);
    // One 4x4 float matrix takes 64 bytes and _Fade adds 4.
    EXPECT_EQ(props.bytesPerInstance, 68);
    // This counts the matrix and _Fade, while the props list below counts differently: the matrix
    // appears only in the builtin mask, and _Color is listed although it is not per instance.
    EXPECT_EQ(props.propertyCount, 2);
    EXPECT_EQ(props.builtinMask, 1u << kInstancingObjectToWorld);
    ASSERT_EQ(props.props.size(), 2u); // _Fade per instance, _Color read but not per instance

    // A renderer sheet of single values is compatible unless it overrides what is not per instance, or
    // holds a texture or an array.
    ShaderPropertySheet fade;
    fade.SetFloat(Name("_Fade"), 0, 0.5f);
    fade.SetFloat(Name("_Unrelated"), 0, 1.0f);
    EXPECT_TRUE(IsSheetInstanceCompatible(props, fade));
    ShaderPropertySheet color;
    color.SetVector(Name("_Color"), Vector4f(1, 0, 0, 1), 0);
    EXPECT_FALSE(IsSheetInstanceCompatible(props, color));
    ShaderPropertySheet texture;
    // The program does not read _MainTex, yet a texture rules the sheet out all the same. An array
    // does so too, even under the per-instance name _Fade.
    texture.SetTextureId(Name("_MainTex"), 3, kTexDim2D, 0);
    EXPECT_FALSE(IsSheetInstanceCompatible(props, texture));
    ShaderPropertySheet array;
    const float values[2] = {1, 2};
    array.SetArray(Name("_Fade"), kShaderPropFloat, values, 2);
    EXPECT_FALSE(IsSheetInstanceCompatible(props, array));

    const GpuProgramParameters plain = InstancedProgram(0, 0);
    const GpuProgramParameters* none[6] = {&plain, nullptr, nullptr, nullptr, nullptr, nullptr};
    // Refilling the same props has to replace the 125 left by the first call.
    BuildInstancingProps(props, none);
    EXPECT_EQ(props.maxInstances, 0);
}

TEST(GfxDeviceInstancingTest, BuiltinArraysAreFilledFromTheNodes)
{
    // The sign of a fade is dropped, and values near or above 1 stop at 15/16 = 0.9375. The
    // expected numbers are exact in binary, so plain equality holds.
    const struct
    {
        float in, out;
    } fades[] = {{0.5f, 0.5f}, {0.99f, 0.9375f}, {-0.25f, 0.25f}, {0.0f, 0.0f}, {2.0f, 0.9375f}};
    for (const auto& f : fades)
        EXPECT_EQ(InstancingLODFade(f.in), f.out) << f.in;

    InstancingProps props;
    props.maxInstances = 8;
    props.builtinMask = (1u << kInstancingSpriteFlip) | (1u << kInstancingObjectToWorld) | (1u << kInstancingWorldToObject);
    props.propertyCount = 3;
    // Two matrices of 64 bytes and one vector of 16 make 144.
    props.bytesPerInstance = 144;
    InstancingNode nodes[2] = {};
    nodes[0].world = Matrix4x4f::identity;
    nodes[0].world[12] = 3.0f;
    nodes[0].flipX = 1;
    nodes[1].world = Matrix4x4f::identity;
    nodes[1].flipY = 1;
    const InstancingListEntry entries[2] = {{0, 0}, {1, 0}};
    ShaderPropertySheet* sheet = CreateInstanceSheet(props, 2);
    FillInstanceData(props, *sheet, 0, entries, 2, nodes);
    const InstancingNames& names = GetInstancingNames();
    const int32_t flip = sheet->Find(names.builtins[kInstancingSpriteFlip], kShaderPropVector);
    const int32_t toWorld = sheet->Find(names.builtins[kInstancingObjectToWorld], kShaderPropMatrix);
    const int32_t toObject = sheet->Find(names.builtins[kInstancingWorldToObject], kShaderPropMatrix);
    ASSERT_TRUE(flip >= 0 && toWorld >= 0 && toObject >= 0);
    const float* f = reinterpret_cast<const float*>(sheet->GetValueData(flip));
    EXPECT_EQ(std::vector<float>(f, f + 3), (std::vector<float>{-1, 1, 0}));
    // Vectors lie four floats apart, so the second node's flip starts at f + 4.
    EXPECT_EQ(std::vector<float>(f + 4, f + 7), (std::vector<float>{1, -1, 0}));
    const float* w = reinterpret_cast<const float*>(sheet->GetValueData(toWorld));
    const float* o = reinterpret_cast<const float*>(sheet->GetValueData(toObject));
    EXPECT_EQ(w[12], 3.0f);
    // Element 12 is the x translation, so the inverse of a move by 3 holds -3. The second node's
    // matrix starts 16 floats further on.
    EXPECT_EQ(o[12], -3.0f);
    EXPECT_EQ(o[16 + 12], 0.0f);
    // The data pointers above lead into the sheet, so its release comes after the last read.
    sheet->Release();
}

// Shared sheets carry the instance arrays and are just counted. Copied sheets carry the base
// instance, which is read without testing what Find returns, so each of them must hold it.
struct InstancedDevice final : TraceGfxDevice
{
    std::vector<uint32_t> instances, offsets;
    std::vector<float> bases;
    int32_t sheets = 0;
    void SetShaderPropertiesShared(const ShaderPropertySheet&) override { ++sheets; }
    void SetShaderPropertiesCopied(const ShaderPropertySheet& sheet) override
    {
        bases.push_back(sheet.GetFloat(sheet.Find(GetInstancingNames().baseInstanceID, kShaderPropFloat)));
    }
    void DrawBuffers(GfxBuffer*, const VertexStreamSource*, int32_t, const DrawBuffersRange* ranges, int32_t, VertexDeclaration*, uint32_t) override
    {
        instances.push_back(ranges[0].instanceCount);
        offsets.push_back(ranges[0].instanceOffset);
    }
};

bool Geometry(void* calls, const InstancingNode&, int32_t, InstancedGeometry& out)
{
    ++*static_cast<int32_t*>(calls);
    out.range.indexCount = 36;
    return true;
}

// With 300 nodes of one mesh and 10 of another, the sheets take nodes 0 to 124, 125 to 249 and 250
// to 309. The last sheet spans both meshes, so it is drawn twice: 50 instances from offset 0 and
// 10 from offset 50. That makes four draws from three sheets.
TEST(GfxDeviceInstancingTest, RunsSplitAtTheLimitAndAtMeshChanges)
{
    InstancingProps props;
    props.maxInstances = 125;
    props.builtinMask = 1u << kInstancingObjectToWorld;
    props.propertyCount = 1;
    props.bytesPerInstance = 64;
    std::vector<InstancingNode> nodes(310);
    std::vector<InstancingListEntry> entries(310);
    for (int32_t i = 0; i < 310; ++i)
    {
        nodes[static_cast<size_t>(i)].world = Matrix4x4f::identity;
        nodes[static_cast<size_t>(i)].meshKey = i < 300 ? 1 : 2;
        entries[static_cast<size_t>(i)] = {i, 0};
    }
    InstancedDevice device;
    int32_t calls = 0;
    DrawInstancedNodes(device, props, nodes.data(), entries.data(), 310, &Geometry, &calls);
    EXPECT_EQ(device.instances, (std::vector<uint32_t>{125, 125, 50, 10}));
    // Each base is the draw's offset within its sheet plus a half, so offset 50 gives 50.5.
    EXPECT_EQ(device.bases, (std::vector<float>{0.5f, 0.5f, 0.5f, 50.5f}));
    EXPECT_EQ(device.offsets, (std::vector<uint32_t>{0, 0, 0, 50}));
    EXPECT_EQ(device.sheets, 3);
    EXPECT_EQ(calls, 2); // the geometry of each mesh is asked for once
}
} // namespace

namespace
{
// Keeps a copy of every sheet made current.
struct SheetDevice final : TraceGfxDevice
{
    std::vector<ShaderPropertySheet> sheets;
    std::vector<uint32_t> instances;
    void SetShaderPropertiesShared(const ShaderPropertySheet& sheet) override { sheets.emplace_back(sheet); }
    void SetShaderPropertiesCopied(const ShaderPropertySheet&) override {}
    void DrawBuffers(GfxBuffer*, const VertexStreamSource*, int32_t, const DrawBuffersRange* ranges, int32_t, VertexDeclaration*, uint32_t) override
    {
        instances.push_back(ranges[0].instanceCount);
    }
};

TEST(GfxDeviceInstancingTest, ACommandBufferMeshPadsShortUserArraysWithTheMaterial)
{
    const ShaderPropertyName color = Name("_InstanceColor");
    ShaderPropertySheet material;
    material.SetVector(color, Vector4f(1, 0, 0, 1), 0);
    InstancingProps props;
    props.maxInstances = 125;
    props.builtinMask = 1u << kInstancingObjectToWorld;
    props.props = {{color, 2}};
    // Values the user's arrays lack come from this sheet. The props hold only its address, so the
    // material has to outlive the draws.
    props.defaultSheet = &material;
    std::vector<Matrix4x4f> worlds(10, Matrix4x4f::identity);
    for (size_t i = 0; i < worlds.size(); ++i)
        worlds[i][12] = static_cast<float>(i);
    const Vector4f blue[4] = {Vector4f(0, 0, 1, 1), Vector4f(0, 0, 1, 1), Vector4f(0, 0, 1, 1), Vector4f(0, 0, 1, 1)};
    ShaderPropertySheet user;
    user.SetArray(GetInstancingNames().builtins[kInstancingObjectToWorld], kShaderPropMatrix, worlds.data(), 10);
    user.SetArray(color, kShaderPropVector, blue, 4);
    SheetDevice device;
    DrawMeshInstanced(device, props, user, InstancedGeometry());
    // The matrix array's length gives the instance count, 10, even though only 4 colours are
    // supplied.
    EXPECT_EQ(device.instances, (std::vector<uint32_t>{10}));
    ASSERT_EQ(device.sheets.size(), 1u);
    const ShaderPropertySheet& chunk = device.sheets[0];
    const int32_t colors = chunk.Find(color, kShaderPropVector);
    const int32_t matrices = chunk.Find(GetInstancingNames().builtins[kInstancingObjectToWorld], kShaderPropMatrix);
    ASSERT_TRUE(colors >= 0 && matrices >= 0);
    EXPECT_EQ(chunk.GetElementCount(colors), 10);
    const float* c = reinterpret_cast<const float*>(chunk.GetValueData(colors));
    EXPECT_EQ(c[4 * 3 + 2], 1.0f); // element 3: the user's blue
    EXPECT_EQ(c[4 * 4 + 0], 1.0f); // element 4 on: the material's red
    EXPECT_EQ(c[4 * 9 + 2], 0.0f);
    // The loop above set each x translation to the matrix's index, so a 9 here shows that the
    // matrices kept their order.
    EXPECT_EQ(reinterpret_cast<const float*>(chunk.GetValueData(matrices))[16 * 9 + 12], 9.0f);

    // Once a per-instance value is missing from the user's sheet, the first chunk gets a sheet of its own
    // even where the user's arrays are long enough.
    const ShaderPropertyName fade = Name("_InstanceFade");
    props.props = {{color, 2}, {fade, 1}};
    // The list goes in sorted by name, an order the braces above do not promise.
    std::sort(props.props.begin(), props.props.end(), [](const InstancingProp& a, const InstancingProp& b) { return a.name < b.name; });
    ShaderPropertySheet full;
    full.SetArray(GetInstancingNames().builtins[kInstancingObjectToWorld], kShaderPropMatrix, worlds.data(), 10);
    std::vector<Vector4f> tens(10, Vector4f(0, 0, 1, 1));
    full.SetArray(color, kShaderPropVector, tens.data(), 10);
    full.SetFloat(Name("_NotPerInstance"), 0, 1.0f);
    SheetDevice partial;
    DrawMeshInstanced(partial, props, full, InstancedGeometry());
    ASSERT_EQ(partial.sheets.size(), 2u); // the missing fades, then the chunk
    EXPECT_GE(partial.sheets[0].Find(fade, kShaderPropFloat), 0);
    // A property that is not per instance is left out of the chunk's sheet, which shows that the
    // user's sheet was not passed on as it stands.
    EXPECT_LT(partial.sheets[1].Find(Name("_NotPerInstance"), kShaderPropFloat), 0);
    EXPECT_GE(partial.sheets[1].Find(color, kShaderPropVector), 0);

    // A user sheet without world matrices draws nothing.
    SheetDevice none;
    // The material holds only a colour, so there is no matrix array to take an instance count
    // from.
    DrawMeshInstanced(none, props, material, InstancedGeometry());
    EXPECT_TRUE(none.instances.empty());
}
} // namespace
