/*
 * Drives RenderGIMetaPassObjects with a fake device and a table of fake material functions, then
 * checks what was drawn, logged and read back. The fixture installs both as globals, along with a
 * scene and a temporary texture pool, and builds one-triangle renderers on request. During a
 * render the material functions consult s_MetaPasses and s_FailingMaterial and record the passes
 * they set in s_Set, while draws and readbacks land in the device's log. These records are
 * file-level statics, so SetUp has to reset them before each test.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "Runtime/Cameras/GIMetaPassDrawing.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/utilities/ImageReference.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Meshes/MeshEditing.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Shaders/BuiltinMaterials.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Textures/RenderTexturePool.h"
#include "Testing/DrawingTraceDevice.h"
#include "Testing/LogCapture.h"

namespace
{
// Reads back every texel as A, R, G, B = 255, 10, 20, 30 (half-float images stay zero).
struct MetaDrawingDevice : DrawingTraceDevice
{
    // Held here so that SetMetaPass can ask the device, while a pass is being set, which of the
    // two draws it belongs to.
    bool wire = false;
    void SetWireframe(bool on) override
    {
        DrawingTraceDevice::SetWireframe(on);
        wire = on;
    }
    bool GetWireframe() override { return wire; }
    bool ReadbackImage(ImageReference& image, int32_t left, int32_t bottom, int32_t width, int32_t height, int32_t x, int32_t y) override
    {
        // The base call leaves the log entry that the tests count; its result is dropped and
        // success is reported whatever the format.
        DrawingTraceDevice::ReadbackImage(image, left, bottom, width, height, x, y);
        if (image.format == kTexFormatARGB32)
            for (int32_t row = 0; row < image.height; ++row)
                for (int32_t t = 0; t < image.width; ++t)
                {
                    // Fills the whole image, not just the rectangle asked for. With every texel
                    // equal, dilating and halving cannot change the values, so the output check
                    // depends on the channel order alone.
                    uint8_t* p = image.Row(row) + t * 4;
                    p[0] = 255, p[1] = 10, p[2] = 20, p[3] = 30;
                }
        return true;
    }
};

// Materials as a recording: those listed in s_MetaPasses have meta passes (the last one counts); the
// failing material's pass cannot be set.
std::vector<std::pair<int32_t, std::vector<int32_t>>> s_MetaPasses;
// Zero means that no material is meant to fail.
int32_t s_FailingMaterial = 0;
// One "material/pass" entry for each pass set, in call order, with " wire" added when wireframe
// was on; a refused pass leaves no entry.
std::vector<std::string> s_Set;
int32_t MetaQueueOf(int32_t) { return 2000; }
// Returns how many passes were written, not how many exist. Passes {1, 3} with room for two give
// 1, 3 and a count of 2; with room for one they give 1 and a count of 1. Any light mode other than
// meta gives 0.
int32_t FindMetaPasses(int32_t materialID, int32_t lightMode, int32_t* out, int32_t capacity)
{
    int32_t count = 0;
    for (const auto& entry : s_MetaPasses)
        if (entry.first == materialID && lightMode == kLightModeMeta)
            for (int32_t pass : entry.second)
                if (count < capacity)
                    out[count++] = pass;
    return count;
}
bool SetMetaPass(int32_t materialID, int32_t pass, GfxDevice& device, const ShaderPropertySheet&)
{
    if (materialID == s_FailingMaterial)
        return false;
    // Wireframe is read at this moment, so the suffix appears only if the renderer switches it on
    // before setting the pass.
    s_Set.push_back(std::to_string(materialID) + "/" + std::to_string(pass) + (device.GetWireframe() ? " wire" : ""));
    return true;
}
// Filled by position, so the functions must keep the order in which RenderMaterialOps declares its
// members.
const RenderMaterialOps kMetaMaterials = {&MetaQueueOf, &FindMetaPasses, &SetMetaPass, nullptr};

std::string s_Console;
// Appends the formatted text without a separator, cut to 511 characters, so a longer message would
// no longer match in full.
bool KeepConsole(int32_t, const char* format, va_list args)
{
    char line[512];
    vsnprintf(line, sizeof(line), format, args);
    s_Console += line;
    return true;
}

class GIMetaPassDrawingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        device.SetRenderer(kGfxRendererOpenGLES3);
        SetGfxDevice(&device);
        SetRendererScene(&scene);
        SetRenderMaterialOps(&kMetaMaterials);
        CreateTemporaryRenderTexturePool();
        s_MetaPasses.clear();
        s_Set.clear();
        s_Console.clear();
        s_FailingMaterial = 0;
        mesh = ObjectProduce<Mesh>();
        const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        const float normals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
        const uint16_t indices[] = {0, 1, 2};
        MeshSetVertices(*mesh, positions, 3);
        MeshSetNormals(*mesh, normals, 3);
        MeshSetTriangles(*mesh, indices, 3, 0, 0, kMeshIndices16);
    }
    void TearDown() override
    {
        // Renderers go before the materials and the mesh they refer to, and all objects go while
        // the pool, scene and device are still installed.
        for (GameObject* go : made)
            DestroyGameObjectHierarchy(*go);
        for (Material* m : materials)
            DestroyObjectAndFree(m);
        DestroyObjectAndFree(mesh);
        DestroyTemporaryRenderTexturePool();
        SetRenderMaterialOps(nullptr);
        // The scene and device are members that die with the fixture, so the globals must let go
        // of them here.
        SetRendererScene(nullptr);
        SetGfxDevice(nullptr);
    }
    Material& MakeMaterial(const char* name, uint32_t lightmapFlags)
    {
        Material* m = ObjectProduce<Material>();
        m->SetName(name);
        m->m_LightmapFlags = lightmapFlags;
        materials.push_back(m);
        return *m;
    }
    // Gives the renderer one slot for each material, in order. The pointers must not be null, and
    // the game object is destroyed in TearDown.
    MeshRenderer& MakeRenderer(const char* name, std::vector<Material*> with)
    {
        const char* const classes[] = {"Transform", "MeshFilter", "MeshRenderer", nullptr};
        GameObject* go = CreateGameObjectWithComponents(name, classes);
        made.push_back(go);
        go->QueryComponent<MeshFilter>()->SetSharedMesh(mesh->GetInstanceID());
        MeshRenderer& r = *go->QueryComponent<MeshRenderer>();
        r.SetMaterialCount(static_cast<int32_t>(with.size()));
        for (size_t i = 0; i < with.size(); ++i)
            r.SetMaterial(static_cast<int32_t>(i), PPtr<Material>(with[i]->GetInstanceID()));
        return r;
    }
    static size_t Occurrences(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        // Resumes one character after each match, so overlapping matches count too: "aa" occurs
        // twice in "aaa".
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
    // Counts over the log of the whole test, so a second render adds to the numbers of the first.
    size_t Count(const std::string& call) const { return Occurrences(device.GetLog(), call); }

    MetaDrawingDevice device;
    RendererScene scene;
    Mesh* mesh = nullptr;
    std::vector<GameObject*> made;
    std::vector<Material*> materials;
    const GIMetaPassSettings settings = {1.0f, true};
};
} // namespace

// Each renderer's materials draw their own last meta pass, twice (the second time in wireframe), into a
// target at twice the output size that comes back dilated, halved and turned to R, G, B, A. A material
// without a meta pass takes the fallback's, and without one it is left out with the console line; a pass
// that cannot be set is left out with the error; the renderer's own values reach the device.
TEST_F(GIMetaPassDrawingTest, RenderersDrawTheirMetaPassesIntoTheSystemsImage)
{
    Material& lit = MakeMaterial("Lit", 4);
    Material& plain = MakeMaterial("Plain", 4);
    Material& broken = MakeMaterial("Broken", 4);
    // Lit has two passes to show that 3 is taken over 1; Plain is left out of the list and so has
    // none.
    s_MetaPasses = {{lit.GetInstanceID(), {1, 3}}, {broken.GetInstanceID(), {0}}};
    s_FailingMaterial = broken.GetInstanceID();
    MeshRenderer& first = MakeRenderer("First", {&lit, &broken});
    first.GetWritablePropertySheet();
    MakeRenderer("Second", {&plain});
    // Only the second object's first vector has a w of 0.5. Reading it back below shows that the
    // vector is set even for an object that draws nothing.
    const GIMetaPassObject objects[] = {{first.GetInstanceID(), Vector4f(0.5f, 0.5f, 0.25f, 0), Vector4f(1, 1, 0, 0)},
        {made[1]->QueryComponent<MeshRenderer>()->GetInstanceID(), Vector4f(0.25f, 0.25f, 0, 0.5f), Vector4f(1, 1, 0, 0)}};

    std::vector<uint8_t> out(2 * 2 * 4, 0);
    {
        LogCapture log;
        const ConsoleHook previous = GetConsoleHook();
        SetConsoleHook(&KeepConsole);
        const bool rendered = RenderGIMetaPassObjects(objects, 2, 2, 2, false, out.data(), nullptr, settings);
        // Restored before the assertion, which would leave the test on failure with the hook still
        // installed.
        SetConsoleHook(previous);
        ASSERT_TRUE(rendered);
        // One message for each draw, filled and wireframe.
        ASSERT_EQ(log.Messages().size(), 2u);
        EXPECT_EQ(log.Messages()[0].message,
            "GI: Setting up material 'Broken' failed. Does your shader have compilation errors? Object 'First' will not be affecting GI.");
    }
    const std::string lit3 = std::to_string(lit.GetInstanceID()) + "/3";
    EXPECT_EQ(s_Set, (std::vector<std::string>{lit3, lit3 + " wire"}));
    // Once for each of the two draws.
    const std::string missing =
        "GI: material 'Plain' does not have Meta pass, and could not find default material. Object 'Second' will not be affecting GI.\n";
    EXPECT_EQ(Occurrences(s_Console, missing), 2u);
    // Both belong to Lit, as Broken and Plain add no draw.
    EXPECT_EQ(Count("DrawBuffers("), 2u);
    EXPECT_EQ(Count("SetShaderPropertiesShared("), 2u);
    EXPECT_EQ(Count("ReadbackImage("), 1u);
    // A 2 by 2 output is rendered at twice its size, so the readback covers 4 by 4 texels from the
    // origin.
    EXPECT_NE(device.GetLog().find(", 0, 0, 4, 4, 0, 0)"), std::string::npos);
    for (size_t t = 0; t < 4; ++t)
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 4 * t, out.begin() + 4 * t + 4), (std::vector<uint8_t>{10, 20, 30, 255}));
    int32_t st = -1;
    ASSERT_TRUE(FindBuiltinVector("orvix_DynamicLightmapST", &st));
    EXPECT_EQ(device.GetBuiltinVector(st).w, 0.5f);
    // Every temporary target has gone back to the pool.
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0);

    // With a fallback that has a meta pass, the plain material draws with it.
    Material* standard = GetStandardMaterial();
    ASSERT_NE(standard, nullptr);
    // Until now the standard material had no listed pass, which is why the first render found no
    // usable fallback.
    s_MetaPasses.push_back({standard->GetInstanceID(), {2}});
    s_Set.clear();
    {
        LogCapture log;
        ASSERT_TRUE(RenderGIMetaPassObjects(objects + 1, 1, 2, 2, false, out.data(), nullptr, settings));
    }
    EXPECT_EQ(s_Set, (std::vector<std::string>{std::to_string(standard->GetInstanceID()) + "/2", std::to_string(standard->GetInstanceID()) + "/2 wire"}));
}

// Emission draws only the materials whose own flags give the emission asked for (realtime: flags & 5 is
// 1), into a target of half floats; an empty list still reads back a cleared image.
TEST_F(GIMetaPassDrawingTest, EmissionDrawsOnlyMaterialsThatEmitInRealtime)
{
    // The flags masked with 5 give 1, 0 and 5 for the three materials, so only the first
    // qualifies. All three have a meta pass, which leaves the flags as the only reason to skip
    // one.
    Material& realtime = MakeMaterial("Realtime", 1);
    Material& baked = MakeMaterial("Baked", 2);
    Material& blackRealtime = MakeMaterial("Black", 5);
    s_MetaPasses = {{realtime.GetInstanceID(), {0}}, {baked.GetInstanceID(), {0}}, {blackRealtime.GetInstanceID(), {0}}};
    MeshRenderer& r = MakeRenderer("Lamp", {&realtime, &baked, &blackRealtime});
    const GIMetaPassObject object = {r.GetInstanceID(), Vector4f(1, 1, 0, 0), Vector4f(1, 1, 0, 0)};
    // Eight bytes a texel, for four half floats. The non-zero fill proves that the zeros expected
    // below were written by the render.
    std::vector<uint8_t> out(2 * 2 * 8, 0xEE);
    ASSERT_TRUE(RenderGIMetaPassObjects(&object, 1, 2, 2, true, out.data(), nullptr, settings));
    const std::string id = std::to_string(realtime.GetInstanceID());
    EXPECT_EQ(s_Set, (std::vector<std::string>{id + "/0", id + "/0 wire"}));
    EXPECT_EQ(out, std::vector<uint8_t>(2 * 2 * 8, 0));

    s_Set.clear();
    ASSERT_TRUE(RenderGIMetaPassObjects(nullptr, 0, 1, 1, false, out.data(), nullptr, settings));
    EXPECT_TRUE(s_Set.empty());
    // The log still holds the two draws of the emission render, so the empty list added none.
    EXPECT_EQ(Count("DrawBuffers("), 2u);
}
