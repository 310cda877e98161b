#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "Modules/Particles/ParticleGeometryModules.h"
#include "Modules/Particles/ParticleModuleHooks.h"
#include "Modules/Particles/ParticleSystemGeometry.h"
#include "Modules/Particles/ParticleTrailJob.h"
#include "Modules/Particles/Tests/ParticleGeometryTestSupport.h"
#include "Runtime/Foundation/Memory/AllocationCount.h"
#include "Runtime/Lighting/LineBuilder.h"
#include "Runtime/Meshes/Mesh.h"

namespace
{
void ExpectVec(const float* v, float x, float y, float z, float tolerance = 1e-5f)
{
    EXPECT_NEAR(v[0], x, tolerance);
    EXPECT_NEAR(v[1], y, tolerance);
    EXPECT_NEAR(v[2], z, tolerance);
}

// The four corners of the first particle, relative to its centre.
void ExpectCorners(const std::vector<uint8_t>& bytes, const Vector3f& center, const float expected[4][3], float tolerance = 1e-4f)
{
    for (int j = 0; j < 4; ++j)
    {
        const TestVertex v = VertexAt(bytes, static_cast<size_t>(j));
        ExpectVec(v.position, center.x + expected[j][0], center.y + expected[j][1], center.z + expected[j][2], tolerance);
    }
}

float s_Frame = 0.0f;
void FixedFrames(const ParticleSystemModuleSet&, const ParticleStorage&, float* frames, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        frames[i] = s_Frame;
}
} // namespace

TEST(ParticleGeometryJob, IndexOnlyJobWritesTheQuadPattern)
{
    uint16_t indices[12];
    RunParticleGeometryJob(nullptr, nullptr, indices, 12, 0);
    const uint16_t expected[12] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
    EXPECT_EQ(memcmp(indices, expected, sizeof(expected)), 0);
}

TEST(ParticleGeometryJob, GeneratorChoice)
{
    TestParticles p(1);
    struct Case
    {
        uint16_t renderMode;
        int32_t alignment;
        float pivotX;
        bool rotation3D;
        const char* generator;
    };
    const Case cases[] = {
        {0, 0, 0.0f, false, "BillboardFlat"},
        {0, 7, 0.0f, false, "BillboardFlat"}, // unknown alignments are view alignment
        {0, 2, 0.002f, false, "BillboardFlat"},
        {0, 1, 0.004f, false, "BillboardFlatOffset"},
        {0, 0, 0.0f, true, "BillboardRotated"},
        {0, 3, 0.0f, true, "FacingRotated"},
        {0, 4, 0.0f, false, "VelocityFlat"},
        {1, 3, 0.0f, true, "Stretched"},
        {2, 0, 0.0f, false, "Plane"},
        {3, 0, 0.0f, false, "Plane"},
        {3, 0, 1.0f, false, "VerticalOffset"},
    };
    for (const Case& c : cases)
    {
        GeometryJobRecord r = MakeQuadRecord(p);
        r.settings.renderMode = c.renderMode;
        r.settings.renderAlignment = c.alignment;
        r.settings.pivot = Vector3f(c.pivotX, 0, 0);
        p.storage->has3DRotation = c.rotation3D;
        EXPECT_STREQ(SelectedParticleGenerator(r, *p.storage), c.generator) << c.renderMode << "/" << c.alignment;
    }
    p.storage->has3DRotation = false;
    p.storage->Ensure3DSize();
    EXPECT_STREQ(SelectedParticleGenerator(MakeQuadRecord(p), *p.storage), "BillboardFlatOffset");
    p.Release();
}

TEST(ParticleGeometryJob, NormalsBlendTheUnitCornerDirection)
{
    // Normal direction 0: no face term, each corner's unit offset times 0.70710677 (billboards) or 1 (planes).
    // A collapsed quad has no corner direction and keeps the face term alone.
    const float s = 0.70710677f, b = s * s;
    struct Case
    {
        const char* name;
        int32_t renderMode;
        Vector3f pivot;
        float age;
        float want[4][3];
    } cases[] = {
        {"billboard", kParticleRenderBillboard, Vector3f(0, 0, 0), 10.0f, {{-b, b, 0}, {b, b, 0}, {b, -b, 0}, {-b, -b, 0}}},
        // Pivot (0.5, 0.5): the corners sit at (0, 1), (1, 1), (1, 0) and (0, 0) from the centre.
        {"offset billboard", kParticleRenderBillboard, Vector3f(0.5f, 0.5f, 0), 10.0f, {{0, s, 0}, {b, b, 0}, {s, 0, 0}, {0, 0, 0}}},
        // Horizontal: the plane axes (-1, 0, 0) and (0, 0, 1), corners a quarter turn round from them.
        {"horizontal", kParticleRenderHorizontal, Vector3f(0, 0, 0), 10.0f, {{-s, 0, s}, {s, 0, s}, {s, 0, -s}, {-s, 0, -s}}},
        // The pivot (-0.354, -0.354) moves the plane quad by minus corner 1's offset: corner 1 sits on the
        // centre, and every normal follows its corner's offset with the pivot included.
        {"offset horizontal", kParticleRenderHorizontal, Vector3f(-0.35355339f, -0.35355339f, 0), 10.0f, {{-1, 0, 0}, {0, 0, 0}, {0, 0, -1}, {-s, 0, -s}}},
        {"collapsed", kParticleRenderBillboard, Vector3f(0, 0, 0), 100.0f, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestParticles p(1);
        p.storage->ageNormalised[0] = c.age;
        GeometryJobRecord r = MakeQuadRecord(p);
        r.settings.renderMode = static_cast<uint16_t>(c.renderMode);
        r.settings.pivot = c.pivot;
        r.settings.normalDirection = 0.0f;
        const std::vector<uint8_t> bytes = RunQuadJob(r, 4);
        for (int j = 0; j < 4; ++j)
        {
            const TestVertex v = VertexAt(bytes, static_cast<size_t>(j));
            for (int k = 0; k < 3; ++k)
                EXPECT_FALSE(std::isnan(v.normal[k]));
            ExpectVec(v.normal, c.want[j][0], c.want[j][1], c.want[j][2]);
        }
        p.Release();
    }
}

TEST(ParticleGeometryJob, FourWideBillboardsAgreeWithTheRotatedGenerator)
{
    // Flat view-aligned billboards go four at a time; the same particles with their x and y rotations at 0
    // take the general rotated generator. Both must write the same quads: scattered positions, sizes and
    // angles (whole turns and beyond), dead particles, a size clamp that bites, a moved and rotated
    // system, and the youngest-first sort.
    const size_t n = 37;
    TestParticles p(n);
    for (size_t i = 0; i < n; ++i)
    {
        p.storage->positionX[i] = static_cast<float>(i % 7) * 0.7f - 2.0f;
        p.storage->positionY[i] = static_cast<float>(i % 5) * -0.3f + 1.0f;
        p.storage->positionZ[i] = -2.0f - static_cast<float>(i % 11);
        p.storage->sizeX[i] = 0.1f + static_cast<float>(i % 9) * 0.35f;
        p.storage->rotationZ[i] = static_cast<float>(i) * 0.83f - 9.0f;
        p.storage->ageNormalised[i] = i % 13 == 0 ? 100.0f : static_cast<float>((i * 37) % 97);
        p.storage->color[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
    }
    GeometryJobRecord r = MakeQuadRecord(p);
    r.settings.sortMode = 2;
    r.settings.normalDirection = 0.3f;
    r.sizeClampConstant[1] = 0.0f;
    r.sizeClampPerspective[1] = -0.25f; // at most a quarter of the depth in front
    Matrix4x4f placed;
    Matrix4x4SetTRS(placed, Vector3f(0.5f, -1.0f, 0.25f), EulerToQuaternion(Vector3f(0.2f, -0.4f, 0.1f)), Vector3f(1, 1, 1));
    r.simulationToWorld = placed;
    MultiplyAffineMatrices(r.viewMatrix, r.simulationToWorld, r.simulationToCamera);
    for (int c = 0; c < 4; ++c)
        r.depthRow[c] = r.simulationToCamera.Get(2, c);
    ASSERT_STREQ(SelectedParticleGenerator(r, *p.storage), "BillboardFlat");
    const std::vector<uint8_t> flat = RunQuadJob(r, 40);

    p.storage->Ensure3DRotation();
    for (size_t i = 0; i < n; ++i)
        p.storage->rotationX[i] = p.storage->rotationY[i] = 0.0f;
    ASSERT_STREQ(SelectedParticleGenerator(r, *p.storage), "BillboardRotated");
    const std::vector<uint8_t> rotated = RunQuadJob(r, 40);
    for (size_t v = 0; v < 40 * 4; ++v)
    {
        SCOPED_TRACE(v);
        const TestVertex a = VertexAt(flat, v), b = VertexAt(rotated, v);
        ExpectVec(a.position, b.position[0], b.position[1], b.position[2], 1e-4f);
        ExpectVec(a.normal, b.normal[0], b.normal[1], b.normal[2], 1e-4f);
        EXPECT_EQ(a.color, b.color);
        EXPECT_EQ(a.uv[0], b.uv[0]);
        EXPECT_EQ(a.uv[1], b.uv[1]);
    }
    p.Release();
}

TEST(ParticleGeometryJob, CornersPerShape)
{
    const float view[4][3] = {{-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, -0.5f, 0}, {-0.5f, -0.5f, 0}};
    const float collapsed[4][3] = {};
    {
        // View alignment, unrotated camera: corners and texture coordinates in the right/up plane.
        TestParticles p(1);
        const std::vector<uint8_t> bytes = RunQuadJob(MakeQuadRecord(p), 4);
        ExpectCorners(bytes, Vector3f(0, 0, -5), view);
        const float uv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
        for (int j = 0; j < 4; ++j)
        {
            const TestVertex v = VertexAt(bytes, static_cast<size_t>(j));
            EXPECT_EQ(v.uv[0], uv[j][0]);
            EXPECT_EQ(v.uv[1], uv[j][1]);
            EXPECT_EQ(v.color, 0xFF804020u);
            ExpectVec(v.normal, 0, 0, 1); // full face normal, no corner share
        }
        // The padding slots repeat the last particle.
        const TestVertex pad = VertexAt(bytes, 12);
        ExpectVec(pad.position, -0.5f, 0.5f, -5);
        p.Release();
    }
    {
        TestParticles p(1);
        p.storage->ageNormalised[0] = 100.0f;
        ExpectCorners(RunQuadJob(MakeQuadRecord(p), 4), Vector3f(0, 0, -5), collapsed);
        p.Release();
    }
    {
        // Exactly at the camera in facing alignment: forward (0, 0, 1), the view corners.
        TestParticles p(1);
        p.storage->positionZ[0] = 0.0f;
        GeometryJobRecord r = MakeQuadRecord(p);
        r.settings.renderAlignment = kParticleAlignFacing;
        ExpectCorners(RunQuadJob(r, 4), Vector3f(0, 0, 0), view);
        p.Release();
    }
    {
        // Stretched without velocity: the tail is the head, no width.
        TestParticles p(1);
        GeometryJobRecord r = MakeQuadRecord(p);
        r.settings.renderMode = kParticleRenderStretched;
        ExpectCorners(RunQuadJob(r, 4), Vector3f(0, 0, -5), collapsed);
        // The head is the centre itself, not its way through a turned and moved camera's space and back.
        Matrix4x4SetTRS(r.cameraToWorld, Vector3f(0.3f, 0.2f, 1.0f), EulerToQuaternion(Vector3f(-0.1f, 0.3f, 0.05f)), Vector3f(1, 1, 1));
        ASSERT_TRUE(InvertAffineMatrix(r.cameraToWorld, r.viewMatrix));
        r.simulationToCamera = r.viewMatrix;
        for (const bool fourWide : {true, false})
        {
            SetParticleQuadsFourWide(fourWide);
            const std::vector<uint8_t> bytes = RunQuadJob(r, 4);
            SetParticleQuadsFourWide(true);
            for (const size_t corner : {size_t(0), size_t(3)})
            {
                const TestVertex v = VertexAt(bytes, corner);
                EXPECT_EQ(v.position[0], 0.0f) << corner;
                EXPECT_EQ(v.position[1], 0.0f) << corner;
                EXPECT_EQ(v.position[2], -5.0f) << corner;
            }
        }
        p.Release();
    }
    {
        // Stretched along a velocity (1, 0, 0): the tail lies lengthScale x size behind the head, the length
        // taken with the scaled bare estimate (2 x 1.0019569), and the width runs across the view.
        TestParticles p(1);
        p.storage->velocityX[0] = 1.0f;
        GeometryJobRecord r = MakeQuadRecord(p);
        r.settings.renderMode = kParticleRenderStretched;
        const float t = -2.0039138f;
        const float stretched[4][3] = {{0, -0.5f, 0}, {t, -0.5f, 0}, {t, 0.5f, 0}, {0, 0.5f, 0}};
        ExpectCorners(RunQuadJob(r, 4), Vector3f(0, 0, -5), stretched, 1e-3f);
        p.Release();
    }
    {
        // Horizontal, size 2, rotation 0: corners 0.707 along the plane axes (world -x and +z).
        TestParticles p(1);
        p.storage->sizeX[0] = 2.0f;
        GeometryJobRecord r = MakeQuadRecord(p);
        r.settings.renderMode = kParticleRenderHorizontal;
        const float h = 0.70710677f;
        const float plane[4][3] = {{-h, 0, h}, {h, 0, h}, {h, 0, -h}, {-h, 0, -h}};
        ExpectCorners(RunQuadJob(r, 4), Vector3f(0, 0, -5), plane, 2e-4f);
        p.Release();
    }
    {
        // Scale (1, 2, 3): the view frame's up axis grows by scale z.
        TestParticles p(1);
        GeometryJobRecord r = MakeQuadRecord(p);
        r.systemScale = Vector3f(1, 2, 3);
        const float scaled[4][3] = {{-0.5f, 1.5f, 0}, {0.5f, 1.5f, 0}, {0.5f, -1.5f, 0}, {-0.5f, -1.5f, 0}};
        ExpectCorners(RunQuadJob(r, 4), Vector3f(0, 0, -5), scaled);
        p.Release();
    }
    {
        // Rotation pi/2 turns the view corners a quarter (the negated angle).
        TestParticles p(1);
        p.storage->rotationZ[0] = 1.5707964f;
        const float turned[4][3] = {{0.5f, 0.5f, 0}, {0.5f, -0.5f, 0}, {-0.5f, -0.5f, 0}, {-0.5f, 0.5f, 0}};
        ExpectCorners(RunQuadJob(MakeQuadRecord(p), 4), Vector3f(0, 0, -5), turned, 2e-4f);
        p.Release();
    }
}

TEST(ParticleGeometryJob, SizeClampsAndSheetFrames)
{
    {
        // A maximum of 0.2 at any depth halves to 0.1; a negative lower limit collapses the quad.
        TestParticles p(2);
        GeometryJobRecord r = MakeQuadRecord(p);
        r.sizeClampConstant[1] = 0.2f;
        const float small[4][3] = {{-0.1f, 0.1f, 0}, {0.1f, 0.1f, 0}, {0.1f, -0.1f, 0}, {-0.1f, -0.1f, 0}};
        ExpectCorners(RunQuadJob(r, 4), Vector3f(0, 0, -5), small);
        r.sizeClampConstant[0] = -1.0f;
        const float collapsed[4][3] = {};
        ExpectCorners(RunQuadJob(r, 4), Vector3f(0, 0, -5), collapsed);
        p.Release();
    }
    ParticleModuleHooks hooks{};
    hooks.sheetFrames = &FixedFrames;
    SetParticleModuleHooks(&hooks);
    {
        // Each frame value lands on the lower left tile: frame 2 of a 2 x 2 grid, and frame 41 of a 41 x 2 grid,
        // the first of its second row (a width whose reciprocal times 41 falls just below 1).
        struct GridCase
        {
            int tilesX;
            float frame, tileWidth;
        };
        const GridCase grids[] = {{2, 0.6f, 0.5f}, {41, 41.5f / 82.0f, 1.0f / 41.0f}};
        TestParticles p(1);
        p.modules->uv.enabled = true;
        p.modules->uv.uvChannelMask = 1;
        GeometryJobRecord r = MakeQuadRecord(p);
        uint32_t tx, ty, mask;
        std::vector<uint8_t> bytes;
        for (const GridCase& grid : grids)
        {
            SCOPED_TRACE(grid.tilesX);
            p.modules->uv.tilesX = grid.tilesX;
            p.modules->uv.tilesY = 2;
            r = MakeQuadRecord(p);
            GetParticleSheetData(*p.modules, r.sheet, tx, ty, mask);
            r.sheetWord = tx | (ty << kSheetTilesYShift) | (mask << kSheetChannelShift);
            s_Frame = grid.frame;
            bytes = RunQuadJob(r, 4);
            const float uv[4][2] = {{0, 0.5f}, {grid.tileWidth, 0.5f}, {grid.tileWidth, 0}, {0, 0}};
            for (int j = 0; j < 4; ++j)
            {
                EXPECT_FLOAT_EQ(VertexAt(bytes, static_cast<size_t>(j)).uv[0], uv[j][0]);
                EXPECT_FLOAT_EQ(VertexAt(bytes, static_cast<size_t>(j)).uv[1], uv[j][1]);
            }
        }
        // Back to the 2 x 2 grid at frame 2 for the flips.
        p.modules->uv.tilesX = 2;
        r = MakeQuadRecord(p);
        GetParticleSheetData(*p.modules, r.sheet, tx, ty, mask);
        r.sheetWord = tx | (ty << kSheetTilesYShift) | (mask << kSheetChannelShift);
        s_Frame = 0.6f;
        const float uv[4][2] = {{0, 0.5f}, {0.5f, 0.5f}, {0.5f, 0}, {0, 0}};
        // Certain flips in both directions: vertex 0 takes corner 2's coordinates.
        p.modules->uv.flipU = p.modules->uv.flipV = 1.0f;
        GetParticleSheetData(*p.modules, r.sheet, tx, ty, mask);
        bytes = RunQuadJob(r, 4);
        EXPECT_FLOAT_EQ(VertexAt(bytes, 0).uv[0], uv[2][0]);
        EXPECT_FLOAT_EQ(VertexAt(bytes, 0).uv[1], uv[2][1]);
        p.Release();
    }
    SetParticleModuleHooks(nullptr);
}

TEST(ParticleGeometryJob, CustomLayoutWritesTheBlockIntoEveryVertex)
{
    TestParticles p(1);
    GeometryJobRecord r = MakeQuadRecord(p);
    uint8_t list[kParticleStreamListBytes];
    memset(list, kParticleStreamListEnd, sizeof(list));
    const uint8_t ids[] = {0, 3, 10, 11, 4, 21};
    memcpy(list, ids, sizeof(ids));
    BuildRendererVertexLayout(list, true, 0, ParticleMeshLayoutInfo(), r.layout);
    r.settings.useCustomVertexStreams = true;
    memcpy(r.settings.activeStreams, r.layout.activeStreams, sizeof(list));
    r.settings.customStride = r.layout.blockBytes;
    ASSERT_EQ(r.layout.vertexStride, 12 + 4 + 12 + 4 + 8 + 4);
    const std::vector<uint8_t> bytes = RunQuadJob(r, 4);
    for (int j = 0; j < 4; ++j)
    {
        float v[10];
        memcpy(v, bytes.data() + static_cast<size_t>(j) * r.layout.vertexStride + 16, sizeof(v));
        ExpectVec(v, 0, 0, -5);                // centre
        EXPECT_EQ(v[3], static_cast<float>(j)); // corner index
        EXPECT_EQ(v[4], j == 1 || j == 2 ? 1.0f : 0.0f);
        EXPECT_FLOAT_EQ(v[6], 0.1f); // age fraction
    }
    p.Release();
}

TEST(ParticleGeometryJob, CustomBlocksLeaveTheStackOnlyWhenTheyDoNotFit)
{
    // 16 bytes a particle: 124 slots fill the stack buffer exactly with room to align, 128 do not.
    struct Case
    {
        size_t particles;
        bool usesTempMemory;
    };
    for (const Case& c : {Case{124, false}, Case{128, true}})
    {
        TestParticles p(c.particles);
        GeometryJobRecord r = MakeQuadRecord(p);
        uint8_t list[kParticleStreamListBytes];
        memset(list, kParticleStreamListEnd, sizeof(list));
        const uint8_t ids[] = {0, 3, kStreamSeedRandom4};
        memcpy(list, ids, sizeof(ids));
        BuildRendererVertexLayout(list, true, 0, ParticleMeshLayoutInfo(), r.layout);
        r.settings.useCustomVertexStreams = true;
        memcpy(r.settings.activeStreams, r.layout.activeStreams, sizeof(list));
        r.settings.customStride = r.layout.blockBytes;
        ASSERT_EQ(r.settings.customStride, 16);
        const uint64_t before = GetThreadTempAllocationCount();
        const std::vector<uint8_t> bytes = RunQuadJob(r, static_cast<uint32_t>(c.particles));
        EXPECT_EQ(GetThreadTempAllocationCount() != before, c.usesTempMemory) << c.particles;
        // The last particle's block reaches its last corner either way.
        const size_t last = c.particles - 1;
        float v[4];
        memcpy(v, bytes.data() + (last * 4 + 3) * r.layout.vertexStride + 16, sizeof(v));
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_EQ(v[k], RandomFromSeed(p.storage->randomSeed[last] + 1068538453u + k)) << c.particles;
        p.Release();
    }
}

namespace
{
SharedMeshData* MakeMesh(uint32_t vertices, uint32_t indices, bool colors)
{
    SharedMeshData* mesh = OrvixNew<SharedMeshData>(kMemGeometry, kMemGeometry);
    const uint32_t mask = (1u << kShaderChannelVertex) | (colors ? 1u << kShaderChannelColor : 0u);
    mesh->vertexData.CreateChannels(vertices, mask, 0, kVertexStreamsDefault, GetDefaultChannelFormats());
    const StrideIterator positions = mesh->vertexData.GetChannelIterator(kShaderChannelVertex);
    for (uint32_t v = 0; v < vertices; ++v)
    {
        const float p[3] = {static_cast<float>(v % 3), static_cast<float>(v / 3 % 3), 0.0f};
        memcpy(positions.pointer + static_cast<size_t>(positions.stride) * v, p, 12);
    }
    mesh->indexBuffer.resize_uninitialized(indices * 2);
    for (uint32_t i = 0; i < indices; ++i)
        mesh->GetIndices()[i] = static_cast<uint16_t>(i % vertices);
    return mesh;
}

void SetUpMeshRecord(GeometryJobRecord& r, SharedMeshData* mesh)
{
    r.settings.renderMode = kParticleRenderMesh;
    r.meshCount = 1;
    r.meshes[0] = MeshParticleEntry{static_cast<int32_t>(mesh->GetIndexCount()), mesh->GetIndices(), mesh};
    ParticleMeshLayoutInfo info;
    info.present = true;
    uint8_t list[kParticleStreamListBytes];
    SetDefaultParticleStreams(list);
    BuildRendererVertexLayout(list, false, kParticleRenderMesh, info, r.layout);
    memcpy(r.settings.activeStreams, r.layout.activeStreams, sizeof(list));
}
} // namespace

TEST(ParticleGeometryJob, MeshBatchesRestartIndicesUnder16Bits)
{
    TestParticles p(3000);
    SharedMeshData* mesh = MakeMesh(24, 36, false);
    GeometryJobRecord r = MakeQuadRecord(p);
    SetUpMeshRecord(r, mesh);
    mesh->AddRef(); // the job drops one
    p.storage->AddReference();
    const uint32_t stride = r.layout.vertexStride;
    ASSERT_EQ(stride, 16u);
    std::vector<uint8_t> vertices(3000u * 24 * stride);
    std::vector<uint16_t> indices(3000u * 36);
    RunParticleGeometryJob(&r, vertices.data(), indices.data(), static_cast<uint32_t>(indices.size()), 3000 * 24);
    EXPECT_EQ(r.meshCount, 0) << "the job dropped its mesh references";
    // Batch 0 holds 2730 particles (2730 x 24 = 65520); the next one starts again at 0.
    EXPECT_EQ(indices[2729 * 36 + 35], 2729 * 24 + 35 % 24);
    for (int k = 0; k < 36; ++k)
        EXPECT_EQ(indices[2730 * 36 + k], k % 24);
    // A mesh without colours passes the particle colour on unchanged.
    uint32_t color;
    memcpy(&color, vertices.data() + 12, 4);
    EXPECT_EQ(color, 0xFF804020u);
    MeshSharedDataRelease(mesh);
    p.Release();
}

TEST(ParticleGeometryJob, MeshParticlesBeyondEightBatchesAreSkipped)
{
    TestParticles p(20);
    SharedMeshData* mesh = MakeMesh(40000, 3, true);
    GeometryJobRecord r = MakeQuadRecord(p);
    SetUpMeshRecord(r, mesh);
    p.storage->ageNormalised[0] = 100.0f; // collapses to its centre
    mesh->AddRef();
    p.storage->AddReference();
    std::vector<uint8_t> vertices(20u * 40000 * r.layout.vertexStride, 0xAB);
    std::vector<uint16_t> indices(60, 0xEEEE);
    RunParticleGeometryJob(&r, vertices.data(), indices.data(), 60, 20 * 40000);
    // One particle per batch, eight batches: the other twelve write nothing.
    EXPECT_EQ(indices[7 * 3], 0);
    EXPECT_EQ(indices[8 * 3], 0xEEEE);
    EXPECT_EQ(vertices[8u * 40000 * r.layout.vertexStride], 0xAB);
    float first[3];
    memcpy(first, vertices.data() + 5 * r.layout.vertexStride, 12);
    ExpectVec(first, 0, 0, -5);
    MeshSharedDataRelease(mesh);
    p.Release();
}

TEST(ParticleGeometryJob, MeshChoiceCoversEveryMesh)
{
    uint32_t seen[4] = {};
    for (uint32_t seed = 0; seed < 4000; ++seed)
        ++seen[ChooseParticleMesh(seed, 4)];
    for (uint32_t c : seen)
        EXPECT_GT(c, 800u);
    EXPECT_EQ(ChooseParticleMesh(12345, 1), 0u);
}

namespace
{
void UseCustomStreams(GeometryJobRecord& r, std::initializer_list<uint8_t> ids, const ParticleMeshLayoutInfo& mesh = ParticleMeshLayoutInfo())
{
    uint8_t list[kParticleStreamListBytes];
    memset(list, kParticleStreamListEnd, sizeof(list));
    std::copy(ids.begin(), ids.end(), list);
    BuildRendererVertexLayout(list, true, r.settings.renderMode, mesh, r.layout);
    r.settings.useCustomVertexStreams = true;
    memcpy(r.settings.activeStreams, r.layout.activeStreams, sizeof(list));
    r.settings.customStride = r.layout.blockBytes;
}
} // namespace

TEST(ParticleGeometryJob, CustomStreamsFollowTheListInEveryShape)
{
    {
        // No position id: the colour opens the vertex and nothing writes a position in front of it.
        TestParticles p(1);
        GeometryJobRecord r = MakeQuadRecord(p);
        UseCustomStreams(r, {3, 4});
        ASSERT_EQ(r.layout.vertexStride, 12);
        const std::vector<uint8_t> bytes = RunQuadJob(r, 4);
        for (int j = 0; j < 4; ++j)
        {
            uint32_t color;
            memcpy(&color, bytes.data() + static_cast<size_t>(j) * 12, 4);
            EXPECT_EQ(color, 0xFF804020u) << j;
        }
        p.Release();
    }
    {
        // The rotation and spin streams carry x and y only where the quad turns by all three angles: the
        // billboard shapes of a 3-D rotating system, not its stretched or plane quads.
        TestParticles p(1);
        p.storage->Ensure3DRotation();
        p.storage->EnsureAngularVelocity();
        p.storage->rotationX[0] = 0.25f;
        p.storage->rotationY[0] = -0.5f;
        p.storage->rotationZ[0] = 0.75f;
        p.storage->angularVelocityX[0] = 1.0f;
        p.storage->angularVelocityY[0] = 2.0f;
        p.storage->angularVelocityZ[0] = 3.0f;
        struct Case
        {
            uint16_t mode;
            int32_t alignment;
            bool xy;
        };
        const Case cases[] = {
            {kParticleRenderBillboard, kParticleAlignView, true},
            {kParticleRenderBillboard, kParticleAlignFacing, true},
            {kParticleRenderBillboard, kParticleAlignVelocity, true},
            {kParticleRenderStretched, kParticleAlignView, false},
            {kParticleRenderHorizontal, kParticleAlignView, false},
            {kParticleRenderVertical, kParticleAlignView, false},
        };
        for (const Case& c : cases)
        {
            GeometryJobRecord r = MakeQuadRecord(p);
            r.settings.renderMode = c.mode;
            r.settings.renderAlignment = c.alignment;
            UseCustomStreams(r, {0, 16, 18});
            const std::vector<uint8_t> bytes = RunQuadJob(r, 4);
            float v[6];
            memcpy(v, bytes.data() + 12, sizeof(v));
            SCOPED_TRACE(c.mode * 10 + c.alignment);
            ExpectVec(v, c.xy ? 0.25f : 0.0f, c.xy ? -0.5f : 0.0f, 0.75f);
            ExpectVec(v + 3, c.xy ? 1.0f : 0.0f, c.xy ? 2.0f : 0.0f, 3.0f);
        }
        p.Release();
    }
}

namespace
{
// Frame values spread over the sheet, so every frame and the wrap of the next one come up.
void SpreadFrames(const ParticleSystemModuleSet&, const ParticleStorage&, float* frames, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        frames[i] = static_cast<float>((i * 7u) % 23u) / 23.0f;
}

struct OneAtATime
{
    OneAtATime() { SetParticleQuadsFourWide(false); }
    ~OneAtATime() { SetParticleQuadsFourWide(true); }
};

// Word by word: the same bits, or two floats apart by rounding only.
::testing::AssertionResult SameVertices(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t bytes)
{
    for (size_t at = 0; at + 4 <= bytes; at += 4)
    {
        uint32_t ua, ub;
        memcpy(&ua, a.data() + at, 4);
        memcpy(&ub, b.data() + at, 4);
        if (ua == ub)
            continue;
        float fa, fb;
        memcpy(&fa, &ua, 4);
        memcpy(&fb, &ub, 4);
        if (std::isfinite(fb) && std::fabs(fa - fb) <= 2e-5f * std::max(1.0f, std::fabs(fb)))
            continue;
        return ::testing::AssertionFailure() << "byte " << at << ": " << fa << " against " << fb;
    }
    return ::testing::AssertionSuccess();
}
} // namespace

TEST(ParticleGeometryJob, FourWideQuadsAgreeWithTheOneAtATimeForm)
{
    // Every generator, plain and offset, in the standard and a custom layout, with grid frames and flips or
    // sprites, in a moved, turned and scaled system and in a plain one where particles sit at the camera,
    // fly straight up or stand still: the four-wide form writes what the one-at-a-time form writes, up to
    // the rounding of its normalisations. 23 particles, so the last group pads with the last particle.
    ParticleModuleHooks hooks{};
    hooks.sheetFrames = &SpreadFrames;
    SetParticleModuleHooks(&hooks);
    const size_t n = 23;
    const uint32_t slots = 24;
    TestParticles p(n);
    p.storage->Ensure3DRotation();
    p.storage->Ensure3DSize();
    ParticleStorage& s = *p.storage;
    for (size_t i = 0; i < n; ++i)
    {
        const float f = static_cast<float>(i);
        s.positionX[i] = static_cast<float>(i % 7) * 0.7f - 2.0f;
        s.positionY[i] = static_cast<float>(i % 5) * -0.3f + 1.0f;
        s.positionZ[i] = -2.0f - static_cast<float>(i % 11);
        s.sizeX[i] = 0.1f + static_cast<float>(i % 9) * 0.35f;
        s.sizeY[i] = s.sizeX[i] * (0.5f + static_cast<float>(i % 3) * 0.4f);
        s.sizeZ[i] = s.sizeX[i] * 0.7f;
        s.rotationZ[i] = f * 0.83f - 9.0f;
        s.rotationX[i] = f * 0.41f - 3.0f;
        s.rotationY[i] = 2.0f - f * 0.29f;
        s.velocityX[i] = static_cast<float>(i % 4) - 1.5f;
        s.velocityY[i] = static_cast<float>(i % 3) * 0.7f - 0.5f;
        s.velocityZ[i] = static_cast<float>(i % 5) - 2.0f;
        s.animatedVelocityX[i] = static_cast<float>(i % 2) * 0.1f;
        s.ageNormalised[i] = i % 13 == 0 ? 100.0f : static_cast<float>((i * 37) % 97);
        s.color[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
    }
    s.positionX[1] = s.positionY[1] = s.positionZ[1] = 0.0f; // at the camera of the plain system
    s.velocityX[2] = s.velocityY[2] = 0.0f;                    // straight along z
    s.velocityZ[2] = 2.0f;
    s.velocityX[3] = s.velocityY[3] = s.velocityZ[3] = 0.0f; // standing still
    s.animatedVelocityX[3] = 0.0f;
    const SheetSpriteFrame sprites[3] = {{0.0f, 0.0f, 0.5f, 0.5f, 0.1f, -0.2f, 1.0f, 1.0f}, {0.5f, 0.0f, 1.0f, 0.25f, -0.3f, 0.0f, 1.5f, 0.5f},
        {0.0f, 0.5f, 0.25f, 1.0f, 0.0f, 0.4f, 0.75f, 2.0f}};
    for (const SheetSpriteFrame& f : sprites)
        p.modules->uv.spriteFrames.push_back(f);

    struct Shape
    {
        uint16_t mode;
        int32_t alignment;
    };
    const Shape shapes[] = {{kParticleRenderBillboard, kParticleAlignView}, {kParticleRenderBillboard, kParticleAlignWorld},
        {kParticleRenderBillboard, kParticleAlignLocal}, {kParticleRenderBillboard, kParticleAlignFacing},
        {kParticleRenderBillboard, kParticleAlignVelocity}, {kParticleRenderStretched, kParticleAlignView},
        {kParticleRenderHorizontal, kParticleAlignView}, {kParticleRenderVertical, kParticleAlignView}};
    std::vector<std::string> generators;
    for (const bool placed : {false, true})
        for (const Shape& shape : shapes)
            for (const bool rotation3D : {false, true})
                for (const int variant : {0, 1, 2}) // grid sheet; pivot and 3-D size; sprites
                    for (const bool custom : {false, true})
                    {
                        s.has3DRotation = rotation3D;
                        s.has3DSize = variant == 1;
                        UVModule& uv = p.modules->uv;
                        uv.enabled = true;
                        uv.mode = variant == 2 ? 1 : 0;
                        uv.tilesX = 3;
                        uv.tilesY = 2;
                        uv.uvChannelMask = 3;
                        uv.flipU = 0.5f;
                        uv.flipV = 0.3f;
                        GeometryJobRecord r = MakeQuadRecord(p);
                        uint32_t tx, ty, mask;
                        GetParticleSheetData(*p.modules, r.sheet, tx, ty, mask);
                        r.sheetWord = tx | (ty << kSheetTilesYShift) | (mask << kSheetChannelShift);
                        r.settings.renderMode = shape.mode;
                        r.settings.renderAlignment = shape.alignment;
                        r.settings.sortMode = 2;
                        r.settings.normalDirection = 0.3f;
                        r.settings.cameraVelocityScale = 0.5f;
                        r.settings.velocityScale = 0.3f;
                        r.settings.lengthScale = 1.5f;
                        r.settings.pivot = variant == 1 ? Vector3f(0.3f, -0.2f, 0.15f) : Vector3f(0, 0, 0);
                        r.cameraVelocity = Vector3f(0.2f, -0.1f, 0.4f);
                        r.sizeClampConstant[1] = 0.0f;
                        r.sizeClampPerspective[0] = -0.02f; // at least a fiftieth of the depth in front
                        r.sizeClampPerspective[1] = -0.25f; // at most a quarter
                        if (placed)
                        {
                            Matrix4x4SetTRS(r.simulationToWorld, Vector3f(0.5f, -1.0f, 0.25f), EulerToQuaternion(Vector3f(0.2f, -0.4f, 0.1f)), Vector3f(1, 1, 1));
                            Matrix4x4SetTRS(r.cameraToWorld, Vector3f(0.3f, 0.2f, 1.0f), EulerToQuaternion(Vector3f(-0.1f, 0.3f, 0.05f)), Vector3f(1, 1, 1));
                            ASSERT_TRUE(InvertAffineMatrix(r.cameraToWorld, r.viewMatrix));
                            MultiplyAffineMatrices(r.viewMatrix, r.simulationToWorld, r.simulationToCamera);
                            r.systemRotation = r.simulationToWorld;
                            r.systemScale = Vector3f(1.0f, 2.0f, 3.0f);
                            for (int c = 0; c < 4; ++c)
                                r.depthRow[c] = r.simulationToCamera.Get(2, c);
                        }
                        if (custom)
                            UseCustomStreams(r, {0, 1, 2, 3, 4, 5, 10, 11, 16, 19, 20});
                        generators.push_back(SelectedParticleGenerator(r, s));
                        SCOPED_TRACE(testing::Message() << generators.back() << (placed ? " placed" : "") << (custom ? " custom" : "") << " variant " << variant);
                        const size_t bytes = static_cast<size_t>(slots) * 4 * r.layout.vertexStride;
                        const std::vector<uint8_t> wide = RunQuadJob(r, slots);
                        std::vector<uint8_t> single;
                        {
                            OneAtATime scope;
                            single = RunQuadJob(r, slots);
                        }
                        EXPECT_TRUE(SameVertices(wide, single, bytes));
                    }
    std::sort(generators.begin(), generators.end());
    generators.erase(std::unique(generators.begin(), generators.end()), generators.end());
    // Eighteen generators under seventeen names: plain horizontal and vertical quads share one.
    EXPECT_EQ(generators.size(), 17u);
    s.has3DRotation = s.has3DSize = true;
    p.Release();
    SetParticleModuleHooks(nullptr);
}

namespace
{
// A quarter turn about z: x goes to y, y to -x.
Matrix4x4f QuarterTurnAboutZ()
{
    Matrix4x4f m = Matrix4x4f::identity;
    m.Get(0, 0) = 0.0f;
    m.Get(1, 0) = 1.0f;
    m.Get(0, 1) = -1.0f;
    m.Get(1, 1) = 0.0f;
    return m;
}

// The texture-sheet module as the renderer hands it to the job: grid or sprites, the channel mask and the
// flip probabilities.
void UseSheet(TestParticles& p, GeometryJobRecord& r, int32_t mode, int32_t tilesX, int32_t tilesY, int32_t channelMask, float flip)
{
    UVModule& uv = p.modules->uv;
    uv.enabled = true;
    uv.mode = mode;
    uv.tilesX = tilesX;
    uv.tilesY = tilesY;
    uv.uvChannelMask = channelMask;
    uv.flipU = uv.flipV = flip;
    uint32_t tx, ty, mask;
    GetParticleSheetData(*p.modules, r.sheet, tx, ty, mask);
    r.sheetWord = tx | (ty << kSheetTilesYShift) | (mask << kSheetChannelShift);
}
} // namespace

TEST(ParticleGeometryJob, ShapeRulesPutTheCornersOnTheirAxes)
{
    // One particle of size 1 (planes: 2) at (0, 0, -5) before a camera at the origin looking down -z, unless
    // a case moves them; corners relative to the centre. Every case runs in both generator forms, so a rule
    // the two forms get wrong alike shows too.
    const float h = 0.70710677f;
    struct Case
    {
        const char* name;
        void (*setup)(TestParticles&, GeometryJobRecord&);
        Vector3f centre;
        float corners[4][3];
        float tolerance;
    };
    const Case cases[] = {
        // Q = Ry(-ry) Rx(-rx) Rz(-rz) with all three at a quarter turn: x' = -right, y' = forward, z' = up; the
        // pivot's z term moves the quad along z'.
        {"rotated about all three axes",
            [](TestParticles& p, GeometryJobRecord& r) {
                p.storage->Ensure3DRotation();
                p.storage->rotationX[0] = p.storage->rotationY[0] = p.storage->rotationZ[0] = 1.5707964f;
                r.settings.pivot = Vector3f(0, 0, 1);
            },
            Vector3f(0, 0, -5), {{0.5f, 1, 0.5f}, {-0.5f, 1, 0.5f}, {-0.5f, 1, -0.5f}, {0.5f, 1, -0.5f}}, 2e-4f},
        // Off to the camera's right: forward +x, right = up x forward = -z, up = +y; scaled by x, y, z.
        {"facing the camera position",
            [](TestParticles& p, GeometryJobRecord& r) {
                p.storage->positionX[0] = 3.0f;
                p.storage->positionZ[0] = 0.0f;
                r.settings.renderAlignment = kParticleAlignFacing;
                r.systemScale = Vector3f(2, 3, 4);
            },
            Vector3f(3, 0, 0), {{0, 1.5f, 1}, {0, 1.5f, -1}, {0, -1.5f, -1}, {0, -1.5f, 1}}, 1e-5f},
        // A local velocity along x is world +y in a system turned a quarter: right = -x, up = +z.
        {"along the world velocity",
            [](TestParticles& p, GeometryJobRecord& r) {
                p.storage->velocityX[0] = 3.0f;
                r.settings.renderAlignment = kParticleAlignVelocity;
                r.simulationToWorld = QuarterTurnAboutZ();
                r.simulationToCamera = r.simulationToWorld;
                r.systemScale = Vector3f(2, 3, 1);
            },
            Vector3f(0, 0, -5), {{1, 0, 1.5f}, {-1, 0, 1.5f}, {-1, 0, -1.5f}, {1, 0, -1.5f}}, 1e-5f},
        {"local alignment",
            [](TestParticles&, GeometryJobRecord& r) {
                r.settings.renderAlignment = kParticleAlignLocal;
                r.systemRotation = QuarterTurnAboutZ();
            },
            Vector3f(0, 0, -5), {{-0.5f, -0.5f, 0}, {-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, -0.5f, 0}}, 1e-5f},
        {"view alignment under a turned camera",
            [](TestParticles&, GeometryJobRecord& r) {
                r.cameraToWorld = QuarterTurnAboutZ();
                ASSERT_TRUE(InvertAffineMatrix(r.cameraToWorld, r.viewMatrix));
                r.simulationToCamera = r.viewMatrix;
            },
            Vector3f(0, 0, -5), {{-0.5f, -0.5f, 0}, {-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, -0.5f, 0}}, 1e-5f},
        {"world alignment under a turned camera",
            [](TestParticles&, GeometryJobRecord& r) {
                r.settings.renderAlignment = kParticleAlignWorld;
                r.cameraToWorld = QuarterTurnAboutZ();
                ASSERT_TRUE(InvertAffineMatrix(r.cameraToWorld, r.viewMatrix));
                r.simulationToCamera = r.viewMatrix;
            },
            Vector3f(0, 0, -5), {{-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, -0.5f, 0}, {-0.5f, -0.5f, 0}}, 1e-5f},
        // Vertical plane axes +x and +y; at a quarter turn the pivot (1, 0, 0) in sizes becomes (0, -1, 0).
        {"vertical plane turned, with a pivot",
            [](TestParticles& p, GeometryJobRecord& r) {
                p.storage->sizeX[0] = 2.0f;
                p.storage->rotationZ[0] = 1.5707964f;
                r.settings.renderMode = kParticleRenderVertical;
                r.settings.pivot = Vector3f(0.5f, 0, 0);
            },
            Vector3f(0, 0, -5), {{-h, h - 1, 0}, {-h, -1 - h, 0}, {h, -1 - h, 0}, {h, h - 1, 0}}, 2e-4f},
        // Horizontal plane axes -x and +z; at a quarter turn the pivot (1, 1, 0.5) in sizes becomes (1, -1, 0.5).
        // Planes keep the camera's frame whatever the alignment.
        {"horizontal plane turned, with a pivot",
            [](TestParticles& p, GeometryJobRecord& r) {
                r.settings.renderAlignment = kParticleAlignLocal;
                r.systemRotation = QuarterTurnAboutZ();
                p.storage->sizeX[0] = 2.0f;
                p.storage->rotationZ[0] = 1.5707964f;
                r.settings.renderMode = kParticleRenderHorizontal;
                r.settings.pivot = Vector3f(0.5f, 0.5f, 0.25f);
            },
            Vector3f(0, 0, -5), {{1 + h, -1, 0.5f + h}, {1 + h, -1, 0.5f - h}, {1 - h, -1, 0.5f - h}, {1 - h, -1, 0.5f + h}}, 2e-4f},
        // The pivot moves the head half a size along the velocity and the whole quad half a width across it;
        // lengths carry the bare estimate's error.
        {"stretched, with a pivot",
            [](TestParticles& p, GeometryJobRecord& r) {
                p.storage->velocityX[0] = 1.0f;
                r.settings.renderMode = kParticleRenderStretched;
                r.settings.pivot = Vector3f(0.5f, 0.25f, 0);
            },
            Vector3f(0, 0, -5), {{0.5f, -1, 0}, {-1.5f, -1, 0}, {-1.5f, 0, 0}, {0.5f, 0, 0}}, 5e-3f},
    };
    for (const Case& c : cases)
        for (const bool fourWide : {true, false})
        {
            SCOPED_TRACE(testing::Message() << c.name << (fourWide ? "" : ", one at a time"));
            TestParticles p(1);
            GeometryJobRecord r = MakeQuadRecord(p);
            c.setup(p, r);
            SetParticleQuadsFourWide(fourWide);
            const std::vector<uint8_t> bytes = RunQuadJob(r, 4);
            SetParticleQuadsFourWide(true);
            ExpectCorners(bytes, c.centre, c.corners, c.tolerance);
            p.Release();
        }
}

TEST(ParticleGeometryJob, SpriteFramesAndTheNextFrameOfTheCustomLayout)
{
    // Frame value 0.6 of two sprites or a 2 x 2 grid: sprite 1, grid frame 2. The custom layout's Uv1 takes
    // the next frame (sprites wrap to 0), neither texture stream flips, and the tangent runs from corner 0
    // to corner 1. Position, Uv0, Uv1, Center, Velocity, Speed, then the tangent: 72 bytes.
    ParticleModuleHooks hooks{};
    hooks.sheetFrames = &FixedFrames;
    SetParticleModuleHooks(&hooks);
    s_Frame = 0.6f;
    const SheetSpriteFrame sprites[2] = {{0, 0, 0.25f, 0.5f, 0, 0, 1, 1}, {0.25f, 0.5f, 0.75f, 1, 0.5f, 0, 2, 1}};
    for (const bool fourWide : {true, false})
    {
        SCOPED_TRACE(fourWide ? "four-wide" : "one at a time");
        SetParticleQuadsFourWide(fourWide);
        {
            // Standard layout: sprite 1's corners; twice as wide, and its pivot moves the quad half a width right.
            TestParticles p(1);
            for (const SheetSpriteFrame& f : sprites)
                p.modules->uv.spriteFrames.push_back(f);
            GeometryJobRecord r = MakeQuadRecord(p);
            UseSheet(p, r, 1, 1, 1, 1, 0.0f);
            const std::vector<uint8_t> bytes = RunQuadJob(r, 4);
            const float corners[4][3] = {{0, 0.5f, 0}, {2, 0.5f, 0}, {2, -0.5f, 0}, {0, -0.5f, 0}};
            ExpectCorners(bytes, Vector3f(0, 0, -5), corners, 1e-5f);
            const float uv[4][2] = {{0.25f, 1}, {0.75f, 1}, {0.75f, 0.5f}, {0.25f, 0.5f}};
            for (int j = 0; j < 4; ++j)
            {
                EXPECT_EQ(VertexAt(bytes, static_cast<size_t>(j)).uv[0], uv[j][0]) << j;
                EXPECT_EQ(VertexAt(bytes, static_cast<size_t>(j)).uv[1], uv[j][1]) << j;
            }
            p.Release();
        }
        struct Case
        {
            const char* name;
            int32_t mode;
            float age;
            float uv0[4][2], uv1[4][2];
            float tangent[3];
        };
        const Case cases[] = {
            {"grid", 0, 10.0f, {{0, 0.5f}, {0.5f, 0.5f}, {0.5f, 0}, {0, 0}}, {{0.5f, 0.5f}, {1, 0.5f}, {1, 0}, {0.5f, 0}}, {1, 0, 0}},
            {"sprites", 1, 10.0f, {{0.25f, 1}, {0.75f, 1}, {0.75f, 0.5f}, {0.25f, 0.5f}}, {{0, 0.5f}, {0.25f, 0.5f}, {0.25f, 0}, {0, 0}}, {1, 0, 0}},
            {"collapsed", 0, 100.0f, {{0, 0.5f}, {0.5f, 0.5f}, {0.5f, 0}, {0, 0}}, {{0.5f, 0.5f}, {1, 0.5f}, {1, 0}, {0.5f, 0}}, {0, 0, 0}},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            TestParticles p(1);
            for (const SheetSpriteFrame& f : sprites)
                p.modules->uv.spriteFrames.push_back(f);
            p.storage->ageNormalised[0] = c.age;
            p.storage->velocityX[0] = 3.0f; // world +y in the turned system
            GeometryJobRecord r = MakeQuadRecord(p);
            r.simulationToWorld = r.simulationToCamera = QuarterTurnAboutZ();
            UseSheet(p, r, c.mode, 2, 2, 3, 1.0f);
            UseCustomStreams(r, {0, 2, 4, 5, 10, 19, 20});
            ASSERT_EQ(r.layout.vertexStride, 72);
            const std::vector<uint8_t> bytes = RunQuadJob(r, 4);
            for (size_t j = 0; j < 4; ++j)
            {
                SCOPED_TRACE(j);
                float v[18];
                memcpy(v, bytes.data() + j * 72, sizeof(v));
                EXPECT_EQ(v[3], c.uv0[j][0]);
                EXPECT_EQ(v[4], c.uv0[j][1]);
                EXPECT_EQ(v[5], c.uv1[j][0]);
                EXPECT_EQ(v[6], c.uv1[j][1]);
                ExpectVec(v + 7, 0, 0, -5);  // centre
                ExpectVec(v + 10, 0, 3, 0); // velocity in world space
                EXPECT_FLOAT_EQ(v[13], 3.0f);
                ExpectVec(v + 14, c.tangent[0], c.tangent[1], c.tangent[2]);
                EXPECT_EQ(v[17], -1.0f);
            }
            p.Release();
        }
    }
    SetParticleQuadsFourWide(true);
    SetParticleModuleHooks(nullptr);
}

TEST(ParticleGeometryJob, MeshVelocityStreamIsInWorldSpaceNotTheParticlesFrame)
{
    // A particle turned a quarter about its axis still reports its velocity in world space.
    TestParticles p(1);
    p.storage->velocityX[0] = 1.0f;
    p.storage->animatedVelocityY[0] = 2.0f;
    p.storage->rotationZ[0] = 1.5707964f;
    SharedMeshData* mesh = MakeMesh(3, 3, false);
    GeometryJobRecord r = MakeQuadRecord(p);
    SetUpMeshRecord(r, mesh);
    Matrix4x4SetTRS(r.simulationToWorld, Vector3f(0, 0, -5), Quaternionf::identity, Vector3f(2, 2, 2));
    ParticleMeshLayoutInfo info;
    info.present = true;
    UseCustomStreams(r, {0, 19, 20}, info);
    mesh->AddRef();
    p.storage->AddReference();
    const uint32_t stride = r.layout.vertexStride;
    ASSERT_EQ(stride, 28u);
    std::vector<uint8_t> vertices(3u * stride);
    std::vector<uint16_t> indices(3);
    RunParticleGeometryJob(&r, vertices.data(), indices.data(), 3, 3);
    for (uint32_t t = 0; t < 3; ++t)
    {
        float v[4];
        memcpy(v, vertices.data() + t * stride + 12, sizeof(v));
        ExpectVec(v, 2.0f, 4.0f, 0.0f);
        EXPECT_NEAR(v[3], std::sqrt(20.0f), 1e-5f);
    }
    MeshSharedDataRelease(mesh);
    p.Release();
}

TEST(ParticleGeometryJob, MeshWithoutTangentsGivesTheTangentStreamItsFixedHandedness)
{
    TestParticles p(1);
    SharedMeshData* mesh = MakeMesh(3, 3, false);
    GeometryJobRecord r = MakeQuadRecord(p);
    SetUpMeshRecord(r, mesh);
    ParticleMeshLayoutInfo info;
    info.present = true;
    UseCustomStreams(r, {0, 2}, info);
    mesh->AddRef();
    p.storage->AddReference();
    const uint32_t stride = r.layout.vertexStride;
    ASSERT_EQ(stride, 28u);
    std::vector<uint8_t> vertices(3u * stride, 0xAB);
    std::vector<uint16_t> indices(3);
    RunParticleGeometryJob(&r, vertices.data(), indices.data(), 3, 3);
    for (uint32_t t = 0; t < 3; ++t)
    {
        float tangent[4];
        memcpy(tangent, vertices.data() + t * stride + 12, sizeof(tangent));
        EXPECT_EQ(tangent[0], 0.0f);
        EXPECT_EQ(tangent[1], 0.0f);
        EXPECT_EQ(tangent[2], 0.0f);
        EXPECT_EQ(tangent[3], -1.0f) << t;
    }
    MeshSharedDataRelease(mesh);
    p.Release();
}

TEST(ParticleGeometryJob, MeshTextureStreamsReadTheirOwnMeshChannel)
{
    // A list naming texture set 1 alone still gets the mesh's second channel, not zeros.
    TestParticles p(1);
    SharedMeshData* mesh = MakeMesh(3, 3, false);
    mesh->vertexData.CreateChannels(3, (1u << kShaderChannelTexCoord0) | (1u << kShaderChannelTexCoord1), 0, kVertexStreamsDefault,
        GetDefaultChannelFormats());
    for (int32_t c = 0; c < 2; ++c)
    {
        const StrideIterator uv = mesh->vertexData.GetChannelIterator(kShaderChannelTexCoord0 + c);
        for (uint32_t t = 0; t < 3; ++t)
        {
            const float value[2] = {static_cast<float>(10 * c + t), 0.5f + static_cast<float>(c)};
            memcpy(uv.pointer + static_cast<size_t>(uv.stride) * t, value, 8);
        }
    }
    GeometryJobRecord r = MakeQuadRecord(p);
    SetUpMeshRecord(r, mesh);
    ParticleMeshLayoutInfo info;
    info.present = true;
    UseCustomStreams(r, {0, 5}, info);
    r.settings.uvChannelCount = r.layout.uvStreamCount; // as the renderer hands it over
    mesh->AddRef();
    p.storage->AddReference();
    const uint32_t stride = r.layout.vertexStride;
    ASSERT_EQ(stride, 20u);
    std::vector<uint8_t> vertices(3u * stride);
    std::vector<uint16_t> indices(3);
    RunParticleGeometryJob(&r, vertices.data(), indices.data(), 3, 3);
    for (uint32_t t = 0; t < 3; ++t)
    {
        float uv[2];
        memcpy(uv, vertices.data() + t * stride + 12, sizeof(uv));
        EXPECT_EQ(uv[0], static_cast<float>(10 + t)) << t;
        EXPECT_EQ(uv[1], 1.5f) << t;
    }
    MeshSharedDataRelease(mesh);
    p.Release();
}

TEST(ParticleGeometryJob, MeshVerticesCarryEveryFieldAndTheSheetFrames)
{
    // A mesh with normals, tangents, colours and two texture channels in the default layout: position,
    // normal, colour, channel 0 (u, v), channel 1 (u, v, blend, frame), tangent. View alignment turns mesh +z
    // along the view (-z). The sheet animates both channels at frame value 0.6; channel 1 shows the next frame.
    struct Case
    {
        const char* name;
        int32_t mode; // 0 grid 2 x 2, 1 two sprites
        float frame;  // frame value x frame count
        float uv0[2], uv1[2];
    } cases[] = {
        // Grid: frames 2 (lower left) and 3 (lower right); mesh coordinates (0.5, 0.25) scale into the tile.
        {"grid", 0, 2.4f, {0.25f, 0.125f}, {0.75f, 0.125f}},
        // Sprites: frame 1, and the next frame clamps to the last sprite.
        {"sprites", 1, 1.2f, {0.6f, 0.55f}, {0.6f, 0.55f}},
    };
    ParticleModuleHooks hooks{};
    hooks.sheetFrames = &FixedFrames;
    SetParticleModuleHooks(&hooks);
    s_Frame = 0.6f;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestParticles p(1);
        SharedMeshData* mesh = MakeMesh(3, 3, true);
        const uint32_t channels = (1u << kShaderChannelNormal) | (1u << kShaderChannelTangent) | (1u << kShaderChannelTexCoord0) |
            (1u << kShaderChannelTexCoord1);
        mesh->vertexData.CreateChannels(3, channels, 0, kVertexStreamsDefault, GetDefaultChannelFormats());
        const auto put = [&](int32_t channel, const void* value, size_t bytes) {
            const StrideIterator it = mesh->vertexData.GetChannelIterator(channel);
            for (uint32_t t = 0; t < 3; ++t)
                memcpy(it.pointer + static_cast<size_t>(it.stride) * t, value, bytes);
        };
        const float normal[3] = {0, 0, 1}, tangent[4] = {0, 1, 1, 1}, uv[2] = {0.5f, 0.25f};
        const uint32_t meshColor = 0xFF00FF80u;
        put(kShaderChannelNormal, normal, 12);
        put(kShaderChannelTangent, tangent, 16);
        put(kShaderChannelColor, &meshColor, 4);
        put(kShaderChannelTexCoord0, uv, 8);
        put(kShaderChannelTexCoord1, uv, 8);

        p.modules->uv.enabled = true;
        p.modules->uv.mode = c.mode;
        p.modules->uv.tilesX = p.modules->uv.tilesY = 2;
        p.modules->uv.uvChannelMask = 3;
        p.modules->uv.spriteFrames.push_back(SheetSpriteFrame{0, 0, 0.1f, 0.1f, 0, 0, 1, 1});
        p.modules->uv.spriteFrames.push_back(SheetSpriteFrame{0.5f, 0.5f, 0.7f, 0.7f, 0, 0, 1, 1});
        GeometryJobRecord r = MakeQuadRecord(p);
        SetUpMeshRecord(r, mesh);
        ParticleMeshLayoutInfo info;
        info.present = info.hasNormals = info.hasTangents = true;
        info.texCoordMask = 3;
        uint8_t list[kParticleStreamListBytes];
        SetDefaultParticleStreams(list);
        BuildRendererVertexLayout(list, false, kParticleRenderMesh, info, r.layout);
        memcpy(r.settings.activeStreams, r.layout.activeStreams, sizeof(list));
        r.settings.uvChannelCount = r.layout.uvStreamCount;
        uint32_t tx, ty, mask;
        GetParticleSheetData(*p.modules, r.sheet, tx, ty, mask);
        r.sheetWord = tx | (ty << kSheetTilesYShift) | (mask << kSheetChannelShift);
        mesh->AddRef();
        p.storage->AddReference();
        const uint32_t stride = r.layout.vertexStride;
        ASSERT_EQ(stride, 68u);
        std::vector<uint8_t> vertices(3u * stride);
        std::vector<uint16_t> indices(3);
        RunParticleGeometryJob(&r, vertices.data(), indices.data(), 3, 3);
        for (uint32_t t = 0; t < 3; ++t)
        {
            SCOPED_TRACE(t);
            float f[17];
            memcpy(f, vertices.data() + t * stride, sizeof(f));
            ExpectVec(f, static_cast<float>(t), 0, -5); // mesh positions (t, 0, 0) about the centre
            ExpectVec(f + 3, 0, 0, -1);
            uint32_t color;
            memcpy(&color, f + 6, 4);
            EXPECT_EQ(color, 0xFF004010u); // (c x (g + 1)) >> 8 per channel
            EXPECT_NEAR(f[7], c.uv0[0], 1e-6f);
            EXPECT_NEAR(f[8], c.uv0[1], 1e-6f);
            EXPECT_NEAR(f[9], c.uv1[0], 1e-6f);
            EXPECT_NEAR(f[10], c.uv1[1], 1e-6f);
            EXPECT_NEAR(f[11], c.frame - std::trunc(c.frame), 1e-5f);
            EXPECT_NEAR(f[12], c.frame, 1e-5f);
            ExpectVec(f + 13, 0, 1, -1);
            EXPECT_EQ(f[16], 1.0f);
        }
        MeshSharedDataRelease(mesh);
        p.Release();
    }
    SetParticleModuleHooks(nullptr);
}

// One particle at (0, 0, -5) with four trail points at x = 1 (newest) to 4 (oldest): a straight ribbon
// widened along y, so each point's vertices sit at +-half its width. The width curve 1 + t shows the time
// each point samples; the head shows where the ribbon starts.
TEST(ParticleTrailJob, WidthAndHeadOfARibbon)
{
    struct Case
    {
        const char* what;
        bool sizeAffectsWidth, transformToWorld;
        float size, scale, ageNormalised;
        float widthFactor, headX;
    };
    const Case cases[] = {
        {"plain", false, false, 3.0f, 1.0f, 10.0f, 1.0f, 0.0f},
        {"scale (2, 2, 2) doubles it", false, false, 3.0f, 2.0f, 10.0f, 2.0f, 0.0f},
        {"the size widens it", true, false, 3.0f, 1.0f, 10.0f, 3.0f, 0.0f},
        {"a world-space trail moves the head", false, true, 1.0f, 1.0f, 10.0f, 1.0f, -10.0f},
        {"a dead particle starts at its newest point", false, true, 1.0f, 1.0f, 101.0f, 1.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TestParticles p(1);
        ParticleStorage& s = *p.storage;
        s.sizeX[0] = c.size;
        s.ageNormalised[0] = c.ageNormalised;
        s.EnsureTrails();
        s.trailCount[0] = 4;
        s.trailStart[0] = 0;
        s.trailHead[0] = 3;
        for (uint64_t j = 0; j < 4; ++j)
            s.trailPoints[s.TrailIndex(0, j)] = ParticleTrailPoint{static_cast<float>(4 - j), 0.0f, -5.0f, 0.0f};
        TrailModule& trail = p.modules->trail;
        trail.textureMode = 3;
        MinMaxCurve& width = trail.widthOverTrail;
        width.mode = kMinMaxCurveCurve;
        AnimationCurve& keys = MinMaxCurveGetMaxCurve(width).curve;
        keys.m_Curve.clear();
        keys.m_Curve.push_back(Keyframe{0.0f, 1.0f, 1.0f, 1.0f});
        keys.m_Curve.push_back(Keyframe{1.0f, 2.0f, 1.0f, 1.0f});
        keys.ResetCaches();
        width.Rebuild();

        TrailJobRecord r;
        r.storage = p.storage;
        r.modules = p.modules;
        r.stripMatrix = r.outputMatrix = Matrix4x4f::identity;
        Matrix4x4SetTranslate(r.worldMatrix, Vector3f(-10.0f, 0.0f, 0.0f));
        r.scale = Vector3f(c.scale, c.scale, c.scale);
        r.sizeAffectsWidth = c.sizeAffectsWidth;
        r.transformToWorld = c.transformToWorld;
        std::vector<uint8_t> bytes(12 * kLineVertexStrideUnlit, 0);
        s.AddReference();
        ASSERT_EQ(RunParticleTrailJob(r, bytes.data(), 12), 12u);
        auto vertex = [&](size_t v, size_t at) {
            float value;
            std::memcpy(&value, bytes.data() + v * kLineVertexStrideUnlit + at, 4);
            return value;
        };
        EXPECT_NEAR(vertex(0, 0), c.headX, 1e-5f);
        // The first vertex of each point: 0, then two per interior point, then the end point's.
        const size_t first[5] = {0, 3, 5, 7, 9};
        for (int j = 0; j <= 4; ++j)
        {
            EXPECT_NEAR(std::fabs(vertex(first[j], 4)), 0.5f * c.widthFactor * (1.0f + 0.25f * static_cast<float>(j)), 1e-4f) << "point " << j;
            EXPECT_EQ(vertex(first[j], 16), static_cast<float>(j)) << "u of point " << j;
        }
        p.Release();
    }
}

// A trail too long for the points' stack buffer takes them from temporary memory and writes the same strip.
TEST(ParticleTrailJob, LongTrailsWriteTheirWholeStrip)
{
    const uint32_t points = 300;
    TestParticles p(1);
    ParticleStorage& s = *p.storage;
    s.EnsureTrails();
    s.ResizeTrails(s.trailRows, points);
    s.trailCount[0] = points;
    s.trailStart[0] = 0;
    s.trailHead[0] = points - 1;
    for (uint64_t j = 0; j < points; ++j)
        s.trailPoints[s.TrailIndex(0, j)] = ParticleTrailPoint{static_cast<float>(points - j), 0.0f, -5.0f, 0.0f};
    p.modules->trail.textureMode = 3;
    TrailJobRecord r;
    r.storage = p.storage;
    r.modules = p.modules;
    r.stripMatrix = r.outputMatrix = r.worldMatrix = Matrix4x4f::identity;
    const uint32_t vertices = 2 * (points + 2);
    std::vector<uint8_t> bytes(vertices * kLineVertexStrideUnlit, 0);
    s.AddReference();
    ASSERT_EQ(RunParticleTrailJob(r, bytes.data(), vertices), vertices);
    float u, y;
    std::memcpy(&u, bytes.data() + (vertices - 1) * kLineVertexStrideUnlit + 16, 4);
    std::memcpy(&y, bytes.data() + (vertices - 1) * kLineVertexStrideUnlit + 4, 4);
    EXPECT_EQ(u, static_cast<float>(points));
    EXPECT_NEAR(std::fabs(y), 0.5f, 1e-4f);
    p.Release();
}
