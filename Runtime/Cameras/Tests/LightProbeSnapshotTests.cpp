/*
 * Checks light probe sampling from the raw data up to the values a draw sees on a trace device. A
 * fixture's arrays become a snapshot, nodes are prepared against a snapshot, and the state objects
 * then write SH, occlusion, reflection and proxy volume values as each node is set. Probe source,
 * reflection pairs and volumes come in through process-wide callbacks, so a test installs its
 * callbacks before taking snapshots or preparing nodes and clears them at its end. Many checks put
 * -7 into a device vector first: if it is still there after a call, nothing was written.
 */
#include <gtest/gtest.h>

#include "Runtime/Cameras/CullingResults.h"
#include "Runtime/Cameras/LightProbeSnapshot.h"
#include "Runtime/Cameras/RenderLoops/BatchRenderer.h"
#include "Runtime/Cameras/RenderLoops/PerObjectState.h"
#include "Runtime/Cameras/RenderNode.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"

namespace
{
// Every coefficient gets the same value, so a blend can be checked at whichever index a test
// picks, and a loop that stops short shows up at the far end.
SphericalHarmonicsL2 Flat(float value)
{
    SphericalHarmonicsL2 sh;
    for (float& f : sh.sh)
        f = value;
    return sh;
}

// Four probes of SH 1, 2, 3 and 4 everywhere; one inner cell (0-3) and one outer cell (0-2); probe 5
// has realtime SH only.
struct ProbeFixture
{
    // The ambient 0.5 differs from every whole-numbered probe value and from their half-and-half
    // blend of 1.5, so a result tells which source it came from.
    SphericalHarmonicsL2 ambient = Flat(0.5f);
    SphericalHarmonicsL2 probes[4] = {Flat(1), Flat(2), Flat(3), Flat(4)};
    // Probes 0 to 3 have zero realtime SH, so their results are the baked values alone. This array
    // is two longer than the baked one, which lets index 5 exist here and nowhere else.
    SphericalHarmonicsL2 realtime[6] = {Flat(0), Flat(0), Flat(0), Flat(0), Flat(0), Flat(10)};
    // A fourth index of -1 marks an outer cell, which has three probes.
    ProbeTetrahedron cells[2] = {{{0, 1, 2, 3}}, {{0, 1, 2, -1}}};
    // Probe 0 sees light 7 at 0.25 through channel 1; probe 1 light 7 at 0.75 through channel 1.
    ProbeOcclusionRecord occlusion[4] = {
        {{7, -1, -1, -1}, {0.25f, 1, 1, 1}, {1, -1, -1, -1}},
        {{7, -1, -1, -1}, {0.75f, 1, 1, 1}, {1, -1, -1, -1}},
        {{-1, -1, -1, -1}, {1, 1, 1, 1}, {-1, -1, -1, -1}},
        {{-1, -1, -1, -1}, {1, 1, 1, 1}, {-1, -1, -1, -1}},
    };

    // The result points into this fixture's arrays, so the fixture has to outlive its use. The
    // arrays are handed over even when withProbes is false; the flag and the two zero counts are
    // what say that there are no probes.
    LightProbeSnapshotSource Source(bool withProbes)
    {
        LightProbeSnapshotSource s;
        s.ambientSH = ambient.sh;
        // Scales realtime SH when it is added to baked SH: probe 5 yields 10 * 0.5 = 5.
        s.realtimeWeight = 0.5f;
        s.hasProbes = withProbes;
        s.firstCount = withProbes ? 4 : 0;
        s.secondCount = withProbes ? 2 : 0;
        s.tetrahedra = cells;
        s.tetrahedronCount = 2;
        s.probeSH = probes;
        s.probeSHCount = 4;
        s.occlusion = occlusion;
        s.occlusionCount = 4;
        s.realtimeSH = realtime;
        s.realtimeSHCount = 6;
        return s;
    }
};

// Builds a record by hand, without a search. Weights are taken as given and need not sum to 1, so
// tests can pass values a search would not produce. Some calls read the index as a single probe
// instead of a cell.
ProbeInterpolation Cell(int32_t index, float w0, float w1, float w2, float w3)
{
    ProbeInterpolation r;
    r.tetrahedron = index;
    r.weights[0] = w0, r.weights[1] = w1, r.weights[2] = w2, r.weights[3] = w3;
    return r;
}
} // namespace

TEST(LightProbeSnapshot, WithoutProbesEverythingIsAmbientAndNeutral)
{
    ProbeFixture f;
    LightProbeSnapshot s;
    TakeLightProbeSnapshot(s, f.Source(false));
    EXPECT_EQ(s.flags, 0);
    EXPECT_EQ(s.tetrahedra, nullptr);
    // Index 26 is the last of the 27 coefficients (nine for each of three colours), so this also
    // covers the end of the copy.
    EXPECT_FLOAT_EQ(s.ambientSH.sh[26], 0.5f);
    ProbeInterpolation record;
    EXPECT_FALSE(FindProbeInterpolation(s, Vector3f(0, 0, 0), 0, record));
    // A failed search leaves the record at -1, the value that means no cell.
    EXPECT_EQ(record.tetrahedron, -1);
    SphericalHarmonicsL2 sh;
    // Blending without probes gives zero SH, not the ambient; choosing the ambient is left to the
    // code that sets an object's SH.
    InterpolateProbeSH(s, Cell(0, 1, 0, 0, 0), sh);
    EXPECT_FLOAT_EQ(sh.sh[0], 0.0f);
    EXPECT_FLOAT_EQ(ProbeOcclusionForLight(s, Cell(0, 1, 0, 0, 0), 7), 1.0f);
    // Without probe data the occlusion is 1 in all four channels, which leaves light unchanged
    // when multiplied in.
    const Vector4f o = ComputeProbesOcclusion(s, Cell(0, 1, 0, 0, 0), false, true);
    EXPECT_EQ(o, Vector4f(1, 1, 1, 1));
}

TEST(LightProbeSnapshot, ProbesBlendByTheirCell)
{
    ProbeFixture f;
    LightProbeSnapshot s;
    TakeLightProbeSnapshot(s, f.Source(true));
    EXPECT_EQ(s.flags, kLightProbeSnapshotHasProbes | kLightProbeSnapshotHasProbeData);
    struct Case
    {
        ProbeInterpolation record;
        float expected;
    };
    // Worked values: 0.25 * (1 + 2 + 3 + 4) = 2.5 for the inner cell, and 0.5 * 1 + 0.25 * 2 +
    // 0.25 * 3 = 1.75 for the outer one. Had the outer cell's weight of 100 been used, the result
    // would be far off.
    const Case cases[] = {
        {Cell(0, 0.25f, 0.25f, 0.25f, 0.25f), 2.5f},
        {Cell(1, 0.5f, 0.25f, 0.25f, 100.0f), 1.75f}, // an outer cell blends three probes; the fourth weight is unused
        {Cell(2, 1, 0, 0, 0), 0.0f},                  // out of range
        {Cell(-1, 1, 0, 0, 0), 0.0f},
    };
    for (const Case& c : cases)
    {
        SphericalHarmonicsL2 sh;
        InterpolateProbeSH(s, c.record, sh);
        EXPECT_FLOAT_EQ(sh.sh[13], c.expected) << c.record.tetrahedron;
    }
    // Beyond the baked array only the realtime part counts, scaled by the weight.
    SphericalHarmonicsL2 sh;
    GetProbeSH(s, 5, sh);
    EXPECT_FLOAT_EQ(sh.sh[0], 5.0f);
    // Index 9 lies beyond both the four baked and the six realtime entries, so the output is
    // zeroed rather than left as the 5 from the call before.
    GetProbeSH(s, 9, sh);
    EXPECT_FLOAT_EQ(sh.sh[0], 0.0f);
}

TEST(LightProbeSnapshot, OcclusionPerLightAndPerChannel)
{
    ProbeFixture f;
    LightProbeSnapshot s;
    TakeLightProbeSnapshot(s, f.Source(true));
    // Occlusion is looked up by light index among a probe's four slots. A probe without a slot for
    // the light counts as unoccluded.
    EXPECT_FLOAT_EQ(ProbeOcclusionOfProbe(s, 0, 7), 0.25f);
    EXPECT_FLOAT_EQ(ProbeOcclusionOfProbe(s, 2, 7), 1.0f) << "no slot for the light";
    // The index -1 also fills unused slots; asking for it gives the neutral 1.
    EXPECT_FLOAT_EQ(ProbeOcclusionOfProbe(s, 0, -1), 1.0f);
    // 0.5 * 0.25 + 0.5 * 0.75 = 0.5. In the next check probe 2 has no slot for light 7 and adds
    // its whole weight, 0.25 * 1, for a total of 0.5625.
    EXPECT_FLOAT_EQ(ProbeOcclusionForLight(s, Cell(0, 0.5f, 0.5f, 0, 0), 7), 0.5f);
    EXPECT_FLOAT_EQ(ProbeOcclusionForLight(s, Cell(0, 0.5f, 0.25f, 0.25f, 0), 7), 0.5f * 0.25f + 0.25f * 0.75f + 0.25f);
    // Channels that get no value keep 1 in a cell, 0 for a single probe.
    EXPECT_EQ(ComputeProbesOcclusion(s, Cell(0, 0.5f, 0.5f, 0, 0), false, true), Vector4f(1, 0.5f, 1, 1));
    // With the first flag true the record's index names probe 1 itself, not cell 1, and the zero
    // weights play no part: channel 1 is that probe's 0.75.
    EXPECT_EQ(ComputeProbesOcclusion(s, Cell(1, 0, 0, 0, 0), true, true), Vector4f(0, 0.75f, 0, 0));
    // With the last flag false the same cell as above gives 1 everywhere, although its probes do
    // hold occlusion.
    EXPECT_EQ(ComputeProbesOcclusion(s, Cell(0, 0.5f, 0.5f, 0, 0), false, false), Vector4f(1, 1, 1, 1));
}

TEST(LightProbeSnapshot, ObjectSHIsWrittenOnlyWhenItChanges)
{
    ProbeFixture f;
    LightProbeSnapshot s;
    TakeLightProbeSnapshot(s, f.Source(true));
    TraceGfxDevice device;
    RenderNodeQueue queue;
    int32_t shC = -1;
    ASSERT_TRUE(FindBuiltinVector("orvix_SHC", &shC));
    BatchRenderer batches(queue, device, false);
    SHState state;
    SHStateInit(state, batches);
    // Initialising the state already writes a neutral SH: zero with a w of 1.
    EXPECT_EQ(device.GetBuiltinVector(shC).w, 1.0f);
    EXPECT_EQ(device.GetBuiltinVector(shC).x, 0.0f);

    const Vector4fPacked marker = {-7, -7, -7, -7};
    // Reports whether x changed since the marker was set, then sets the marker again, so each call
    // arms the check for the next one. This works because no SH expected here has an x of -7.
    auto written = [&] {
        const bool changed = device.GetBuiltinVector(shC).x != -7.0f;
        device.SetBuiltinVector(shC, marker);
        return changed;
    };
    // The first marker has to be set by hand, since initialisation has just written zero.
    device.SetBuiltinVector(shC, marker);
    SetObjectSH(state, s, Cell(0, 1, 0, 0, 0), false, false);
    EXPECT_TRUE(written()) << "ambient";
    SetObjectSH(state, s, Cell(0, 1, 0, 0, 0), false, false);
    EXPECT_FALSE(written()) << "the same ambient again";
    SetObjectSH(state, s, Cell(0, 0, 1, 0, 0), false, true);
    EXPECT_TRUE(written());
    // The first flag makes the index a probe: probe 1 has SH 2, as did cell 0 with all its weight
    // on probe 1. The write is skipped because the resulting SH is equal, even though the records
    // differ.
    SetObjectSH(state, s, Cell(1, 0, 0, 0, 0), true, true);
    EXPECT_FALSE(written()) << "probe 1 alone has the same SH as the blend that was all probe 1";
    // Probe 3 has SH 4, so the value changes and is written.
    SetObjectSH(state, s, Cell(3, 0, 0, 0, 0), true, true);
    EXPECT_TRUE(written());
}

namespace
{
// The source callback is a plain function without a context argument, so it reaches the test's
// fixture through this pointer. It refers to a local of the running test and must be set whenever
// FixtureSource can be called.
ProbeFixture* s_Fixture = nullptr;
// Every point lies in cell 0 with weights 0.5, 0.5, 0, 0.
bool HalfAndHalf(const void*, const Vector3f&, int32_t& hint, ProbeInterpolation& out)
{
    // Hint and cell agree on 0, the value the last test expects in the renderer's cell cache.
    hint = 0;
    out.weights[0] = out.weights[1] = 0.5f;
    out.weights[2] = out.weights[3] = 0.0f;
    out.tetrahedron = 0;
    return true;
}
void FixtureSource(LightProbeSnapshotSource& out)
{
    out = s_Fixture->Source(true);
    // Replaces the position search, so nodes get a known cell and weights wherever they are.
    out.findTetrahedron = &HalfAndHalf;
}
// Layer 0 gets the pair of texture 5 and extents 1, 2, 3; any other layer that of texture 6 and extents 4.
void PairByLayer(const RenderNode* node, ReflectionProbeBlend& out)
{
    // Starting from a default pair keeps the fields not set below at known values.
    out = ReflectionProbeBlend();
    for (ReflectionProbeBlendProbe& p : out.probes)
    {
        // A null node gets the same values as layer 0. That is why the default pair and a layer 0
        // node's pair compare equal in the test below.
        p.textureID = node && node->layer != 0 ? 6 : 5;
        p.hdr = Vector4f(1, 1, 0, 0);
        p.extents = node && node->layer != 0 ? Vector3f(4, 4, 4) : Vector3f(1, 2, 3);
    }
    out.blendFactor = 1.0f;
}

// An unprepared node: probe cell, volume and reflection pair are filled in later by
// FillRenderNodeLightingData. The realtime lightmap index is fixed at 0xFFFF, so the lightmap
// argument alone decides whether the node counts as lightmapped.
RenderNode ProbeNode(uint32_t usage, uint16_t lightmap, uint32_t layer = 0)
{
    RenderNode node = {};
    node.rendererFlags.lightProbeUsage = usage;
    node.lightmapIndex = lightmap;
    node.realtimeLightmapIndex = 0xFFFF;
    node.layer = layer;
    return node;
}
} // namespace

// A walk's per-node values come from the snapshot lighting hands over: probe-lit nodes get their cell's
// SH and occlusion, the others the ambient and none; the reflection pair is written only when it changes.
TEST(LightProbeSnapshot, NodesTakeTheirLightingFromTheCurrentSnapshot)
{
    ProbeFixture f;
    // The fixture is published before its source function is installed, because that function
    // dereferences the pointer.
    s_Fixture = &f;
    SetLightProbeSnapshotSourceFunction(&FixtureSource);
    SetReflectionProbeBlendFunction(&PairByLayer);
    TraceGfxDevice device;
    RenderNodeQueue queue;
    int32_t shC = -1, occlusion = -1, boxMin = -1;
    ASSERT_TRUE(FindBuiltinVector("orvix_SHC", &shC));
    ASSERT_TRUE(FindBuiltinVector("orvix_ProbesOcclusion", &occlusion));
    ASSERT_TRUE(FindBuiltinVector("orvix_SpecCube0_BoxMin", &boxMin));
    {
        // The inner block ends the renderer and the lighting state while the callbacks they work
        // with are still installed.
        BatchRenderer batches(queue, device, false);
        ObjectLightingState state;
        // Takes the current snapshot through the installed source function; the test never takes
        // one itself.
        ObjectLightingStateInit(state, batches);
        EXPECT_EQ(state.probes.flags, kLightProbeSnapshotHasProbes | kLightProbeSnapshotHasProbeData);
        // The default pair's extents start with 1, so the box minimum is at x = -1.
        EXPECT_FLOAT_EQ(device.GetBuiltinVector(boxMin).x, -1.0f) << "the default pair is written at the start";

        struct Case
        {
            RenderNode node;
            bool probeLit;
            float shC;
        };
        // An empty snapshot makes even a node that asks for probes and has no lightmap count as
        // not probe-lit.
        LightProbeSnapshot noProbes;
        EXPECT_FALSE(NodeIsProbeLit(noProbes, ProbeNode(1, 0xFFFF)));
        // Probe-lit nodes expect 0.5 * 1 + 0.5 * 2 = 1.5, the others the ambient 0.5. The last
        // case asks for a proxy volume, but none are installed here, so it blends probes; its
        // lightmap index 0xFFFE counts as no lightmap, just as 0xFFFF does.
        const Case cases[] = {
            {ProbeNode(1, 0xFFFF), true, 1.5f}, // probes 0 and 1 halved
            {ProbeNode(0, 0xFFFF), false, 0.5f},
            {ProbeNode(1, 3), false, 0.5f}, // lightmapped
            {ProbeNode(2, 0xFFFE), true, 1.5f},
        };
        for (const Case& c : cases)
        {
            // Preparation writes into the node, so the constant case is copied first.
            RenderNode node = c.node;
            ASSERT_TRUE(FillRenderNodeLightingData(state.probes, node, queue));
            EXPECT_EQ(NodeIsProbeLit(state.probes, node), c.probeLit);
            SetNodeObjectLighting(state, node, true);
            EXPECT_FLOAT_EQ(device.GetBuiltinVector(shC).x, c.shC);
            // Probes 0 and 1 see light 7 through channel 1 at 0.25 and 0.75.
            EXPECT_FLOAT_EQ(device.GetBuiltinVector(occlusion).y, c.probeLit ? 0.5f : 1.0f);
        }
        SetNodeObjectLighting(state, ProbeNode(1, 0xFFFF), false);
        EXPECT_FLOAT_EQ(device.GetBuiltinVector(occlusion).y, 1.0f) << "occlusion not wanted";

        device.SetBuiltinVector(boxMin, Vector4fPacked{-7, -7, -7, -7});
        // Nodes carry the pair they were prepared with.
        RenderNode layer0 = ProbeNode(1, 0xFFFF), layer4 = ProbeNode(1, 0xFFFF, 4);
        ASSERT_TRUE(FillRenderNodeLightingData(state.probes, layer0, queue));
        ASSERT_TRUE(FillRenderNodeLightingData(state.probes, layer4, queue));
        // Layer 0 has the default pair's values, so the marker must survive: an equal pair is not
        // written again.
        SetNodeReflectionProbes(state.reflections, layer0);
        EXPECT_FLOAT_EQ(device.GetBuiltinVector(boxMin).x, -7.0f) << "the same pair as the default";
        // Extents of 4 put the box minimum at -4.
        SetNodeReflectionProbes(state.reflections, layer4);
        EXPECT_FLOAT_EQ(device.GetBuiltinVector(boxMin).x, -4.0f);
        EXPECT_FLOAT_EQ(device.GetBuiltinVector(boxMin).w, 1.0f) << "the blend factor";
        SetNodeReflectionProbes(state.reflections, layer0);
        EXPECT_FLOAT_EQ(device.GetBuiltinVector(boxMin).x, -1.0f) << "back to a pair seen before the change";
        // Goes back to the second pair so that the texture checks below also cover a return to a
        // pair that was set before.
        SetNodeReflectionProbes(state.reflections, layer4);
        const ShaderPropertySheet& perDraw = batches.GetPerDrawProperties();
        ShaderPropertyName cube = kShaderPropertyNameUnset;
        ShaderPropertyNameInit(cube, "orvix_SpecCube1");
        const int32_t at = perDraw.Find(cube, kShaderPropTexture);
        ASSERT_GE(at, 0);
        // Both probes of the layer 4 pair have texture 6. A change has to reach the per-draw sheet
        // read here as well as the device's own store read below.
        EXPECT_EQ(perDraw.GetTexture(at).textureID, 6);
        // Passes applied after the change read the cubemap from the device's store.
        int32_t cubeSlot = -1;
        ASSERT_TRUE(FindBuiltinTexture("orvix_SpecCube1", &cubeSlot));
        EXPECT_EQ(device.GetBuiltinTexture(cubeSlot).texture, 6);
    }
    // The callbacks are process-wide; left installed, they would lead later tests to a fixture
    // that no longer exists.
    SetReflectionProbeBlendFunction(nullptr);
    SetLightProbeSnapshotSourceFunction(nullptr);
    s_Fixture = nullptr;
}

namespace
{
// Layer 1 lies in volume 0 (extents 2), layer 2 in volume 1 (no extents), the rest in none.
int32_t VolumeByLayer(const RenderNode& node) { return node.layer == 1 ? 0 : node.layer == 2 ? 1 : -1; }
// Accepts every index. Volume 1's zero extents are there for the size inverse, which would
// otherwise divide by zero.
bool VolumeValues(int32_t index, ProbeVolumeData& out)
{
    out = ProbeVolumeData{7, 0.125f, Vector3f(1, 1, 1), index == 0 ? Vector3f(2, 2, 2) : Vector3f(0, 0, 0), Matrix4x4f::identity, false};
    return true;
}
// No count function is set here, unlike in kCountedVolumes further down.
const ProbeVolumeOps kVolumes = {&VolumeByLayer, &VolumeValues, nullptr};
} // namespace

// The proxy volume values start as the default volume's and change only when a node's volume differs
// from the last, and only while the scene has probes; a volume without extents keeps a unit size.
TEST(LightProbeSnapshot, ProxyVolumeValuesFollowTheNodesVolume)
{
    SetProbeVolumeOps(&kVolumes);
    RenderNodeQueue queue;
    // Adds preparation to the helper of the same name, since a node's volume index is stored at
    // that point. The leading :: is needed because the lambda's own name hides the function. An
    // empty snapshot is enough: finding the volume does not depend on probes.
    auto ProbeNode = [&queue](uint32_t usage, uint16_t lightmap, uint32_t layer) {
        RenderNode node = ::ProbeNode(usage, lightmap, layer);
        FillRenderNodeLightingData(LightProbeSnapshot(), node, queue);
        return node;
    };
    TraceGfxDevice device;
    int32_t sizeInv = -1, params = -1;
    ASSERT_TRUE(FindBuiltinVector("orvix_ProbeVolumeSizeInv", &sizeInv));
    ASSERT_TRUE(FindBuiltinVector("orvix_ProbeVolumeParams", &params));
    ProbeFixture f;
    LightProbeSnapshot probes, none;
    TakeLightProbeSnapshot(probes, f.Source(true));
    {
        BatchRenderer batches(queue, device, false);
        ProbeVolumeState state;
        ProbeVolumeStateInit(state, batches);
        // The default volume has a unit size, and an x of 0 in the parameters says that no volume
        // is in use.
        EXPECT_EQ(device.GetBuiltinVector(sizeInv).x, 1.0f);
        EXPECT_EQ(device.GetBuiltinVector(params).x, 0.0f);
        EXPECT_EQ(device.GetBuiltinVector(params).y, 1.0f) << "the default volume is in local space";
        // The node does have volume 0, but with a snapshot without probes the state stays at -1,
        // the default.
        SetNodeProbeVolume(state, none, ProbeNode(2, 0xFFFF, 1));
        EXPECT_EQ(state.index, -1) << "no probes in the scene";
        SetNodeProbeVolume(state, probes, ProbeNode(2, 0xFFFF, 1));
        // The size is twice the extents, so the inverse is 1 / (2 * 2) = 0.25.
        EXPECT_EQ(device.GetBuiltinVector(sizeInv).x, 0.25f);
        int32_t volumeSlot = -1;
        ASSERT_TRUE(FindBuiltinTexture("orvix_ProbeVolumeSH", &volumeSlot));
        EXPECT_EQ(device.GetBuiltinTexture(volumeSlot).texture, 7) << "passes applied later read the volume's texture";
        EXPECT_EQ(device.GetBuiltinVector(params).x, 1.0f);
        EXPECT_EQ(device.GetBuiltinVector(params).z, 0.125f);
        device.SetBuiltinVector(params, Vector4fPacked{-7, -7, -7, -7});
        SetNodeProbeVolume(state, probes, ProbeNode(2, 0xFFFF, 1));
        EXPECT_EQ(device.GetBuiltinVector(params).x, -7.0f) << "the same volume again";
        SetNodeProbeVolume(state, probes, ProbeNode(2, 0xFFFF, 2));
        // Volume 1 has zero extents; its inverse size falls back to 1.
        EXPECT_EQ(device.GetBuiltinVector(sizeInv).x, 1.0f);
        // Layer 0 lies in no volume, so the default values return and x drops back to 0.
        SetNodeProbeVolume(state, probes, ProbeNode(2, 0xFFFF, 0));
        EXPECT_EQ(device.GetBuiltinVector(params).x, 0.0f);
    }
    SetProbeVolumeOps(nullptr);
}

namespace
{
// Two volumes whose textures (base, base + 1) and count a test changes after a camera's nodes were prepared.
int32_t s_VolumeTextureBase = 7;
int32_t s_VolumeCount = 2;
bool CountedVolumeValues(int32_t index, ProbeVolumeData& out)
{
    // An index at or past the count fails, which is how a removed volume looks to a live lookup.
    if (index < 0 || index >= s_VolumeCount)
        return false;
    out = ProbeVolumeData{s_VolumeTextureBase + index, 0.125f, Vector3f(1, 1, 1), Vector3f(2, 2, 2), Matrix4x4f::identity, false};
    return true;
}
// Gives the number of volumes to list when a camera's shared data is prepared.
int32_t CountedVolumes() { return s_VolumeCount; }
const ProbeVolumeOps kCountedVolumes = {&VolumeByLayer, &CountedVolumeValues, nullptr, &CountedVolumes};
} // namespace

// A camera's shared render data keeps the volumes its nodes' indices name: a volume changed or removed
// between preparation and drawing neither hands a node another volume's values nor the default ones.
TEST(LightProbeSnapshot, DrawsReadTheVolumesTheNodesWerePreparedWith)
{
    // Set again here so the test does not depend on what ran before it.
    s_VolumeTextureBase = 7;
    s_VolumeCount = 2;
    SetProbeVolumeOps(&kCountedVolumes);
    RenderNodeQueue queue;
    RenderNode inFirst = ProbeNode(2, 0xFFFF, 1), inSecond = ProbeNode(2, 0xFFFF, 2);
    ASSERT_TRUE(FillRenderNodeLightingData(LightProbeSnapshot(), inFirst, queue));
    ASSERT_TRUE(FillRenderNodeLightingData(LightProbeSnapshot(), inSecond, queue));
    // The node keeps only an index, which means nothing without the list of volumes it was made
    // against.
    ASSERT_EQ(inSecond.lightProbeProxyIndex, 1);
    {
        CullingResults results;
        const SharedRenderData& shared = PrepareSharedRenderData(results);
        ASSERT_EQ(shared.proxyVolumes.size(), 2u);
        EXPECT_EQ(shared.proxyVolumes[0].textureID, 7);
        EXPECT_EQ(shared.proxyVolumes[1].textureID, 8);
        EXPECT_EQ(shared.proxyVolumes.get_label(), kMemTempJobAlloc);
        // The first volume's texture changes and the second volume goes.
        s_VolumeTextureBase = 20;
        // From here a live lookup would give texture 20 for index 0 and fail for index 1, so the 7
        // and 8 expected below can come only from the prepared list.
        s_VolumeCount = 1;
        ProbeFixture f;
        LightProbeSnapshot probes;
        TakeLightProbeSnapshot(probes, f.Source(true));
        TraceGfxDevice device;
        int32_t volumeSlot = -1, params = -1;
        ASSERT_TRUE(FindBuiltinTexture("orvix_ProbeVolumeSH", &volumeSlot));
        ASSERT_TRUE(FindBuiltinVector("orvix_ProbeVolumeParams", &params));
        BatchRenderer batches(queue, device, false);
        ProbeVolumeState state;
        // Passing the prepared list makes the state read volumes from it. The state is declared
        // after the results and so ends before them.
        ProbeVolumeStateInit(state, batches, &shared.proxyVolumes);
        SetNodeProbeVolume(state, probes, inSecond);
        EXPECT_EQ(device.GetBuiltinTexture(volumeSlot).texture, 8) << "the removed volume as it was";
        EXPECT_EQ(device.GetBuiltinVector(params).x, 1.0f);
        SetNodeProbeVolume(state, probes, inFirst);
        EXPECT_EQ(device.GetBuiltinTexture(volumeSlot).texture, 7) << "the changed volume as it was";
    }
    SetProbeVolumeOps(nullptr);
    s_VolumeTextureBase = 7;
    s_VolumeCount = 2;
}

// Preparation: a renderer asking for a proxy volume keeps it when it has one and blends the probes when it
// has none; both sample the probes. Usage 0 and 3 sample nothing.
TEST(LightProbeSnapshot, PreparationFindsTheNodesVolumeAndProbeCell)
{
    ProbeFixture f;
    s_Fixture = &f;
    SetLightProbeSnapshotSourceFunction(&FixtureSource);
    SetProbeVolumeOps(&kVolumes);
    LightProbeSnapshot probes;
    // Goes through the installed source function, so the snapshot also carries the fixed cell
    // search.
    TakeCurrentLightProbeSnapshot(probes);
    RenderNodeQueue queue;
    struct Case
    {
        uint32_t usage, layer;
        uint32_t usageAfter;
        int32_t volume, cell;
    };
    // Columns are usage, layer, usage afterwards, volume and cell. Row two turns usage 2 into 1
    // because layer 0 has no volume; row three lies in a volume but did not ask for one, so it
    // gets -1.
    const Case cases[] = {
        {2, 1, 2, 0, 0},
        {2, 0, 1, -1, 0},
        {1, 1, 1, -1, 0},
        {0, 1, 0, -1, -1},
        {3, 1, 3, -1, -1},
    };
    for (const Case& c : cases)
    {
        RenderNode node = ProbeNode(c.usage, 0xFFFF, c.layer);
        ASSERT_TRUE(FillRenderNodeLightingData(probes, node, queue));
        EXPECT_EQ(node.rendererFlags.lightProbeUsage, c.usageAfter) << c.usage << " " << c.layer;
        EXPECT_EQ(node.lightProbeProxyIndex, c.volume) << c.usage << " " << c.layer;
        EXPECT_EQ(node.lightProbeData.tetrahedron, c.cell) << c.usage << " " << c.layer;
    }
    SetProbeVolumeOps(nullptr);
    SetLightProbeSnapshotSourceFunction(nullptr);
    s_Fixture = nullptr;
}

namespace
{
// The key under which the prepare function is registered; it has to match the type the renderer
// passes to its base class.
constexpr uint32_t kProbeLitType = 13;
class ProbeLitRenderer : public BaseRenderer
{
public:
    ProbeLitRenderer() : BaseRenderer(kProbeLitType)
    {
        // Usage 1 and no lightmap of either kind make this renderer eligible for probes, so
        // whether it gets a cell depends only on how it is prepared.
        m_RendererFlags.lightProbeUsage = 1;
        m_LightmapIndex = m_DynamicLightmapIndex = 0xFFFF;
    }
    void BecameVisible() override {}
    void BecameInvisible() override {}
    uint32_t GetLayer() const override { return 0; }
    int32_t GetMaterialCount() const override { return 0; }
    int32_t GetMaterialInstanceID(int32_t) const override { return 0; }
    int32_t GetSubMeshIndexForMaterial(int32_t) const override { return 0; }
    void RefreshSceneNode() override {}
    void SetSceneHandle(int32_t) override {}
};
// Leaves the node untouched, so the probe data the tests find was put there by the preparation
// around it.
bool PrepareProbeLit(BaseRenderer&, RenderNode&, RenderNodeJobContext&) { return true; }
} // namespace

// A preparation asked for lighting takes the current snapshot itself and the nodes find their probe cell
// in it; one not asked leaves them without probe lighting.
TEST(LightProbeSnapshot, APreparationFillsLightingOnlyWhenAsked)
{
    ProbeFixture f;
    s_Fixture = &f;
    SetLightProbeSnapshotSourceFunction(&FixtureSource);
    ASSERT_TRUE(RegisterRenderNodePrepareFunction(kProbeLitType, &PrepareRenderNodesOnMainThread<&PrepareProbeLit>));
    ProbeLitRenderer renderer;
    const RenderNodeQueue::RendererEntry entry = {&renderer, 0};
    // Runs without lighting, then with it, using a fresh queue each time so no node or result
    // carries over.
    for (const uint32_t options : {0u, static_cast<uint32_t>(kPrepareRenderNodesWithLighting)})
    {
        RenderNodeQueue queue;
        // The schedule step returns a handle that has to be finished before the queue's nodes are
        // read.
        ASSERT_TRUE(FinishRenderNodePreparation(ScheduleRenderNodePreparation(queue, &entry, 1, options)));
        ASSERT_EQ(queue.GetNodeCount(), 1u);
        // Cell -1 shows that no search was made, although a source was installed in both runs.
        EXPECT_EQ(queue.GetNode(0).lightProbeData.tetrahedron, options ? 0 : -1) << options;
    }
    RegisterRenderNodePrepareFunction(kProbeLitType, nullptr);
    SetLightProbeSnapshotSourceFunction(nullptr);
    s_Fixture = nullptr;
}

// A renderer drawn on its own (a command buffer's draw) is outside every preparation's snapshot: it samples
// the scene's probes itself and keeps the cell it was found in for its next search.
TEST(LightProbeSnapshot, ARendererDrawnAloneSamplesTheScenesProbes)
{
    ProbeFixture f;
    s_Fixture = &f;
    SetLightProbeSnapshotSourceFunction(&FixtureSource);
    ASSERT_TRUE(RegisterRenderNodePrepareFunction(kProbeLitType, &PrepareRenderNodesOnMainThread<&PrepareProbeLit>));
    ProbeLitRenderer renderer;
    RenderNodeQueue queue;
    // No options or snapshot are passed in, so the lighting checked below was sampled by this call
    // itself.
    ASSERT_TRUE(queue.AddOne(renderer, 0));
    ASSERT_EQ(queue.GetNodeCount(), 1u);
    EXPECT_EQ(queue.GetNode(0).lightProbeData.tetrahedron, 0);
    EXPECT_EQ(renderer.m_ProbeCellCache, 0);
    // The nodes are dropped while the renderer and its prepare function are still in place.
    queue.Clear();
    RegisterRenderNodePrepareFunction(kProbeLitType, nullptr);
    SetLightProbeSnapshotSourceFunction(nullptr);
    s_Fixture = nullptr;
}
