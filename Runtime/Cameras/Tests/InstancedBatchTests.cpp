#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Runtime/Cameras/IntermediateRenderers.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Cameras/RenderLoops/BatchRenderer.h"
#include "Runtime/Cameras/RenderLoops/DepthReplacementPasses.h"
#include "Runtime/Cameras/RenderLoops/PerObjectState.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/GfxDeviceInstancing.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Meshes/MeshEditing.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Serialization/Files/FixedSizeBlockAllocator.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Testing/DrawingTraceDevice.h"

namespace
{
// The material seam as a recording: every material has one pass; materials from 100 up take instancing.
std::vector<std::string> s_InstancedDraws;
// Handed out as the program of stage 1 by SetInstancedPass. Tests point it at a local, so TearDown
// clears it.
const GpuProgramParameters* s_Program = nullptr;
// The values SetInstancedPass reports as the material's own; RecordInstancedBatch compares against
// it by address, not by content.
const ShaderPropertySheet* s_MaterialSheet = nullptr;
int32_t InstancedQueueOf(int32_t) { return 2000; }
// Reports pass 0 alone, and no pass when the caller has no room for it.
int32_t OnePass(int32_t, int32_t, int32_t* out, int32_t capacity)
{
    if (capacity < 1)
        return 0;
    out[0] = 0;
    return 1;
}
// Logs a bare "pass", while SetInstancedPass logs "pass, variant ...", so the log shows which of
// the two entries the renderer went through.
bool SetPlainPass(int32_t, int32_t, GfxDevice&, const ShaderPropertySheet&)
{
    s_InstancedDraws.push_back("pass");
    return true;
}
// Whether the pass counts as an instancing pass depends on the loop and the material only; the
// variant also needs bit 2 of the node flags. Material 100 with flags 1 therefore gives
// out.instanced true and the text "variant plain", while flags 3 give "variant instanced".
void SetInstancedPass(int32_t materialID, int32_t, GfxDevice&, const ShaderPropertySheet&, uint32_t nodeFlags, bool allowed, InstancedPassResult& out)
{
    // Starts from a fresh result so that nothing stays from a pass applied into the same object
    // before.
    out = InstancedPassResult();
    out.applied = true;
    out.instanced = allowed && materialID >= 100;
    s_InstancedDraws.push_back(std::string("pass, variant ") + ((nodeFlags & 2u) && out.instanced ? "instanced" : "plain"));
    // Program and sheet are filled in for the plain variant too, so a run that must not instance
    // cannot be told by a missing program. The case "nodes without instancing" relies on that.
    out.stages[1] = s_Program;
    out.materialSheet = s_MaterialSheet;
}
// The last entry is the instanced way to apply a pass; a table may leave it null, as the keyword
// test does.
const RenderMaterialOps kInstancingMaterials = {&InstancedQueueOf, &OnePass, &SetPlainPass, &SetInstancedPass};

void RecordInstancedSingle(const RenderNode& node, int32_t, GfxDevice&) { s_InstancedDraws.push_back("single " + std::to_string(node.customValue)); }
// Writes one line per batch: "instanced x125 0 1 2" when the batch brings instancing properties
// with room for 125 instances, "batch 0 1 2" when it brings none. The trailing numbers are the
// nodes in draw order.
void RecordInstancedBatch(const RenderNodeQueue& queue, const RenderNodeBatch& batch, GfxDevice&)
{
    const InstancingProps* instancing = batch.instancing;
    std::string line = instancing ? "instanced x" + std::to_string(instancing->maxInstances) : "batch";
    // A layout that still points to another material's sheet adds a suffix, which makes the
    // comparison with the expected line fail.
    if (instancing && instancing->defaultSheet != s_MaterialSheet)
        line += " without the material's values";
    // Entries hold indices into the queue; customValue is the number SetUp gave the node.
    for (int32_t i = 0; i < batch.count; ++i)
        line += " " + std::to_string(queue.GetNode(batch.entries[i].nodeIndex).customValue);
    s_InstancedDraws.push_back(line);
}
// The batching mode given for every material and shader; a test that changes it is covered by the
// reset in TearDown.
int32_t s_InstancedBatchingMode = kMaterialBatchingOn;
int32_t InstancedBatchingModeOf(int32_t, Shader*) { return s_InstancedBatchingMode; }

// Builds a program with one instancing constant buffer and, unless arraySize is 0, an
// object-to-world matrix array in it. The array size comes back as the instance limit in the log:
// 125 gives "x125", 16 gives "x16". With 0 the buffer is still there but holds no array, and runs
// fall back to "batch".
GpuProgramParameters PerInstanceProgram(int32_t arraySize)
{
    GpuProgramParameters p;
    const int32_t cb = p.AddConstantBuffer("OrvixInstancingBatch", 0, 0);
    // AddConstantBuffer returns the index of the new buffer, whose kind is then set here to mark
    // it as the instancing one.
    p.constantBuffers[cb].kind = kConstantBufferInstancing;
    if (arraySize != 0)
        p.AddMatrixParam("orvix_ObjectToWorldArray", 0, arraySize, kShaderParamFloat, 4, 4, cb, kValueParamMatrix, nullptr);
    return p;
}

class InstancedBatchTest : public ::testing::Test
{
protected:
    // Installs the globals first and then makes three nodes that share one triangle mesh. Node i
    // of the queue belongs to made[i] and logs itself as number i.
    void SetUp() override
    {
        SetGfxDevice(&device);
        SetRendererScene(&scene);
        SetRenderMaterialOps(&kInstancingMaterials);
        savedBatchingMode = GetMaterialBatchingModeFunction();
        SetMaterialBatchingModeFunction(&InstancedBatchingModeOf);
        // Kept whole, since the tests switch the instancing bit off and on and TearDown puts the
        // full word back.
        savedFeatures = GetGraphicsCaps().shaderFeatureBits;
        GetGraphicsCaps().shaderFeatureBits |= kShaderFeatureInstancing;
        // Has to follow the change of the bit: the render loop works from the copy this call
        // makes, not from the bits themselves.
        UpdateInstancingSupport();
        mesh = ObjectProduce<Mesh>();
        const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        const uint16_t indices[] = {0, 1, 2};
        MeshSetVertices(*mesh, positions, 3);
        MeshSetSubMeshCount(*mesh, 1, false);
        MeshSetTriangles(*mesh, indices, 3, 0, 0, kMeshIndices16);
        for (uint32_t i = 0; i < 3; ++i)
        {
            const char* const classes[] = {"Transform", "MeshFilter", "MeshRenderer", nullptr};
            GameObject* go = CreateGameObjectWithComponents("Node", classes);
            made.push_back(go);
            go->QueryComponent<MeshFilter>()->SetSharedMesh(mesh->GetInstanceID());
            MeshRenderer& renderer = *go->QueryComponent<MeshRenderer>();
            renderer.SetMaterialCount(1);
            // 100 is the lowest id that SetInstancedPass treats as instancing. The depth pass
            // tests name no material themselves, so their instanced lines depend on this id.
            renderer.SetMaterial(0, PPtr<Material>(100));
            Renderer::UpdateSceneTransforms();
            // A node that failed to enter the queue would leave GetNode(i) below without its node,
            // so the set-up stops here.
            ASSERT_TRUE(queue.Add(renderer, 0));
            RenderNode& node = queue.GetNode(i);
            node.customValue = i;
            // Both callbacks are replaced, so a node drawn alone logs "single 2" and a run logs
            // "batch ..." or "instanced ...".
            node.drawCallback = &RecordInstancedSingle;
            node.drawBatchCallback = &RecordInstancedBatch;
        }
    }
    // Empties the queue before destroying the objects its nodes came from, and frees the mesh
    // after the renderers that use it. The capability bits go back before UpdateInstancingSupport,
    // so that its copy matches them again.
    void TearDown() override
    {
        queue.Clear();
        for (GameObject* go : made)
            DestroyGameObjectHierarchy(*go);
        DestroyObjectAndFree(mesh);
        GetGraphicsCaps().shaderFeatureBits = savedFeatures;
        UpdateInstancingSupport();
        SetMaterialBatchingModeFunction(savedBatchingMode);
        SetRenderMaterialOps(nullptr);
        SetRendererScene(nullptr);
        SetGfxDevice(nullptr);
        // These two point to locals of the test that has just ended and must not reach the next
        // one.
        s_Program = nullptr;
        s_MaterialSheet = nullptr;
        s_InstancedBatchingMode = kMaterialBatchingOn;
    }

    DrawingTraceDevice device;
    RendererScene scene;
    RenderNodeQueue queue;
    Mesh* mesh = nullptr;
    // The game objects SetUp created, kept so that TearDown can destroy them.
    std::vector<GameObject*> made;
    uint32_t savedFeatures = 0;
    MaterialBatchingModeFunction savedBatchingMode = nullptr;
};
} // namespace

// A material and pass that take instancing, for nodes that allow it, draw through the multi-draw with the
// pass's layout, also one node alone and also where the shader turns batching off; anything less and the
// run batches as it would without instancing.
TEST_F(InstancedBatchTest, RunsThatMayDrawInstancedReachTheMultiDrawWithTheLayout)
{
    const GpuProgramParameters program = PerInstanceProgram(125);
    const GpuProgramParameters noArrays = PerInstanceProgram(0);
    ShaderPropertySheet materialValues;
    s_MaterialSheet = &materialValues;
    // Each row changes one or two inputs of the first, fully instanced row and lists the whole log
    // expected for it.
    const struct
    {
        const char* what;
        bool allowed;
        // When false, the row runs with the device's instancing bit cleared, and the pass then
        // goes through the plain entry: "pass" with no variant.
        bool deviceInstances;
        int32_t material;
        // Bit 1 lets a node batch and bit 2 lets it instance, so 3 allows both. The row with 2
        // shows that instancing does not need the batching bit.
        uint64_t nodeFlags;
        const GpuProgramParameters* program;
        int32_t batchingMode;
        int32_t nodes;
        std::vector<std::string> draws;
    } cases[] = {
        {"instanced", true, true, 100, 3, &program, kMaterialBatchingOn, 3, {"pass, variant instanced", "instanced x125 0 1 2"}},
        {"one node", true, true, 100, 3, &program, kMaterialBatchingOn, 1, {"pass, variant instanced", "instanced x125 0"}},
        {"batching off", true, true, 100, 3, &program, kMaterialBatchingOff, 2, {"pass, variant instanced", "instanced x125 0 1"}},
        {"instancing nodes that may not batch", true, true, 100, 2, &program, kMaterialBatchingOn, 2,
            {"pass, variant instanced", "instanced x125 0 1"}},
        {"nodes without instancing", true, true, 100, 1, &program, kMaterialBatchingOn, 3, {"pass, variant plain", "batch 0 1 2"}},
        {"material without instancing", true, true, 7, 3, &program, kMaterialBatchingOn, 3, {"pass, variant plain", "batch 0 1 2"}},
        {"programs without arrays", true, true, 100, 3, &noArrays, kMaterialBatchingOn, 3, {"pass, variant instanced", "batch 0 1 2"}},
        {"loop without instancing", false, true, 100, 3, &program, kMaterialBatchingOn, 3, {"pass", "batch 0 1 2"}},
        {"device without instancing", true, false, 100, 3, &program, kMaterialBatchingOn, 3, {"pass", "batch 0 1 2"}},
    };
    for (const auto& c : cases)
    {
        if (!c.deviceInstances)
            GetGraphicsCaps().shaderFeatureBits &= ~kShaderFeatureInstancing;
        UpdateInstancingSupport();
        s_Program = c.program;
        s_InstancedBatchingMode = c.batchingMode;
        // All three nodes get the flags, also in rows that add fewer of them.
        for (uint32_t i = 0; i < 3; ++i)
            queue.GetNode(i).batchingFlags = c.nodeFlags;
        s_InstancedDraws.clear();
        {
            // The inner scope ends the batch renderer before the log is read: there is no Flush
            // call here, yet the last run is expected in the log.
            BatchRenderer batches(queue, device, true, c.allowed);
            batches.BeginPass(c.material, 0, materialValues, false, c.nodeFlags);
            for (int32_t i = 0; i < c.nodes; ++i)
                batches.Add(static_cast<uint32_t>(i), 0);
        }
        EXPECT_EQ(s_InstancedDraws, c.draws) << c.what;
        // Puts the bit back for the next row, as only rows without device instancing clear it.
        GetGraphicsCaps().shaderFeatureBits |= kShaderFeatureInstancing;
        UpdateInstancingSupport();
    }

    // The loop reads the copy made when the capabilities were last set up, not the record itself.
    GetGraphicsCaps().shaderFeatureBits &= ~kShaderFeatureInstancing;
    s_Program = &program;
    s_InstancedBatchingMode = kMaterialBatchingOn;
    for (uint32_t i = 0; i < 3; ++i)
        queue.GetNode(i).batchingFlags = 3;
    s_InstancedDraws.clear();
    {
        BatchRenderer batches(queue, device, true, true);
        batches.BeginPass(100, 0, materialValues, false, 3);
        for (uint32_t i = 0; i < 3; ++i)
            batches.Add(i, 0);
    }
    // Still instanced although the bit is cleared, because UpdateInstancingSupport was not called
    // after the change. TearDown restores the bits.
    EXPECT_EQ(s_InstancedDraws, (std::vector<std::string>{"pass, variant instanced", "instanced x125 0 1 2"}));
}

// A node may not join a batch applied as an instancing pass when its instancing bits differ from those the
// batch began with, whether or not those nodes took the instancing variant; other batches take any node.
TEST_F(InstancedBatchTest, OnlyAnInstancingPassRefusesNodesOfOtherInstancingBits)
{
    const GpuProgramParameters program = PerInstanceProgram(125);
    s_Program = &program;
    ShaderPropertySheet materialValues;
    const struct
    {
        const char* what;
        bool allowed;
        int32_t material;
        // The flags the pass is begun with, and those of the node that is then tested against it.
        uint64_t beganWith, node;
        bool breaks;
    } cases[] = {
        {"instanced, node without the instancing bit", true, 100, 3, 1, true},
        {"instanced, node that places its own instances", true, 100, 3, 7, true},
        {"instancing pass begun without the bit, node with it", true, 100, 1, 3, true},
        {"instanced, same bits", true, 100, 3, 3, false},
        {"instanced, other batching bits only", true, 100, 3, 2, false},
        {"material without instancing", true, 7, 3, 1, false},
        {"loop without instancing", false, 100, 3, 1, false},
    };
    for (const auto& c : cases)
    {
        BatchRenderer batches(queue, device, true, c.allowed);
        batches.BeginPass(c.material, 0, materialValues, false, c.beganWith);
        // The test looks at bits 2 and 4 and ignores bit 1. Begun with 3, a node with 2 has the
        // same two bits and stays; a node with 1 lacks bit 2, and one with 7 adds bit 4, so both
        // break the batch.
        EXPECT_EQ(batches.BreaksInstancedBatch(c.node), c.breaks) << c.what;
    }
    // A node's own pass leaves no instancing pass behind.
    BatchRenderer batches(queue, device, true, true);
    batches.BeginPass(100, 0, materialValues, false, 3);
    // The same question after BeginPass alone would give true, as the first row above shows; the
    // single draw in between is what turns it to false.
    batches.DrawSingle(100, 0, materialValues, 0, 0);
    EXPECT_FALSE(batches.BreaksInstancedBatch(1));
}

// The batch-break test: nodes of the batch's values always join; other values keep out of a plain run,
// and join an instanced one only while the values tested fit its layout, the fit being tested again when
// the per-instance property count changes.
TEST_F(InstancedBatchTest, TheBatchBreakTestJoinsNodesWhoseValuesTheBatchCanCarry)
{
    const GpuProgramParameters program = PerInstanceProgram(16);
    s_Program = &program;
    ShaderPropertySheet materialValues;
    s_MaterialSheet = &materialValues;
    ShaderPropertyName color = kShaderPropertyNameUnset, offsets = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(color, "_Color");
    ShaderPropertyNameInit(offsets, "_Offsets");
    // The names tell whether the values can be carried per instance: plain vectors fit, an array
    // of two vectors does not. "Two" marks the sheets with two properties, which matters because
    // the property count decides when the fit is tested again.
    ShaderPropertySheet fits, fitsTwo, outside, outsideTwo;
    fits.SetVector(color, Vector4f(1, 0, 0, 1), 0);
    fitsTwo.SetVector(color, Vector4f(0, 1, 0, 1), 0);
    fitsTwo.SetVector(offsets, Vector4f(0, 0, 1, 0), 0);
    outside.AddArray(offsets, kShaderPropVector, 2);
    outsideTwo.AddArray(offsets, kShaderPropVector, 2);
    outsideTwo.SetVector(color, Vector4f(0, 0, 1, 1), 0);
    // What a node carries: a key that identifies the values, and the sheet itself. Key 0 with no
    // sheet stands for no values.
    struct Values
    {
        uint32_t key;
        const ShaderPropertySheet* sheet;
    };
    // One node offered to the running batch, with the break code expected for it; 0 means that it
    // joins.
    struct Step
    {
        Values node;
        uint64_t flags;
        int32_t code;
    };
    const Values none = {0, nullptr};
    const struct
    {
        const char* what;
        int32_t material;
        Values first;
        // The steps share one batch renderer and their order matters. In the instanced run,
        // "outside" joins after "fits" because both hold one property and the fit is not tested
        // again. "outsideTwo" raises the count to two and fails; "fitsTwo", also two, keeps that
        // failed result. "fits" then brings the count back to one, is tested afresh and joins.
        std::vector<Step> steps;
    } cases[] = {
        {"plain run without values", 7, none, {{none, 3, 0}, {{5, &fits}, 3, kBatchBreakOtherValues}}},
        {"plain run of a node's values", 7, {5, &fits}, {{{5, &fits}, 3, 0}, {none, 3, kBatchBreakOtherValues}}},
        {"instanced run without values", 100, none,
            {{{11, &fits}, 3, 0}, {{12, &outside}, 3, 0}, {{13, &outsideTwo}, 3, kBatchBreakValuesOutsideLayout},
                {{14, &fitsTwo}, 3, kBatchBreakValuesOutsideLayout}, {{15, &materialValues}, 3, kBatchBreakValuesOutsideLayout},
                {{16, &fits}, 3, 0}, {none, 1, kBatchBreakInstancingBits}}},
        {"instanced run of values outside the layout", 100, {21, &outside}, {{{21, &outside}, 3, 0}, {none, 3, kBatchBreakValuesOutsideLayout}, {{22, &fits}, 3, 0}}},
    };
    // Writes the values into a node the way the batch test reads them: the sheet, its key in word
    // 0 and its property count in word 1, 0 without a sheet. The cast is needed because the node's
    // pointer is not const.
    auto give = [&](RenderNode& node, const Values& v) {
        node.propertySheet = const_cast<ShaderPropertySheet*>(v.sheet);
        node.propertySheetWords[0] = v.key;
        node.propertySheetWords[1] = v.sheet ? static_cast<uint32_t>(v.sheet->GetCount()) : 0u;
    };
    for (const auto& c : cases)
    {
        // A new batch renderer for each row, so that no fit result carries over from the row
        // before.
        BatchRenderer batches(queue, device, true, true);
        queue.GetNode(0).batchingFlags = queue.GetNode(1).batchingFlags = 3;
        give(queue.GetNode(0), c.first);
        ASSERT_TRUE(batches.BeginPass(c.material, 0, materialValues, false, 3)) << c.what;
        // Node 0 opens the run and gives it the values that the steps are compared with.
        batches.Add(0, 0);
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            // Node 1 is only offered and never added, so rewriting it for each step leaves the
            // pending run as it is.
            give(queue.GetNode(1), c.steps[i].node);
            EXPECT_EQ(batches.BreaksBatch(queue.GetNode(1), c.steps[i].flags), c.steps[i].code) << c.what << ", node " << i;
        }
        // Draws node 0 while it still carries this row's values; the next row overwrites them.
        batches.Flush();
    }
    // A node drawn alone sets the values a following node is tested against.
    s_InstancedBatchingMode = kMaterialBatchingOff;
    BatchRenderer batches(queue, device, true, true);
    give(queue.GetNode(0), {9, &fits});
    batches.BeginPass(7, 0, materialValues, false, 3);
    batches.Add(0, 0);
    give(queue.GetNode(1), {9, &fits});
    EXPECT_EQ(batches.BreaksBatch(queue.GetNode(1), 3), 0);
    // The sheets are locals of this test, so the nodes must let go of them before it returns.
    for (uint32_t i = 0; i < 2; ++i)
        give(queue.GetNode(i), none);
}

// The layout follows the pass: a node's own pass drops it, and the next instanced pass takes the values of
// its own material.
TEST_F(InstancedBatchTest, ASinglePassDropsTheLayoutAndTheNextPassBringsItsMaterialsValues)
{
    const GpuProgramParameters program = PerInstanceProgram(16);
    s_Program = &program;
    ShaderPropertySheet first, second;
    for (uint32_t i = 0; i < 3; ++i)
        queue.GetNode(i).batchingFlags = 3;
    s_InstancedDraws.clear();
    BatchRenderer batches(queue, device, true, true);
    // Set ahead of BeginPass, which is when SetInstancedPass picks the sheet up for the layout.
    s_MaterialSheet = &first;
    batches.BeginPass(100, 0, first, false, 3);
    ASSERT_NE(batches.GetInstancingLayout(), nullptr);
    EXPECT_EQ(batches.GetInstancingLayout()->defaultSheet, &first);
    // Draws node 2 with a pass of its own, logged as a bare "pass" and "single 2".
    batches.DrawSingle(100, 0, first, 2, 0);
    EXPECT_EQ(batches.GetInstancingLayout(), nullptr);
    s_MaterialSheet = &second;
    // Material 101 takes instancing as well, so a new layout is made, this time with the second
    // sheet.
    batches.BeginPass(101, 0, second, false, 3);
    batches.Add(0, 0);
    batches.Add(1, 0);
    batches.Flush();
    // Flushing draws the run but leaves the layout in place, since the pass is still the one
    // applied.
    ASSERT_NE(batches.GetInstancingLayout(), nullptr);
    EXPECT_EQ(batches.GetInstancingLayout()->defaultSheet, &second);
    EXPECT_EQ(s_InstancedDraws,
        (std::vector<std::string>{"pass, variant instanced", "pass", "single 2", "pass, variant instanced", "instanced x16 0 1"}));
}

// In an instanced run each node's fade travels with the instance: a new sixteenth goes straight to the
// device instead of breaking the run.
TEST_F(InstancedBatchTest, AnInstancedRunKeepsGoingAcrossLODFadeSteps)
{
    const GpuProgramParameters program = PerInstanceProgram(16);
    s_Program = &program;
    ShaderPropertySheet sheet;
    s_MaterialSheet = &sheet;
    for (uint32_t i = 0; i < 3; ++i)
        queue.GetNode(i).batchingFlags = 3;
    s_InstancedDraws.clear();
    BatchRenderer batches(queue, device, true, true);
    LODFadeState fade;
    // Ties the fade state to this batch renderer, whose run a later SetLODFade may end.
    LODFadeStateInit(fade, batches);
    batches.BeginPass(100, 0, sheet, false, 3);
    ASSERT_NE(batches.GetInstancingLayout(), nullptr);
    SetLODFade(fade, 0.3f);
    batches.Add(0, 0);
    // 0.3 and 0.9 lie in different sixteenths (4.8 and 14.4 when multiplied by 16), so outside an
    // instanced run this step would end the batch.
    SetLODFade(fade, 0.9f);
    batches.Add(1, 0);
    batches.Flush();
    EXPECT_EQ(s_InstancedDraws, (std::vector<std::string>{"pass, variant instanced", "instanced x16 0 1"}));
    int32_t builtin = -1;
    ASSERT_TRUE(FindBuiltinVector("orvix_LODFade", &builtin));
    // The device holds the last fade set: x is the value itself and y its sixteenth rounded down,
    // 0.9 * 16 = 14.4, giving 14/16.
    EXPECT_FLOAT_EQ(device.GetBuiltinVector(builtin).x, 0.9f);
    EXPECT_FLOAT_EQ(device.GetBuiltinVector(builtin).y, 14.0f / 16.0f);
}

// Outside an instanced run a new fade value ends the batch before it, for the fade's own reason (the
// shadow casters' batching reads it); an unchanged value keeps the run going.
TEST_F(InstancedBatchTest, AFadeValueChangeEndsThePlainRunWithTheFadeReason)
{
    ShaderPropertySheet sheet;
    for (uint32_t i = 0; i < 3; ++i)
        queue.GetNode(i).batchingFlags = 1;
    s_InstancedDraws.clear();
    // Material 0 is below 100, so this pass has no layout and the nodes gather in a plain run.
    BatchRenderer batches(queue, device, true);
    LODFadeState fade;
    LODFadeStateInit(fade, batches);
    batches.BeginPass(0, 0, sheet, false, 1);
    SetLODFade(fade, 0.0f);
    batches.Add(0, 0);
    SetLODFade(fade, 0.0f);
    batches.Add(1, 0);
    // Setting 0.0 a second time changes nothing, so both nodes are still waiting in one run.
    EXPECT_EQ(batches.GetPendingCount(), 2);
    SetLODFade(fade, 0.5f);
    // The run is drawn inside SetLODFade, before another node is added; otherwise nodes 0 and 1
    // would be drawn with the new fade.
    EXPECT_EQ(batches.GetPendingCount(), 0);
    EXPECT_EQ(batches.GetLastBreakReason(), kLODFadeBreakReason);
    batches.Add(2, 0);
    batches.Flush();
    // Guards the index below. Entry 0 is the line of the pass and entry 1 the run that the fade
    // change ended.
    ASSERT_GE(s_InstancedDraws.size(), 2u);
    EXPECT_EQ(s_InstancedDraws[1], "batch 0 1");
}

// The depth pass draws its casters instanced where the nodes allow it, values of their own or not; a node
// that may not instance starts a run of its own with the plain variant.
TEST_F(InstancedBatchTest, TheDepthPassInstancesTheNodesThatAllowIt)
{
    const GpuProgramParameters program = PerInstanceProgram(16);
    s_Program = &program;
    ShaderPropertySheet sheet;
    s_MaterialSheet = &sheet;
    queue.GetNode(0).batchingFlags = 3;
    queue.GetNode(1).batchingFlags = 3;
    // Without bit 2 this node cannot stay in the instanced run of the first two.
    queue.GetNode(2).batchingFlags = 1;
    // TearDown does not restore this table, so each depth pass test puts the saved one back
    // itself; the replacement is a local that ends with the test.
    const RenderReplacementOps* savedShaders = GetRenderReplacementOps();
    const RenderReplacementOps activeFirst = {[](int32_t) { return 0; }, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    SetRenderReplacementOps(&activeFirst);
    s_InstancedDraws.clear();
    RenderDepthPassForNodes(queue, ReplacementRecord(), kDepthPassNoDynamicBatching, Matrix4x4f::identity, device, sheet);
    // Node 2 gets the pass applied anew for its own flags, and as a run of one it is logged as
    // "single", not "batch".
    EXPECT_EQ(s_InstancedDraws, (std::vector<std::string>{"pass, variant instanced", "instanced x16 0 1", "pass, variant plain", "single 2"}));

    // A node with values of its own joins the instanced run, whose instances carry them; one that may not
    // instance draws alone with them.
    ShaderPropertySheet own;
    ShaderPropertyName color = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(color, "_Color");
    own.SetVector(color, Vector4f(1, 0, 0, 1), 0);
    queue.GetNode(1).propertySheet = &own;
    queue.GetNode(2).propertySheet = &own;
    s_InstancedDraws.clear();
    RenderDepthPassForNodes(queue, ReplacementRecord(), kDepthPassNoDynamicBatching, Matrix4x4f::identity, device, sheet);
    // The third line is now a bare "pass": with values of its own, node 2 is drawn through the
    // plain entry instead of the instanced one with the plain variant.
    EXPECT_EQ(s_InstancedDraws, (std::vector<std::string>{"pass, variant instanced", "instanced x16 0 1", "pass", "single 2"}));
    // The nodes outlive the local sheet, so their pointers are cleared here.
    queue.GetNode(1).propertySheet = nullptr;
    queue.GetNode(2).propertySheet = nullptr;
    SetRenderReplacementOps(savedShaders);
}

// Values an instanced run cannot carry go to the device over the pass: the run after them applies the
// pass again rather than draw with them.
TEST_F(InstancedBatchTest, TheDepthPassReappliesThePassAroundValuesOutsideTheLayout)
{
    const GpuProgramParameters program = PerInstanceProgram(16);
    s_Program = &program;
    ShaderPropertySheet sheet;
    s_MaterialSheet = &sheet;
    ShaderPropertySheet outside;
    ShaderPropertyName offsets = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(offsets, "_Offsets");
    outside.AddArray(offsets, kShaderPropVector, 2);
    // The hash is computed before it is read, as it becomes the key in word 0 of the node.
    outside.ComputeHash();
    for (uint32_t i = 0; i < 3; ++i)
        queue.GetNode(i).batchingFlags = 3;
    RenderNode& valued = queue.GetNode(1);
    valued.propertySheet = &outside;
    valued.propertySheetWords[0] = outside.GetHash();
    // One property, the array; this count is what has the fit tested against the layout.
    valued.propertySheetWords[1] = 1;
    const RenderReplacementOps* savedShaders = GetRenderReplacementOps();
    const RenderReplacementOps activeFirst = {[](int32_t) { return 0; }, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    SetRenderReplacementOps(&activeFirst);
    s_InstancedDraws.clear();
    RenderDepthPassForNodes(queue, ReplacementRecord(), kDepthPassNoDynamicBatching, Matrix4x4f::identity, device, sheet);
    // Node 1 sits in the middle on purpose: the pass is applied before it, because its values do
    // not fit the run of node 0, and again after it, so that node 2 does not draw with them. Each
    // node thus ends up as a run of one.
    EXPECT_EQ(s_InstancedDraws, (std::vector<std::string>{"pass, variant instanced", "instanced x16 0", "pass, variant instanced", "instanced x16 1",
                                    "pass, variant instanced", "instanced x16 2"}));
    valued.propertySheet = nullptr;
    valued.propertySheetWords[0] = valued.propertySheetWords[1] = 0;
    SetRenderReplacementOps(savedShaders);
}

// A caster the material's shader shares from another sub-shader is applied as that sub-shader's pass and
// instances as the material's own caster would; a node that may not instance draws the plain variant.
TEST_F(InstancedBatchTest, TheDepthPassInstancesACasterSharedFromAnotherSubShader)
{
    const GpuProgramParameters program = PerInstanceProgram(16);
    s_Program = &program;
    ShaderPropertySheet sheet;
    s_MaterialSheet = &sheet;
    queue.GetNode(0).batchingFlags = 3;
    queue.GetNode(1).batchingFlags = 3;
    queue.GetNode(2).batchingFlags = 1;
    // Static because the member functions of the local struct below cannot use automatic variables
    // of the test.
    static Shader* s_Shared = nullptr;
    s_Shared = ObjectProduce<Shader>();
    struct Shared
    {
        static bool Caster(int32_t, Shader*, int32_t, ShadowCasterPassRef& out)
        {
            // Answers with sub-shader 1, pass 4 of the shared shader, which the log shows as
            // "1.4".
            out = ShadowCasterPassRef{s_Shared, 1, 4};
            return true;
        }
        // Would log "pass 1.4" without a variant; the expected log has no such line, so each pass
        // here must come through Instanced.
        static bool Plain(int32_t, Shader*, int32_t subShader, int32_t pass, GfxDevice&, const ShaderPropertySheet&)
        {
            s_InstancedDraws.push_back("pass " + std::to_string(subShader) + "." + std::to_string(pass));
            return true;
        }
        static void Instanced(int32_t materialID, Shader* shader, int32_t subShader, int32_t pass, GfxDevice& device, const ShaderPropertySheet& globals,
            uint32_t nodeFlags, bool allowed, InstancedPassResult& out)
        {
            // Instancing is allowed only when the shared shader itself arrives, so passing on the
            // material's own shader would show up as the plain variant.
            SetInstancedPass(materialID, pass, device, globals, nodeFlags, allowed && shader == s_Shared, out);
            // Edits the line SetInstancedPass has just added: inserting after the four letters of
            // "pass" turns "pass, variant plain" into "pass 1.4, variant plain".
            s_InstancedDraws.back().insert(4, " " + std::to_string(subShader) + "." + std::to_string(pass));
        }
    };
    RenderReplacementOps shaders = {[](int32_t) { return 0; }, nullptr, nullptr, nullptr, &Shared::Plain, nullptr, nullptr};
    shaders.findShadowCasterPass = &Shared::Caster;
    shaders.setInstancedShaderPass = &Shared::Instanced;
    const RenderReplacementOps* savedShaders = GetRenderReplacementOps();
    SetRenderReplacementOps(&shaders);
    s_InstancedDraws.clear();
    RenderDepthPassForNodes(queue, ReplacementRecord(), kDepthPassNoDynamicBatching, Matrix4x4f::identity, device, sheet);
    EXPECT_EQ(s_InstancedDraws, (std::vector<std::string>{"pass 1.4, variant instanced", "instanced x16 0 1", "pass 1.4, variant plain", "single 2"}));
    // The table goes back before the shader is destroyed, so no installed callback can still hand
    // that shader out.
    SetRenderReplacementOps(savedShaders);
    DestroyObjectAndFree(s_Shared);
    s_Shared = nullptr;
}

// A pass applied without instancing sees INSTANCING_ON off even when it is on globally, and
// PROCEDURAL_INSTANCING_ON exactly for nodes that place their instances themselves; the global keywords
// are left as they were.
TEST_F(InstancedBatchTest, PlainPassesTurnTheInstancingKeywordsToTheNodes)
{
    static std::vector<std::string> seen;
    struct Record
    {
        static bool SetPass(int32_t, int32_t, GfxDevice&, const ShaderPropertySheet&)
        {
            // Reads the keywords while the pass is being applied, which is the moment a shader
            // variant would be chosen by them.
            const ShaderKeywordSet& k = GetDefaultPassContext().keywords;
            seen.push_back(std::string(k.IsEnabled(kKeywordInstancingOn) ? "instancing" : "-") + (k.IsEnabled(kKeywordInstancingOn + 1) ? " procedural" : " -"));
            return true;
        }
    };
    // No instanced entry, so each pass below goes through SetPass and is recorded.
    const RenderMaterialOps plain = {&InstancedQueueOf, &OnePass, &Record::SetPass, nullptr};
    SetRenderMaterialOps(&plain);
    ShaderKeywordSet& global = GetDefaultPassContext().keywords;
    // A full copy, taken before the keyword is switched on, to restore the shared default context
    // at the end.
    const ShaderKeywordSet saved = global;
    global.Enable(kKeywordInstancingOn);
    seen.clear();
    ShaderPropertySheet sheet;
    {
        BatchRenderer batches(queue, device, true, false);
        batches.BeginPass(1, 0, sheet, false, 1);
        // 5 is bit 4, for a node that places its own instances, together with bit 1. Only this
        // pass is expected to see the procedural keyword.
        batches.BeginPass(1, 0, sheet, false, 5);
        batches.DrawSingle(1, 0, sheet, 0, 0);
    }
    // The third entry belongs to the single draw and shows the procedural keyword off again, so it
    // does not inherit the state of the pass before it.
    EXPECT_EQ(seen, (std::vector<std::string>{"- -", "- procedural", "- -"}));
    EXPECT_TRUE(global.IsEnabled(kKeywordInstancingOn));
    EXPECT_FALSE(global.IsEnabled(kKeywordInstancingOn + 1));
    global = saved;
    seen.clear();
}

// The pools of instanced and indirect mesh renderers are made at start-up, sized for 64 renderers a block, and
// stay empty.
TEST(IntermediateRendererPoolTest, InstancedAndIndirectPoolsExistFromStartUpAndStayEmpty)
{
    // Rounds up to a multiple of 16: a size of 100 would give 115 / 16 = 7, times 16 = 112.
    const size_t element = (sizeof(IntermediateRenderer) + 15) / 16 * 16;
    for (const char* name : {"InstancedMeshIntermediateRenderer", "IndirectMeshIntermediateRenderer"})
    {
        const FixedSizeBlockAllocator* pool = FindIntermediateRendererPool(name);
        ASSERT_NE(pool, nullptr) << name;
        EXPECT_EQ(pool->elementSize, element) << name;
        // 64 unrounded renderer sizes, rounded up to whole 4096-byte steps. A size of 100 would
        // give 6400 bytes and so a block of 8192.
        EXPECT_EQ(pool->blockSize, (64 * sizeof(IntermediateRenderer) + 4095) / 4096 * 4096) << name;
        EXPECT_EQ(pool->blockAlignment, 16u) << name;
        EXPECT_EQ(pool->label, kMemPoolAlloc) << name;
        EXPECT_TRUE(pool->blocks.empty()) << name;
    }
}

// The mesh and canvas batch renderers' pools are made under PoolAlloc at start-up; the runtime's clean-up
// destroys and frees them.
TEST(IntermediateRendererPoolTest, MeshAndCanvasBatchPoolsLiveFromStartUpToTheCleanUp)
{
    // The canvas pool is sized by its own, separate type, so the two expected element sizes are
    // worked out one by one.
    const struct
    {
        const char* name;
        size_t element;
    } pools[] = {{"MeshIntermediateRenderer", (sizeof(IntermediateRenderer) + 15) / 16 * 16},
        {"CanvasBatchIntermediateRenderer", (sizeof(CanvasBatchIntermediateRenderer) + 15) / 16 * 16}};
    for (const auto& expected : pools)
    {
        const FixedSizeBlockAllocator* pool = FindIntermediateRendererPool(expected.name);
        ASSERT_NE(pool, nullptr) << expected.name;
        EXPECT_EQ(pool->label, kMemPoolAlloc) << expected.name;
        EXPECT_EQ(pool->elementSize, expected.element) << expected.name;
    }
    // The clean-up runs in the child process of a death test, so this process keeps its pools for
    // other tests. The result goes to stderr because that is the stream the expected text is
    // matched against, and _exit ends the child without running exit handlers or static
    // destructors after the clean-up.
    EXPECT_EXIT(
        {
            ExecuteRuntimeCleanups();
            const bool gone = !FindIntermediateRendererPool("MeshIntermediateRenderer") && !FindIntermediateRendererPool("CanvasBatchIntermediateRenderer");
            fprintf(stderr, "gone %d\n", gone);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "gone 1");
}
