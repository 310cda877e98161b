#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Lighting/ForwardLights.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Lighting/LineBuilder.h"
#include "Runtime/Lighting/Tests/LightingTestSupport.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Testing/HexFixture.h"
#include "Testing/TestFixtures.h"

namespace
{
StoredVector3f P(float x, float y, float z) { return StoredVector3f{x, y, z}; }

// The inverse of the matrix whose columns are a - d, b - d, c - d, as the inner cells store it.
Tetrahedron Inner(const LightProbeData& data, int32_t i0, int32_t i1, int32_t i2, int32_t i3)
{
    Tetrahedron t;
    const int32_t idx[4] = {i0, i1, i2, i3};
    for (int i = 0; i < 4; ++i)
        t.indices[i] = idx[i];
    const StoredVector3f& d = data.m_Positions[static_cast<size_t>(i3)];
    float m[3][3];
    for (int c = 0; c < 3; ++c)
    {
        const StoredVector3f& v = data.m_Positions[static_cast<size_t>(idx[c])];
        m[0][c] = v.x - d.x;
        m[1][c] = v.y - d.y;
        m[2][c] = v.z - d.z;
    }
    const float det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                      m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            // Cofactor of (c, r) over the determinant.
            const int r0 = (c + 1) % 3, r1 = (c + 2) % 3, c0 = (r + 1) % 3, c1 = (r + 2) % 3;
            t.matrix[c * 3 + r] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det;
        }
    return t;
}

// Two cells sharing the face (0, 1, 2): one above it (apex 3), one below (apex 4).
LightProbeData TwoCells()
{
    LightProbeData data;
    for (const StoredVector3f& p : {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(0, 0, 1), P(0, 0, -1)})
        data.m_Positions.push_back(p);
    Tetrahedron up = Inner(data, 0, 1, 2, 3);
    Tetrahedron down = Inner(data, 0, 1, 2, 4);
    up.neighbors[3] = 1;
    down.neighbors[3] = 0;
    data.m_Tetrahedralization.m_Tetrahedra.push_back(up);
    data.m_Tetrahedralization.m_Tetrahedra.push_back(down);
    return data;
}

float Sum(const LightProbeCoordinates& c) { return c.weights[0] + c.weights[1] + c.weights[2] + c.weights[3]; }
} // namespace

TEST(LightProbeWalk, FindsTheCellHoldingThePoint)
{
    const LightProbeData data = TwoCells();
    struct Case
    {
        Vector3f point;
        int32_t start, cell, startAfter;
    };
    const Case cases[] = {
        {Vector3f(0.2f, 0.2f, 0.2f), 0, 0, 0},   // inside the first one examined
        {Vector3f(0.2f, 0.2f, -0.2f), 0, 1, 1},  // one step across the shared face
        {Vector3f(0.25f, 0.25f, 0.0f), 0, 0, 0}, // on the face: a zero weight stops at once
        {Vector3f(0.2f, 0.2f, 0.2f), -5, 0, 0},  // out-of-range starts begin at 0
        {Vector3f(0.2f, 0.2f, -0.2f), 2, 1, 1},
    };
    for (const Case& c : cases)
    {
        int32_t start = c.start;
        LightProbeCoordinates coords;
        ASSERT_TRUE(FindTetrahedron(data, c.point, start, coords));
        EXPECT_EQ(coords.tetrahedron, c.cell) << c.point.z;
        EXPECT_EQ(start, c.startAfter);
        EXPECT_NEAR(Sum(coords), 1.0f, 1e-5f);
        for (float w : coords.weights)
            EXPECT_GE(w, -1e-6f);
    }

    // Outside both cells (their first faces made neighbours), the walk goes back and forth once and keeps
    // the first one's weights.
    LightProbeData bouncing = TwoCells();
    bouncing.m_Tetrahedralization.m_Tetrahedra[0].neighbors[0] = 1;
    bouncing.m_Tetrahedralization.m_Tetrahedra[1].neighbors[0] = 0;
    // A third cell the walk never reaches, so the step limit is not what stops it.
    bouncing.m_Tetrahedralization.m_Tetrahedra.push_back(bouncing.m_Tetrahedralization.m_Tetrahedra[0]);
    int32_t start = 0;
    LightProbeCoordinates coords;
    ASSERT_TRUE(FindTetrahedron(bouncing, Vector3f(3, 3, 0.5f), start, coords));
    EXPECT_EQ(coords.tetrahedron, 0);
    EXPECT_LT(std::min({coords.weights[0], coords.weights[1], coords.weights[2], coords.weights[3]}), 0.0f);

    // No cells: nothing is touched.
    LightProbeData empty;
    LightProbeCoordinates untouched;
    untouched.weights[0] = 7.0f;
    int32_t none = 3;
    EXPECT_TRUE(FindTetrahedron(empty, Vector3f(0, 0, 0), none, untouched));
    EXPECT_EQ(untouched.weights[0], 7.0f);
    EXPECT_EQ(none, 0);
}

TEST(LightProbeWalk, BadIndicesStopTheWalkWithNoWeights)
{
    for (int which = 0; which < 2; ++which)
    {
        LightProbeData data = TwoCells();
        if (which == 0)
            data.m_Tetrahedralization.m_Tetrahedra[1].indices[2] = 99; // a probe that does not exist
        else
            data.m_Tetrahedralization.m_Tetrahedra[0].neighbors[3] = 5; // a cell that does not exist
        int32_t start = 0;
        LightProbeCoordinates coords;
        EXPECT_FALSE(FindTetrahedron(data, Vector3f(0.2f, 0.2f, -0.2f), start, coords)) << which;
        EXPECT_EQ(coords.tetrahedron, -1);
        EXPECT_EQ(Sum(coords), 0.0f);
    }
}

TEST(LightProbeWalk, OuterCellsReachBeyondTheHull)
{
    // The hull face (0, 1, 2) extruded straight down: the triangle at depth t is the face moved by t, so
    // t = -z (a linear cell: b = 1, c = z).
    LightProbeData data;
    for (const StoredVector3f& p : {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0)})
    {
        data.m_Positions.push_back(p);
        data.m_Tetrahedralization.m_HullRays.push_back(P(0, 0, -1));
    }
    Tetrahedron outer;
    outer.indices[0] = 0;
    outer.indices[1] = 1;
    outer.indices[2] = 2;
    outer.indices[3] = -2;
    outer.neighbors[3] = 0;
    outer.matrix[3 * 3 + 1] = 1.0f; // e13
    outer.matrix[2 * 3 + 2] = 1.0f; // e22
    data.m_Tetrahedralization.m_Tetrahedra.push_back(outer);
    int32_t start = 0;
    LightProbeCoordinates coords;
    ASSERT_TRUE(FindTetrahedron(data, Vector3f(0.25f, 0.5f, -4.0f), start, coords));
    EXPECT_NEAR(coords.t, 4.0f, 1e-5f);
    EXPECT_NEAR(coords.weights[1], 0.25f, 1e-5f);
    EXPECT_NEAR(coords.weights[2], 0.5f, 1e-5f);
    EXPECT_NEAR(coords.weights[0] + coords.weights[1] + coords.weights[2], 1.0f, 1e-5f);
    EXPECT_EQ(coords.weights[3], 0.0f);
    // Above the face is the inside of the hull: the cell points the walk back in.
    ASSERT_TRUE(FindTetrahedron(data, Vector3f(0.25f, 0.25f, 1.0f), start, coords));
    EXPECT_EQ(coords.weights[3], -1.0f);
}

// A cubic cell (indices[3] = -1) takes the smallest non-negative root of t^3 + a t^2 + b t + c, or the largest
// root when all are negative; a single real root goes through the cube-root branch.
TEST(LightProbeWalk, CubicOuterCellsPickTheirRoot)
{
    struct Case
    {
        float a, b, c, t;
    };
    const Case cases[] = {
        {0.0f, -7.0f, 6.0f, 1.0f},  // roots 1, 2, -3
        {6.0f, 11.0f, 6.0f, -1.0f}, // roots -1, -2, -3
        {0.0f, 0.0f, -8.0f, 2.0f},  // one real root
        {0.0f, 0.0f, 8.0f, -2.0f},  // one real root where the usual cube-root sum cancels to zero
        {3.0f, 3.0f, 1.0f, -1.0f},  // a triple root: (t + 1)^3
        {0.0f, 0.0f, 0.0f, 0.0f},
    };
    for (const Case& k : cases)
    {
        LightProbeData data;
        for (const StoredVector3f& p : {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0)})
        {
            data.m_Positions.push_back(p);
            data.m_Tetrahedralization.m_HullRays.push_back(P(0, 0, -1));
        }
        Tetrahedron outer;
        outer.indices[0] = 0;
        outer.indices[1] = 1;
        outer.indices[2] = 2;
        outer.indices[3] = -1;
        outer.matrix[3 * 3 + 0] = k.a; // e03
        outer.matrix[3 * 3 + 1] = k.b; // e13
        outer.matrix[3 * 3 + 2] = k.c; // e23
        data.m_Tetrahedralization.m_Tetrahedra.push_back(outer);
        int32_t start = 0;
        LightProbeCoordinates coords;
        ASSERT_TRUE(FindTetrahedron(data, Vector3f(0.25f, 0.5f, -3.0f), start, coords));
        EXPECT_NEAR(coords.t, k.t, 1e-4f) << k.a << " " << k.b << " " << k.c;
        EXPECT_NEAR(coords.weights[1], 0.25f, 1e-5f);
        EXPECT_NEAR(coords.weights[2], 0.5f, 1e-5f);
    }
}

// Beyond the hull the weights are the line builder's triangle barycentric coordinates of the point in the
// face moved out to depth t (here a constant 2), to the last bit.
TEST(LightProbeWalk, OuterCellWeightsAreTheTriangleHelpersCoordinates)
{
    LightProbeData data;
    const StoredVector3f corners[] = {P(0.3f, 0.1f, 0.2f), P(1.7f, 0.4f, -0.1f), P(0.2f, 1.3f, 0.5f)};
    const StoredVector3f rays[] = {P(0.1f, -0.2f, -1.0f), P(-0.3f, 0.1f, -0.9f), P(0.2f, 0.3f, -1.1f)};
    for (int i = 0; i < 3; ++i)
    {
        data.m_Positions.push_back(corners[i]);
        data.m_Tetrahedralization.m_HullRays.push_back(rays[i]);
    }
    Tetrahedron outer;
    outer.indices[0] = 0;
    outer.indices[1] = 1;
    outer.indices[2] = 2;
    outer.indices[3] = -2;
    outer.matrix[3 * 3 + 1] = 1.0f;  // e13: b = 1
    outer.matrix[3 * 3 + 2] = -2.0f; // e23: c = -2, so t = 2
    data.m_Tetrahedralization.m_Tetrahedra.push_back(outer);
    Vector3f q[3];
    for (int i = 0; i < 3; ++i)
        q[i] = Vector3f(corners[i].x, corners[i].y, corners[i].z) + Vector3f(rays[i].x, rays[i].y, rays[i].z) * 2.0f;
    const float blends[][3] = {{0.2f, 0.3f, 0.5f}, {0.61f, 0.07f, 0.32f}, {0.13f, 0.71f, 0.16f}, {0.37f, 0.29f, 0.34f}};
    for (const float* k : blends)
    {
        const Vector3f p = q[0] * k[0] + q[1] * k[1] + q[2] * k[2];
        int32_t start = 0;
        LightProbeCoordinates coords;
        ASSERT_TRUE(FindTetrahedron(data, p, start, coords));
        EXPECT_EQ(coords.t, 2.0f);
        const Vector3f expected = TriangleBarycentricCoordinates(q[0], q[1], q[2], p);
        EXPECT_EQ(coords.weights[0], expected.x) << k[0];
        EXPECT_EQ(coords.weights[1], expected.y) << k[0];
        EXPECT_EQ(coords.weights[2], expected.z) << k[0];
        EXPECT_EQ(coords.weights[3], 0.0f);
    }
}

TEST(LightProbesRecord, AStoredSetLoadsAndBlendsItsProbes)
{
    const std::vector<uint8_t> bytes = ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, "LightProbesFourProbes.hex"));
    ASSERT_FALSE(bytes.empty());
    LightProbes* probes = ObjectProduce<LightProbes>();
    int changes = 0;
    static int* s_Changes;
    s_Changes = &changes;
    auto count = []() { ++*s_Changes; };
    // The list is the engine's: the proxy volumes, or anyone else, hear every transfer there.
    GetEngineCallbacks().lightProbesChanged.Register(count);
    ASSERT_TRUE(ReadValueFromMemory(*probes, bytes.data(), bytes.size()));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(probes->GetProbeCount(), 4);
    ASSERT_EQ(probes->GetBakedLightOcclusion().size(), 4u);
    const LightProbeOcclusion& first = probes->GetBakedLightOcclusion()[0];
    EXPECT_EQ(first.m_ProbeOcclusionLightIndex.count, 4);
    EXPECT_EQ(first.m_ProbeOcclusionLightIndex.items[3], 3);
    // The fifth item was consumed: the next fields still line up.
    EXPECT_EQ(first.m_Occlusion.items[0], 0.5f);
    EXPECT_EQ(first.m_OcclusionMaskChannel.items[2], 2);
    EXPECT_EQ(probes->GetBakedLightOcclusion()[3].m_Occlusion.count, 1);

    SphericalHarmonicsL2 sh;
    int32_t start = 0;
    probes->InterpolateAt(Vector3f(0.25f, 0.25f, 0.25f), start, sh);
    EXPECT_NEAR(sh.sh[0], 2.5f, 1e-5f);
    EXPECT_EQ(sh.sh[9], 0.0f);

    // Realtime coefficients replace the baked ones only with one set per probe.
    SphericalHarmonicsL2 realtime[4] = {};
    for (int i = 0; i < 4; ++i)
        realtime[i].sh[0] = 10.0f;
    const LightProbeRealtimeSource wrong{realtime, 3}, right{realtime, 4};
    EXPECT_FALSE(probes->SetRealtimeCoefficients(&wrong));
    EXPECT_FALSE(probes->SetRealtimeCoefficients(nullptr));
    EXPECT_TRUE(probes->SetRealtimeCoefficients(&right));
    EXPECT_EQ(changes, 2);
    probes->InterpolateAt(Vector3f(0.25f, 0.25f, 0.25f), start, sh);
    EXPECT_NEAR(sh.sh[0], 10.0f, 1e-5f);
    GetEngineCallbacks().lightProbesChanged.Unregister(count);
    DestroyObjectAndFree(probes);
}

namespace
{
// The node at a '/'-separated path of field names under start, or a null iterator.
TypeTreeIterator FindNode(TypeTreeIterator start, const std::string& path)
{
    size_t from = 0;
    while (!start.IsNull() && from <= path.size())
    {
        const size_t to = std::min(path.find('/', from), path.size());
        const std::string name = path.substr(from, to - from);
        TypeTreeIterator child = start.FirstChild();
        while (!child.IsNull() && name != child.Name())
            child = child.Next();
        start = child;
        from = to + 1;
    }
    return start;
}

std::vector<std::string> ChildNames(TypeTreeIterator node)
{
    std::vector<std::string> names;
    for (TypeTreeIterator child = node.FirstChild(); !child.IsNull(); child = child.Next())
        names.push_back(child.Name());
    return names;
}
} // namespace

// Converting reads match stored fields by name and type, and the lists pad to 4 bytes: the stored form's
// names, types, order and align marks are what other players wrote.
TEST(LightProbesRecord, TheStoredFormNamesItsFieldsAndAlignsItsLists)
{
    LightProbes* probes = ObjectProduce<LightProbes>();
    static int s_Changes;
    s_Changes = 0;
    auto count = []() { ++s_Changes; };
    GetEngineCallbacks().lightProbesChanged.Register(count);
    TypeTree tree;
    BuildTypeTree(*probes, "LightProbes", tree, 0);
    GetEngineCallbacks().lightProbesChanged.Unregister(count);
    EXPECT_EQ(s_Changes, 1) << "describing the fields is a transfer too";

    EXPECT_EQ(ChildNames(tree.Root()), (std::vector<std::string>{"m_Name", "m_Data", "m_BakedCoefficients", "m_BakedLightOcclusion"}));
    EXPECT_EQ(ChildNames(FindNode(tree.Root(), "m_Data")),
        (std::vector<std::string>{"m_Tetrahedralization", "m_ProbeSets", "m_Positions", "m_NonTetrahedralizedProbeSetIndexMap"}));

    struct Row
    {
        const char* path;
        const char* type;
        bool aligned;
    };
    const std::string kCell = "m_Data/m_Tetrahedralization/m_Tetrahedra/Array/data";
    const std::string kOcclusion = "m_BakedLightOcclusion/Array/data";
    const Row rows[] = {
        {"m_Data", "LightProbeData", false},
        {"m_Data/m_Tetrahedralization", "ProbeSetTetrahedralization", false},
        {"m_Data/m_Tetrahedralization/m_Tetrahedra", "vector", true},
        {"m_Data/m_Tetrahedralization/m_Tetrahedra/Array/data", "Tetrahedron", false},
        {"m_Data/m_Tetrahedralization/m_HullRays", "vector", true},
        {"m_Data/m_Tetrahedralization/m_HullRays/Array/data/z", "float", false},
        {"m_Data/m_ProbeSets", "vector", true},
        {"m_Data/m_ProbeSets/Array/data/m_Hash/bytes[15]", "UInt8", false},
        {"m_Data/m_ProbeSets/Array/data/m_Size", "int", false},
        {"m_Data/m_Positions", "vector", true},
        {"m_Data/m_NonTetrahedralizedProbeSetIndexMap", "map", false},
        {"m_Data/m_NonTetrahedralizedProbeSetIndexMap/Array/data/first", "Hash128", false},
        {"m_Data/m_NonTetrahedralizedProbeSetIndexMap/Array/data/second", "int", false},
        {"m_BakedCoefficients", "vector", true},
        {"m_BakedCoefficients/Array/data", "SphericalHarmonicsL2", false},
        {"m_BakedCoefficients/Array/data/sh[ 0]", "float", false},
        {"m_BakedCoefficients/Array/data/sh[26]", "float", false},
        {"m_BakedLightOcclusion", "vector", true},
        {"m_BakedLightOcclusion/Array/data/m_ProbeOcclusionLightIndex", "staticvector", false},
        {"m_BakedLightOcclusion/Array/data/m_ProbeOcclusionLightIndex/Array/data", "int", false},
        {"m_BakedLightOcclusion/Array/data/m_Occlusion/Array/data", "float", false},
        {"m_BakedLightOcclusion/Array/data/m_OcclusionMaskChannel/Array/data", "SInt8", false},
    };
    for (const Row& row : rows)
    {
        const TypeTreeIterator node = FindNode(tree.Root(), row.path);
        ASSERT_FALSE(node.IsNull()) << row.path;
        EXPECT_STREQ(node.Type(), row.type) << row.path;
        EXPECT_EQ((node.GetNode().m_MetaFlag & kAlignBytesFlag) != 0, row.aligned) << row.path;
    }
    // A cell is 80 bytes: four indices, four neighbours, then the matrix row by row.
    const TypeTreeIterator cell = FindNode(tree.Root(), kCell);
    EXPECT_EQ(ChildNames(cell), (std::vector<std::string>{"indices[0]", "indices[1]", "indices[2]", "indices[3]", "neighbors[0]",
                                    "neighbors[1]", "neighbors[2]", "neighbors[3]", "matrix"}));
    EXPECT_EQ(cell.GetNode().m_ByteSize, 80);
    const TypeTreeIterator matrix = FindNode(cell, "matrix");
    EXPECT_STREQ(matrix.Type(), "Matrix3x4f");
    EXPECT_STREQ(matrix.FirstChild().Name(), "e00");
    EXPECT_STREQ(matrix.FirstChild().Next().Name(), "e01");
    EXPECT_STREQ(FindNode(matrix, "e13").Next().Name(), "e20");
    EXPECT_EQ(ChildNames(FindNode(tree.Root(), kOcclusion)),
        (std::vector<std::string>{"m_ProbeOcclusionLightIndex", "m_Occlusion", "m_OcclusionMaskChannel"}));
    DestroyObjectAndFree(probes);
}

TEST(LightProbesRecord, ProbeSetsAreFoundByHash)
{
    LightProbes* probes = ObjectProduce<LightProbes>();
    for (int i = 3; i >= 1; --i)
    {
        ProbeSetIndex set;
        set.m_Hash.bytes[0] = static_cast<uint8_t>(i);
        set.m_Offset = 10 * i;
        probes->GetData().m_ProbeSets.push_back(set);
    }
    dynamic_array<ProbeSetMapEntry> map(kMemTempAlloc);
    BuildProbeSetMap(*probes, map);
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map[0].key.bytes[0], 1);
    Hash128Value hash;
    hash.bytes[0] = 2;
    EXPECT_EQ(FindProbeSetOffset(map, hash), 20);
    hash.bytes[0] = 9;
    EXPECT_EQ(FindProbeSetOffset(map, hash), -1);
    // Keys order by their first 64-bit word, then the second, as unsigned numbers (not byte by byte).
    probes->GetData().m_ProbeSets.clear();
    const int kHighByte[3] = {7, 15, 0};
    for (int i = 0; i < 3; ++i)
    {
        ProbeSetIndex set;
        set.m_Hash.bytes[kHighByte[i]] = 0x80;
        set.m_Offset = i;
        probes->GetData().m_ProbeSets.push_back(set);
    }
    BuildProbeSetMap(*probes, map);
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map[0].value.m_Offset, 1); // second word only
    EXPECT_EQ(map[1].value.m_Offset, 2); // low byte of the first word
    EXPECT_EQ(map[2].value.m_Offset, 0); // high byte of the first word
    DestroyObjectAndFree(probes);
}

// The lightmap settings' current set is what render loops snapshot: its cell, SH and occlusion lists reach
// the snapshot (slots past a list's count hold nothing), realtime coefficients replace the baked ones, and
// a probe-lit light block adds the cell's SH.
TEST_F(LightmapSettingsWorld, TheCurrentProbesFeedTheRenderSnapshot)
{
    const std::vector<uint8_t> bytes = ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, "LightProbesFourProbes.hex"));
    LightProbes* probes = ObjectProduce<LightProbes>();
    ASSERT_TRUE(ReadValueFromMemory(*probes, bytes.data(), bytes.size()));
    LightProbeSnapshot s;
    TakeCurrentLightProbeSnapshot(s);
    EXPECT_EQ(s.flags, 0) << "not the current set yet";
    settings->SetLightProbesInstanceID(probes->GetInstanceID());
    TakeCurrentLightProbeSnapshot(s);
    EXPECT_EQ(s.flags, kLightProbeSnapshotHasProbes | kLightProbeSnapshotHasProbeData);
    EXPECT_EQ(s.tetrahedronCount, 1);
    ProbeInterpolation record;
    ASSERT_TRUE(FindProbeInterpolation(s, Vector3f(0.25f, 0.25f, 0.25f), 5, record));
    EXPECT_EQ(record.tetrahedron, 0);
    SphericalHarmonicsL2 sh;
    InterpolateProbeSH(s, record, sh);
    EXPECT_NEAR(sh.sh[0], 2.5f, 1e-5f);
    const LightProbeOcclusion& first = probes->GetBakedLightOcclusion()[0];
    EXPECT_FLOAT_EQ(ProbeOcclusionOfProbe(s, 0, first.m_ProbeOcclusionLightIndex.items[0]), first.m_Occlusion.items[0]);
    EXPECT_EQ(s.occlusion[3].lightIds[1], -1);
    EXPECT_EQ(s.occlusion[3].occlusion[1], 1.0f);

    ForwardLightRenderer renderer;
    renderer.lightProbeUsage = 1;
    renderer.probes = &s;
    renderer.probeData = record;
    ForwardLightPassContext context;
    context.flags = kLightPassUseLightProbes;
    ActiveLightList lights;
    dynamic_array<uint8_t> block(kMemTempAlloc);
    BuildObjectLightBlock(block, nullptr, 0, lights, renderer, false, context, 0.0f);
    EXPECT_NEAR(GetObjectLightBlock(block, 0).sh.sh[0], 2.5f, 1e-5f);

    SphericalHarmonicsL2 realtime[4] = {};
    for (SphericalHarmonicsL2& r : realtime)
        r.sh[0] = 10.0f;
    const LightProbeRealtimeSource source{realtime, 4};
    ASSERT_TRUE(probes->SetRealtimeCoefficients(&source));
    TakeCurrentLightProbeSnapshot(s);
    InterpolateProbeSH(s, record, sh);
    EXPECT_NEAR(sh.sh[0], 10.0f, 1e-5f);
    settings->SetLightProbesInstanceID(0);
    DestroyObjectAndFree(probes);
}
