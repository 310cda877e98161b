// Which of a material's passes the forward loop may draw, as the materials' half of the seam answers it.
#include <gtest/gtest.h>

#include "Runtime/Cameras/RenderLoops/BatchRenderer.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Cameras/StandaloneRender.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/GrabPass.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"
#include "Runtime/Textures/RenderTexturePool.h"

void InstallMaterialPasses();

namespace
{
class ForwardPassFilterTest : public shadertest::ShaderTest
{
protected:
    void SetUp() override
    {
        shadertest::ShaderTest::SetUp();
        MakeErrorShader();
        m_Saved = GetRenderMaterialOps();
        m_SavedShaders = GetRenderReplacementOps();
        m_SavedBatchingMode = GetMaterialBatchingModeFunction();
        InstallMaterialPasses();
    }
    void TearDown() override
    {
        SetRenderMaterialOps(m_Saved);
        SetRenderReplacementOps(m_SavedShaders);
        SetMaterialBatchingModeFunction(m_SavedBatchingMode);
        shadertest::ShaderTest::TearDown();
    }
    const RenderMaterialOps* m_Saved = nullptr;
    const RenderReplacementOps* m_SavedShaders = nullptr;
    MaterialBatchingModeFunction m_SavedBatchingMode = nullptr;
};

// A pass that asks for soft vegetation draws only while the quality level has it on; a light mode the
// material turns off, named in any case, never draws; the other passes always do.
TEST_F(ForwardPassFilterTest, SoftVegetationAndDisabledLightModesDropPasses)
{
    shadertest::PassSpec base, add, vegetation;
    base.lightMode = "ForwardBase";
    add.lightMode = "ForwardAdd";
    vegetation.lightMode = "ForwardBase";
    SerializedShader* form = shadertest::MakeForm("Test/Vegetation", {{base, add, vegetation}});
    form->m_SubShaders[0].m_Passes[2].m_State.m_Tags.Set(ShaderTagNameToId("RequireOptions"), ShaderTagNameToId("SoftVegetation"));
    Shader* shader = MakeShader(form);
    Material* material = Track(MaterialCreate(shader));
    ASSERT_NE(material->m_SharedData, nullptr);
    const RenderMaterialOps& ops = *GetRenderMaterialOps();
    ASSERT_NE(ops.forwardPassUsable, nullptr);

    struct Case
    {
        const char* disabled;
        bool softVegetation;
        bool usable[3];
    };
    const Case cases[] = {
        {"", true, {true, true, true}},
        {"", false, {true, true, false}},
        {"forwardadd", true, {true, false, true}},
        {"FORWARDBASE", false, {false, true, false}},
        {"ShadowCaster", true, {true, true, true}},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(material->EnsureUnique());
        dynamic_array<int32_t>& disabled = material->GetWritableData().disabledPasses;
        disabled.clear();
        if (*c.disabled)
            disabled.push_back(ShaderTagNameToId(c.disabled));
        for (int32_t pass = 0; pass < 3; ++pass)
            EXPECT_EQ(ops.forwardPassUsable(material->GetInstanceID(), nullptr, -1, pass, c.softVegetation), c.usable[pass])
                << "pass " << pass << " with '" << c.disabled << "' disabled, soft vegetation " << c.softVegetation;
    }
    // A pass the sub-shader does not have, or a material that is gone, draws nothing.
    EXPECT_FALSE(ops.forwardPassUsable(material->GetInstanceID(), nullptr, -1, 3, true));
    EXPECT_FALSE(ops.forwardPassUsable(0, nullptr, -1, 0, true));
}

// The forward loop draws a shader's forward sub-shader; on a vertex-lit camera, or when the shader has none,
// its vertex-lit one for the node (lightmapped or not); with neither it draws nothing.
TEST_F(ForwardPassFilterTest, TheForwardLoopChoosesTheForwardSubShaderElseTheVertexLitOne)
{
    shadertest::PassSpec forward, vertex, vertexLM, always;
    forward.lightMode = "ForwardBase";
    vertex.lightMode = "Vertex";
    vertexLM.lightMode = "VertexLM";
    struct Case
    {
        const char* name;
        std::vector<std::vector<shadertest::PassSpec>> subShaders;
        bool vertexLitPath, lightmapped;
        int32_t subShader; // -1: not drawn
        bool vertexLit, active;
    };
    const Case cases[] = {
        {"forward then vertex-lit", {{forward}, {vertex, vertexLM}}, false, false, 0, false, true},
        {"forward then vertex-lit, vertex-lit camera", {{forward}, {vertex, vertexLM}}, true, false, 1, true, false},
        {"forward then vertex-lit, vertex-lit camera, lightmapped", {{forward}, {vertex, vertexLM}}, true, true, 1, true, false},
        {"vertex-lit then forward", {{vertex}, {forward}}, false, false, 0, true, true},
        {"vertex-lit only, lightmapped", {{vertex}}, false, true, -1, false, false},
        {"vertex-lit then lightmapped vertex-lit", {{vertex}, {vertexLM}}, false, true, 1, true, false},
        {"unlit only", {{always}}, false, false, 0, false, true},
        {"unlit only, vertex-lit camera", {{always}}, true, false, 0, true, true},
    };
    const RenderMaterialOps& ops = *GetRenderMaterialOps();
    ASSERT_NE(ops.chooseForwardSubShader, nullptr);
    int n = 0;
    for (const Case& c : cases)
    {
        Shader* shader = MakeShader(shadertest::MakeForm(("Test/Choice" + std::to_string(n++)).c_str(), c.subShaders));
        Material* material = Track(MaterialCreate(shader));
        ForwardSubShaderChoice choice;
        EXPECT_EQ(ops.chooseForwardSubShader(material->GetInstanceID(), c.vertexLitPath, c.lightmapped, choice), c.subShader >= 0) << c.name;
        if (c.subShader < 0)
            continue;
        EXPECT_EQ(choice.shader, shader) << c.name;
        EXPECT_EQ(choice.subShader, c.subShader) << c.name;
        EXPECT_EQ(choice.vertexLit, c.vertexLit) << c.name;
        EXPECT_EQ(choice.active, c.active) << c.name;
    }
    ForwardSubShaderChoice none;
    EXPECT_FALSE(ops.chooseForwardSubShader(0, false, false, none)) << "a material that is gone";
}

// The deferred paths draw a shader's sub-shader of their path, which is the active one unless that one
// has no lighting pass of any path; a sub-shader of an earlier path ahead of it leaves the shader to the
// forward loop.
TEST_F(ForwardPassFilterTest, TheDeferredPathsChooseTheSubShaderOfTheirPath)
{
    shadertest::PassSpec deferred, prepassBase, prepassFinal, forward, caster;
    deferred.lightMode = "Deferred";
    prepassBase.lightMode = "PrepassBase";
    prepassFinal.lightMode = "PrepassFinal";
    forward.lightMode = "ForwardBase";
    caster.lightMode = "ShadowCaster";
    struct Case
    {
        const char* name;
        std::vector<std::vector<shadertest::PassSpec>> subShaders;
        int32_t renderPath;
        int32_t subShader; // -1: not drawn
        bool active;
    };
    const Case cases[] = {
        {"deferred first", {{deferred, forward}, {forward}}, kRenderPathDeferred, 0, true},
        {"caster only, then deferred", {{caster}, {deferred}}, kRenderPathDeferred, 1, false},
        {"forward, then deferred", {{forward}, {deferred}}, kRenderPathDeferred, -1, false},
        {"no deferred pass", {{forward}}, kRenderPathDeferred, -1, false},
        {"caster only, then prepass", {{caster}, {prepassBase, prepassFinal}}, kRenderPathPrepass, 1, false},
        {"prepass first", {{prepassBase, prepassFinal}}, kRenderPathPrepass, 0, true},
        {"forward, then prepass", {{forward}, {prepassBase, prepassFinal}}, kRenderPathPrepass, -1, false},
    };
    const RenderMaterialOps& ops = *GetRenderMaterialOps();
    ASSERT_NE(ops.chooseDeferredSubShader, nullptr);
    // Deferred passes load only where the device can draw them.
    GraphicsCaps& caps = GetGraphicsCaps();
    const uint8_t savedDeferred = caps.hasDeferredShading;
    caps.hasDeferredShading = 1;
    int n = 0;
    for (const Case& c : cases)
    {
        Shader* shader = MakeShader(shadertest::MakeForm(("Test/DeferredChoice" + std::to_string(n++)).c_str(), c.subShaders));
        Material* material = Track(MaterialCreate(shader));
        ForwardSubShaderChoice choice;
        EXPECT_EQ(ops.chooseDeferredSubShader(material->GetInstanceID(), c.renderPath, choice), c.subShader >= 0) << c.name;
        if (c.subShader < 0)
            continue;
        EXPECT_EQ(choice.shader, shader) << c.name;
        EXPECT_EQ(choice.subShader, c.subShader) << c.name;
        EXPECT_EQ(choice.active, c.active) << c.name;
    }
    ForwardSubShaderChoice none;
    EXPECT_FALSE(ops.chooseDeferredSubShader(0, kRenderPathDeferred, none)) << "a material that is gone";
    caps.hasDeferredShading = savedDeferred;
}

// A forward object's lights follow its sub-shader: additive lighting with a "ForwardAdd" pass, none of its
// own when its base pass takes the main directional light only.
TEST_F(ForwardPassFilterTest, SubShaderLightingFlagsComeFromItsPasses)
{
    shadertest::PassSpec base, onlyDirectional, add;
    base.lightMode = "ForwardBase";
    onlyDirectional.lightMode = "ForwardBase";
    add.lightMode = "ForwardAdd";
    SerializedShader* form = shadertest::MakeForm("Test/SubShaderLighting", {{base}, {base, add}, {onlyDirectional}, {onlyDirectional, add}});
    for (int32_t sub : {2, 3})
        form->m_SubShaders[static_cast<size_t>(sub)].m_Passes[0].m_State.m_Tags.Set(ShaderTagNameToId("PassFlags"), ShaderTagNameToId("OnlyDirectional"));
    Shader* shader = MakeShader(form);
    const RenderMaterialOps& ops = *GetRenderMaterialOps();
    ASSERT_NE(ops.forwardSubShaderLighting, nullptr);
    const bool expected[4][2] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (int32_t sub = 0; sub < 4; ++sub)
    {
        bool additive = !expected[sub][0], noLights = !expected[sub][1];
        ASSERT_TRUE(ops.forwardSubShaderLighting(shader, sub, additive, noLights)) << "sub-shader " << sub;
        EXPECT_EQ(additive, expected[sub][0]) << "sub-shader " << sub;
        EXPECT_EQ(noLights, expected[sub][1]) << "sub-shader " << sub;
    }
    bool additive = false, noLights = false;
    EXPECT_FALSE(ops.forwardSubShaderLighting(shader, 4, additive, noLights));
    EXPECT_FALSE(ops.forwardSubShaderLighting(nullptr, 0, additive, noLights));
}

// A sub-shader samples additive lights' shadows when its "ForwardAdd" pass says it supports them; one
// without such a pass, or without the tag, does not.
TEST_F(ForwardPassFilterTest, AdditiveShadowsComeFromTheAdditivePassesShadowSupport)
{
    shadertest::PassSpec base, add, shadowedAdd;
    base.lightMode = "ForwardBase";
    add.lightMode = shadowedAdd.lightMode = "ForwardAdd";
    SerializedShader* form = shadertest::MakeForm("Test/AdditiveShadows", {{base}, {base, add}, {base, shadowedAdd}});
    form->m_SubShaders[2].m_Passes[1].m_State.m_Tags.Set(ShaderTagNameToId("SHADOWSUPPORT"), ShaderTagNameToId("true"));
    Shader* shader = MakeShader(form);
    const RenderMaterialOps& ops = *GetRenderMaterialOps();
    ASSERT_NE(ops.forwardSubShaderTakesAdditionalShadows, nullptr);
    const bool expected[] = {false, false, true};
    for (int32_t sub = 0; sub < 3; ++sub)
        EXPECT_EQ(ops.forwardSubShaderTakesAdditionalShadows(shader, sub), expected[sub]) << "sub-shader " << sub;
    EXPECT_FALSE(ops.forwardSubShaderTakesAdditionalShadows(shader, 3));
    EXPECT_FALSE(ops.forwardSubShaderTakesAdditionalShadows(nullptr, 0));
}

bool GrabCameraSize(int32_t& width, int32_t& height)
{
    width = 32, height = 16;
    return true;
}
bool GrabCameraViewport(const RenderTexture*, bool, int32_t, int32_t, RectInt& viewport)
{
    viewport = {0, 0, 32, 16};
    return true;
}
const RenderTextureCameraOps kGrabCamera = {&GrabCameraSize, &GrabCameraViewport, nullptr, nullptr, nullptr, nullptr};

// The loop's grab map takes a material's grab passes, one record a name, and nothing else.
TEST_F(ForwardPassFilterTest, GrabPassesGoIntoTheLoopsGrabMapOnceAName)
{
    const bool ownPool = GetTemporaryRenderTexturePoolPtr() == nullptr;
    if (ownPool)
        CreateTemporaryRenderTexturePool();
    const RenderTextureCameraOps* savedCamera = GetRenderTextureCameraOps();
    SetRenderTextureCameraOps(&kGrabCamera);
    shadertest::PassSpec grab, base;
    base.lightMode = "ForwardBase";
    SerializedShader* form = shadertest::MakeForm("Test/Grab", {{grab, base, grab}});
    form->m_SubShaders[0].m_Passes[0].m_Type = kSerializedPassGrab;
    form->m_SubShaders[0].m_Passes[0].m_TextureName = "_Behind";
    form->m_SubShaders[0].m_Passes[2].m_Type = kSerializedPassGrab;
    form->m_SubShaders[0].m_Passes[2].m_TextureName = "_Behind";
    Material* material = Track(MaterialCreate(MakeShader(form)));
    const RenderMaterialOps& ops = *GetRenderMaterialOps();
    ASSERT_NE(ops.addGrabPass, nullptr);

    CameraGrabMap map;
    EXPECT_TRUE(ops.addGrabPass(material->GetInstanceID(), nullptr, -1, 0, map));
    EXPECT_FALSE(ops.addGrabPass(material->GetInstanceID(), nullptr, -1, 1, map));
    EXPECT_TRUE(ops.addGrabPass(material->GetInstanceID(), nullptr, -1, 2, map));
    EXPECT_FALSE(ops.addGrabPass(material->GetInstanceID(), nullptr, -1, 3, map));
    EXPECT_FALSE(ops.addGrabPass(0, nullptr, -1, 0, map));
    ASSERT_EQ(map.size(), 1u);
    const GrabPassTexture& entry = *map.begin()->second;
    EXPECT_EQ(entry.rect.width, 32);
    EXPECT_EQ(entry.rect.height, 16);
    EXPECT_EQ(entry.flags, 0u); // named, not yet copied

    CameraGrabMapClear(map);
    GrabPassReleaseAll();
    SetRenderTextureCameraOps(savedCamera);
    if (ownPool)
        DestroyTemporaryRenderTexturePool();
}

// A sub-shader without a caster pass of its own casts through the one its shader shares, a pass of another
// sub-shader; one that refuses shadow casting has none.
TEST_F(ForwardPassFilterTest, ASubShaderWithoutItsOwnCasterTakesTheSharedOne)
{
    shadertest::PassSpec base, caster;
    base.lightMode = "ForwardBase";
    caster.lightMode = "ShadowCaster";
    SerializedShader* form = shadertest::MakeForm("Test/SharedCaster", {{base}, {base, caster}, {base}});
    form->m_SubShaders[2].m_Tags.Set(ShaderTagNameToId("ForceNoShadowCasting"), ShaderTagNameToId("True"));
    Shader* shader = MakeShader(form);
    Material* material = Track(MaterialCreate(shader));
    const RenderReplacementOps& ops = *GetRenderReplacementOps();
    ASSERT_NE(ops.findShadowCasterPass, nullptr);

    ShadowCasterPassRef ref;
    for (int32_t sub : {0, 1})
    {
        ASSERT_TRUE(ops.findShadowCasterPass(material->GetInstanceID(), nullptr, sub, ref)) << "sub-shader " << sub;
        EXPECT_EQ(ref.shader, shader);
        EXPECT_EQ(ref.subShader, 1);
        EXPECT_EQ(ref.pass, 1);
    }
    EXPECT_TRUE(ops.findShadowCasterPass(0, shader, 0, ref)) << "a replacement shader needs no material";
    EXPECT_FALSE(ops.findShadowCasterPass(material->GetInstanceID(), nullptr, 2, ref));
    EXPECT_FALSE(ops.findShadowCasterPass(material->GetInstanceID(), nullptr, 3, ref));
    EXPECT_FALSE(ops.findShadowCasterPass(0, nullptr, 0, ref));

    Shader* plain = MakeShader(shadertest::MakeForm("Test/NoCaster", {{base}, {base}}));
    EXPECT_FALSE(ops.findShadowCasterPass(0, plain, 1, ref));
}

// A pass's batching mode is the "DisableBatching" tag of the shader it comes from: the material's own, or
// the other shader (a replacement) whose pass is applied over the material.
TEST_F(ForwardPassFilterTest, TheBatchingModeIsTheAppliedShadersTag)
{
    auto shaderTagged = [&](const char* name, const char* value) {
        SerializedShader* form = shadertest::MakeForm(name, {{shadertest::PassSpec()}});
        if (*value)
            form->m_SubShaders[0].m_Tags.Set(ShaderTagNameToId("DisableBatching"), ShaderTagNameToId(value));
        return MakeShader(form);
    };
    Shader* off = shaderTagged("Test/NoBatching", "True");
    Shader* fading = shaderTagged("Test/FadingBatching", "LodFading");
    Shader* plain = shaderTagged("Test/Batching", "");
    const int32_t material = Track(MaterialCreate(off))->GetInstanceID();
    MaterialBatchingModeFunction mode = GetMaterialBatchingModeFunction();
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode(material, nullptr), kMaterialBatchingOff);
    EXPECT_EQ(mode(material, off), kMaterialBatchingOff);
    EXPECT_EQ(mode(material, fading), kMaterialBatchingOffWhileLODFading);
    EXPECT_EQ(mode(material, plain), kMaterialBatchingOn);
    // No material: its own shader's passes batch; another shader still has its tag.
    EXPECT_EQ(mode(0, nullptr), kMaterialBatchingOn);
    EXPECT_EQ(mode(0, fading), kMaterialBatchingOffWhileLODFading);
}
} // namespace

// A shader a camera's passes queued for the error shader's form has it once the camera's post-render step
// is done: before the next camera of the frame, and before a scripted render's caller goes on.
TEST_F(ForwardPassFilterTest, AShaderQueuedDuringACameraIsReplacedAfterItsPostRender)
{
    const ScreenRecord saved = GetScreenRecord();
    GetScreenRecord().screenWidth = 16;
    GetScreenRecord().screenHeight = 16;
    CreateScreenManager();
    RendererScene scene;
    SetRendererScene(&scene);
    const char* const classes[] = {"Transform", "Camera", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Camera", classes);
    Camera& camera = *go->QueryComponent<Camera>();
    const struct
    {
        const char* name;
        void (*render)(Camera& camera);
    } cases[] = {
        {"frame", [](Camera&) { GetRenderManager().RenderCameras(0); }},
        {"scripted", [](Camera& c) { CameraStandaloneRender(c, nullptr, 0); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Shader* shader = MakeShader(shadertest::MakeForm((std::string("Test/Queued/") + c.name).c_str(), {{shadertest::PassSpec()}}));
        ASSERT_TRUE(shader->IsLoaded());
        ShaderQueueReplaceWithError(shader);
        c.render(camera);
        EXPECT_FALSE(shader->IsLoaded());
    }
    GetTemporaryRenderTexturePool().ReleaseAll();
    DestroyGameObjectHierarchy(*go);
    SetRendererScene(nullptr);
    DestroyScreenManager();
    GetScreenRecord() = saved;
}
