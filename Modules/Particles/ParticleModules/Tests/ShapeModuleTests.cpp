/*
 * Checks the particle shape module from the outside: what it stores and loads, how older records
 * convert, where shapes put new particles and how far their bounds reach. The tests mostly build a
 * fresh ParticleModuleJob, alter its shape module, run an operation and read the result from the
 * module or the particle arrays. Placement is checked in two ways: by geometric rules that hold
 * for whatever numbers are drawn, and by a second generator that replays the same seed draw by
 * draw. Order matters there: seed or step the module, then emit, then place, because placement
 * uses the generator, phases and spacing left by the earlier steps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <array>
#include <functional>
#include <set>
#include <string>

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/Tests/ParticleModuleTestSupport.h"
#include "Modules/Particles/ParticleModules/ShapeMeshEmission.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Matrix3x3.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshEditing.h"
#include "Testing/HexFixture.h"
#include "Testing/TestFixtures.h"

namespace
{
// An older stored shape module: the fields the conversions read, at the given version.
struct ShapeRecord
{
    // Declared under the module's name, the same name Convert gives the root of the type tree.
    ORVIX_DECLARE_SERIALIZE(ShapeModule)
    int16_t version = 4;
    int32_t type = 0;
    float radiusThickness = 1.0f;
    // Each flag decides whether an optional field exists at all. Transfer builds both the type
    // tree and the bytes, so a cleared flag leaves the field out of the record, which is different
    // from storing it as zero or false.
    bool withBox = false, withMeshScale = false, withPlainRadius = false, withRandomDirection = false;
    float box[3] = {2.0f, 3.0f, 4.0f};
    float meshScale = 0.5f, radius = 2.5f;
    bool randomDirection = true;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // Enabled is one byte, so the alignment after it must stay: it puts type on the next
        // four-byte boundary, as in the current layout.
        bool enabled = true;
        transfer.Transfer(enabled, "enabled");
        transfer.Align();
        // The version travels with the record, and it is what the conversions go by: type 7
        // becomes a cone at version 4 but stays 7 at version 5.
        transfer.SetVersion(version);
        transfer.Transfer(type, "type");
        transfer.Transfer(radiusThickness, "radiusThickness");
        if (withBox)
        {
            transfer.Transfer(box[0], "boxX");
            transfer.Transfer(box[1], "boxY");
            transfer.Transfer(box[2], "boxZ");
        }
        if (withMeshScale)
            transfer.Transfer(meshScale, "m_MeshScale");
        if (withPlainRadius)
            transfer.Transfer(radius, "radius");
        if (withRandomDirection)
            transfer.Transfer(randomDirection, "randomDirection");
    }
};

// Runs a record through the module's conversion path. The tree and the bytes are both made from
// the same copy, so the tree describes exactly the fields that were written; the copy is needed
// because Transfer takes its fields by non-const reference. The module is returned by value since
// the job that owns it ends here.
ShapeModule Convert(const ShapeRecord& record)
{
    ShapeRecord copy = record;
    TypeTree tree;
    BuildTypeTree(copy, "ShapeModule", tree, 0);
    ParticleModuleJob j;
    ParticleTestConvertModule(j.modules.shape, tree, ParticleTestModuleBytes(copy));
    return j.modules.shape;
}

TEST(ShapeModule, DefaultsAndLoadLimits)
{
    ParticleModuleJob a;
    ShapeModule& m = a.modules.shape;
    EXPECT_TRUE(m.enabled);
    EXPECT_EQ(m.type, kShapeCone);
    EXPECT_EQ(m.angle, 25.0f);
    EXPECT_EQ(m.radius.value, 1.0f);
    EXPECT_EQ(m.arc.value, 360.0f);
    EXPECT_EQ(m.radiusThickness, 1.0f);
    EXPECT_TRUE(m.useMeshColors);
    // The stored form opens with the fixture's head; the same head read over other values gives the defaults.
    const std::vector<uint8_t> head = ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, "ShapeDefaultHead.hex"));
    // The head covers everything up to and including placementMode: 4 bytes for the aligned flag,
    // 4 each for type, angle and length, 12 for boxThickness, 4 each for radiusThickness and
    // donutRadius, 36 for position, rotation and scale, and 4 for placementMode, 76 in all. A
    // field added or resized in that stretch changes this number.
    ASSERT_EQ(head.size(), 76u);
    std::vector<uint8_t> stored = ParticleTestModuleBytes(m);
    ASSERT_GT(stored.size(), head.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), stored.begin()));
    {
        // Fields are changed only inside the first 76 bytes, then those bytes are overwritten with
        // the fixture's head. If the head is read field for field, nothing of the changes
        // survives; a wrong offset would leave a changed value or a shifted one.
        ParticleModuleJob other, read;
        ShapeModule& changed = other.modules.shape;
        changed.type = kShapeBox;
        changed.angle = 10.0f;
        changed.donutRadius = 0.5f;
        changed.scale = Vector3f(2, 2, 2);
        changed.placementMode = 1;
        stored = ParticleTestModuleBytes(changed);
        std::copy(head.begin(), head.end(), stored.begin());
        ASSERT_TRUE(ParticleTestReadModule(read.modules.shape, stored));
        EXPECT_EQ(read.modules.shape.type, kShapeCone);
        EXPECT_EQ(read.modules.shape.angle, 25.0f);
        EXPECT_EQ(read.modules.shape.donutRadius, 0.2f);
        EXPECT_EQ(read.modules.shape.scale, Vector3f(1, 1, 1));
        EXPECT_EQ(read.modules.shape.placementMode, 0);
    }

    // One out-of-range or borderline value: set writes it directly to the module, and loaded tells
    // whether it came back as expected.
    struct Case
    {
        const char* what;
        std::function<void(ShapeModule&)> set;
        std::function<bool(const ShapeModule&)> loaded;
    };
    // The limits pinned here: type is held to 0..17, placementMode to at most 2, angle to at most
    // 90, arc to at most 360, and radius and donutRadius to at least 0.01. Scale is limited per
    // component, so (-1, 2, 0) loads as (0, 2, 0). randomPositionAmount has a floor of 0, but 7
    // passes unchanged. A NaN thickness becomes 0, which matters because a NaN fails ordinary
    // comparisons.
    const Case cases[] = {
        {"type 25", [](ShapeModule& s) { s.type = 25; }, [](const ShapeModule& s) { return s.type == 17; }},
        {"type -3", [](ShapeModule& s) { s.type = -3; }, [](const ShapeModule& s) { return s.type == 0; }},
        {"placement 7", [](ShapeModule& s) { s.placementMode = 7; }, [](const ShapeModule& s) { return s.placementMode == 2; }},
        {"angle 120", [](ShapeModule& s) { s.angle = 120.0f; }, [](const ShapeModule& s) { return s.angle == 90.0f; }},
        {"radius 0", [](ShapeModule& s) { s.radius.value = 0.0f; }, [](const ShapeModule& s) { return s.radius.value == 0.01f; }},
        {"donut 0.005", [](ShapeModule& s) { s.donutRadius = 0.005f; }, [](const ShapeModule& s) { return s.donutRadius == 0.01f; }},
        {"arc 400", [](ShapeModule& s) { s.arc.value = 400.0f; }, [](const ShapeModule& s) { return s.arc.value == 360.0f; }},
        {"scale", [](ShapeModule& s) { s.scale = Vector3f(-1, 2, 0); }, [](const ShapeModule& s) { return s.scale == Vector3f(0, 2, 0); }},
        {"position -2", [](ShapeModule& s) { s.randomPositionAmount = -2.0f; }, [](const ShapeModule& s) { return s.randomPositionAmount == 0.0f; }},
        {"position 7", [](ShapeModule& s) { s.randomPositionAmount = 7.0f; }, [](const ShapeModule& s) { return s.randomPositionAmount == 7.0f; }},
        {"NaN thickness", [](ShapeModule& s) { s.radiusThickness = std::nanf(""); }, [](const ShapeModule& s) { return s.radiusThickness == 0.0f; }},
    };
    for (const Case& c : cases)
    {
        // Writing and reading use separate modules, so the value checked in the second one has
        // come through the stored bytes.
        ParticleModuleJob from, to;
        c.set(from.modules.shape);
        ASSERT_TRUE(ParticleTestRoundTrip(from.modules.shape, to.modules.shape)) << c.what;
        EXPECT_TRUE(c.loaded(to.modules.shape)) << c.what;
    }
}

// The mesh arrays are the particle system's memory; a reset forgets the resolved mesh and gives back held
// mesh data but keeps the arrays.
TEST(ShapeModule, MeshStateLabelsAndReset)
{
    ParticleModuleJob j;
    ShapeModule& m = j.modules.shape;
    const MemoryLabel labels[] = {m.meshTriangles.get_label(), m.areaLookup.get_label(), m.subMeshColors.get_label()};
    for (size_t i = 0; i < sizeof(labels) / sizeof(labels[0]); ++i)
        EXPECT_EQ(labels[i], kMemParticles) << "array " << i;

    // The mesh's shared data is counted. The module is handed the acquired reference through Hold,
    // and the reset has to give it back, or the count would stay above 1 and the data would
    // outlive the mesh.
    Mesh* mesh = ObjectProduce<Mesh>();
    SharedMeshData* data = mesh->AcquireSharedData();
    m.acquiredMeshData.Hold(data);
    m.meshCacheSource = 77;
    m.meshTotalArea = 3.0f;
    // One entry is enough to tell an array that was kept from one that was cleared.
    m.areaLookup.push_back(ShapeAreaLookupEntry{1.0f, 0});
    ParticleModuleOps::reset(kParticleModuleShapeModule, m);
    EXPECT_EQ(m.meshCacheSource, 0);
    EXPECT_EQ(m.meshTotalArea, 0.0f);
    // After a reset the lookup still has its old entry while the cache source and total area are
    // 0. A non-empty array is therefore no sign that a mesh is resolved; meshCacheSource is.
    EXPECT_EQ(m.areaLookup.size(), 1u);
    EXPECT_EQ(m.acquiredMeshData.Get(), nullptr);
    EXPECT_EQ(data->refCount.load(), 1) << "the mesh's own reference is left";
    DestroyObjectAndFree(mesh);
}

// After a load the sub-mesh index is limited against the mesh the module has resolved, and left alone
// while it has none.
TEST(ShapeModule, LoadLimitsTheMaterialIndexToTheResolvedMesh)
{
    Mesh* mesh = ObjectProduce<Mesh>();
    const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint16_t indices[] = {0, 1, 2};
    ASSERT_TRUE(MeshSetVertices(*mesh, positions, 3));
    // The sub-mesh count is set before the triangles, because the loop below fills sub-meshes 0
    // and 1. Two sub-meshes make 0 and 1 the valid indices.
    MeshSetSubMeshCount(*mesh, 2, false);
    for (uint32_t sub = 0; sub < 2; ++sub)
        ASSERT_TRUE(MeshSetTriangles(*mesh, indices, 3, sub, kMeshTopologyTriangles, kMeshIndices16));
    struct Case
    {
        bool resolved;
        int32_t stored, loaded;
    };
    // With the mesh resolved, 5 comes down to 1, the last sub-mesh, -3 goes up to 0, and 1 stays.
    // Without it there is no count to limit against, so 5 is kept.
    for (const Case& c : {Case{true, 5, 1}, Case{true, -3, 0}, Case{true, 1, 1}, Case{false, 5, 5}})
    {
        ParticleModuleJob j;
        ShapeModule& m = j.modules.shape;
        m.type = kShapeMesh;
        m.mesh = PPtr<Mesh>(mesh);
        // Merely referring to the mesh is not enough: the module counts as resolved once the
        // preparation has filled meshCacheSource, which the assertion below confirms for both
        // kinds of case.
        if (c.resolved)
            ShapeMeshPrepare(m, nullptr);
        ASSERT_EQ(m.meshCacheSource != 0, c.resolved);
        // The index is set after the preparation, so the check that follows is what limits it.
        m.meshMaterialIndex = c.stored;
        ParticleTestCheckModule(m, ParticleSystemMainSettings());
        EXPECT_EQ(m.meshMaterialIndex, c.loaded) << c.stored << (c.resolved ? " with a mesh" : " without a mesh");
    }
    // The jobs lived inside the loop, so every module that referred to the mesh is gone before it
    // is destroyed.
    DestroyObjectAndFree(mesh);
}

TEST(ShapeModule, OlderVersionsConvert)
{
    // The record stores a thickness of 1, so the 0 found after conversion comes from the
    // conversion itself: legacy type 7 turns into a cone that emits from its rim.
    ShapeRecord legacy;
    legacy.type = 7;
    ShapeModule m = Convert(legacy);
    EXPECT_EQ(m.type, kShapeCone);
    EXPECT_EQ(m.radiusThickness, 0.0f);
    // The same record marked with the current version is left as it is, which shows that the type
    // change depends on the version and not on the type alone.
    legacy.version = 5;
    EXPECT_EQ(Convert(legacy).type, 7) << "current data keeps a legacy type";

    ShapeRecord box;
    box.type = kShapeBoxSurface;
    // The three separate box sizes 2, 3 and 4 become the module's scale, one per axis.
    box.withBox = true;
    EXPECT_EQ(Convert(box).scale, Vector3f(2, 3, 4));
    ShapeRecord mesh;
    mesh.type = kShapeMeshRenderer;
    // The single mesh scale 0.5 is spread over all three axes of the scale.
    mesh.withMeshScale = true;
    EXPECT_EQ(Convert(mesh).scale, Vector3f(0.5f, 0.5f, 0.5f));

    ShapeRecord plain;
    // At version 3 the radius is a bare float. It becomes the value of a multi-mode parameter in
    // random mode, while the arc, which this record doesn't have, ends up at 360.
    plain.version = 3;
    plain.withPlainRadius = true;
    m = Convert(plain);
    EXPECT_EQ(m.radius.value, 2.5f);
    EXPECT_EQ(m.radius.mode, kShapeParameterRandom);
    EXPECT_EQ(m.arc.value, 360.0f);

    ShapeRecord direction;
    // At version 2 random direction is a yes or no, and yes becomes the full amount 1.
    direction.version = 2;
    direction.withRandomDirection = true;
    EXPECT_EQ(Convert(direction).randomDirectionAmount, 1.0f);
    // This takes the field out of the record instead of storing false, so the amount must come out
    // as 0 when nothing is there to convert.
    direction.withRandomDirection = false;
    EXPECT_EQ(Convert(direction).randomDirectionAmount, 0.0f);
}

// One particle's result, gathered from the storage, which keeps each component in an array of its
// own.
struct Placed
{
    Vector3f position, velocity;
};

// Places n particles with a configured shape and returns their positions and velocities. The fixed
// seed is set before configure runs, so a case gives the same particles on each run and configure
// could still choose another seed. Spacing and carry are taken from the emission state after Emit,
// since Emit comes before placement. The emitter matrix is the identity, so results are in the
// shape's parent space.
std::vector<Placed> Place(const std::function<void(ShapeModule&)>& configure, size_t n)
{
    ParticleModuleJob j;
    j.modules.shape.random.Seed(7);
    configure(j.modules.shape);
    j.Emit(n);
    ParticleModuleOps::shapePlace(j.job, j.particles, 0, j.particles.GetParticleCount(), Matrix4x4f::identity, 1,
        j.job.state->emissionState.spacing, j.job.state->emissionState.carry);
    std::vector<Placed> out;
    const ParticleStorage& p = j.particles;
    for (size_t i = 0; i < n; ++i)
        out.push_back({Vector3f(p.positionX[i], p.positionY[i], p.positionZ[i]), Vector3f(p.velocityX[i], p.velocityY[i], p.velocityZ[i])});
    return out;
}

// Direction in the xy plane as a whole number of degrees from 0 to 359. Adding 360 keeps the value
// positive before the remainder: (0, -1) gives -90 + 360 = 270. Rounding comes first, so an angle
// a hair below zero, such as -0.0001, rounds to 360 and wraps to 0 instead of reading as 359.
// Whole degrees are exact as floats, so the tests can compare them for equality.
float Degrees(const Vector3f& v) { return std::lround(std::atan2(v.y, v.x) * 180.0f / 3.14159265f + 360.0f) % 360; }

// Each case states a rule that must hold for every particle it places, whatever the generator
// gives, so these checks don't depend on the order of the draws; PlacementDrawsFollowTheirOrder
// covers that.
TEST(ShapeModule, AnalyticShapesPlaceWhereTheirRulesSay)
{
    struct Case
    {
        const char* what;
        std::function<void(ShapeModule&)> configure;
        size_t n;
        std::function<void(const std::vector<Placed>&)> check;
    };
    const Case cases[] = {
        {"box", [](ShapeModule& s) { s.type = kShapeBox; }, 9,
            [](const std::vector<Placed>& placed) {
                for (const Placed& p : placed)
                {
                    // At scale 1 the box is one unit wide, so it reaches 0.5 to each side of the
                    // centre.
                    EXPECT_LE(std::fabs(p.position.x), 0.5f);
                    EXPECT_LE(std::fabs(p.position.z), 0.5f);
                    EXPECT_EQ(p.velocity, Vector3f(0, 0, 1));
                }
            }},
        {"thin sphere", [](ShapeModule& s) { s.type = kShapeSphere; s.radiusThickness = 0.0f; s.radius.value = 2.0f; }, 8,
            [](const std::vector<Placed>& placed) {
                for (const Placed& p : placed)
                {
                    // Thickness 0 leaves no depth to draw from, so every point lies on the surface
                    // at radius 2.
                    EXPECT_NEAR(Magnitude(p.position), 2.0f, 1e-4f);
                    // The position has length 2, so half the dot product is the velocity's share
                    // along the outward direction; 1 means it runs straight out at unit speed.
                    EXPECT_NEAR(Dot(p.velocity, p.position) / 2.0f, 1.0f, 1e-4f) << "outward";
                }
            }},
        {"full sphere", [](ShapeModule& s) { s.type = kShapeSphere; }, 64,
            [](const std::vector<Placed>& placed) {
                // A full thickness still keeps a small core empty. The radius is the cube root of
                // a value between 0.01 and 1, and the cube root of 0.01 is about 0.2154.
                for (const Placed& p : placed)
                    EXPECT_GE(Magnitude(p.position), 0.2154f);
            }},
        {"flat cone", [](ShapeModule& s) { s.angle = 0.0f; s.radius.value = 3.0f; }, 8,
            [](const std::vector<Placed>& placed) {
                // The sideways part of a cone's direction is scaled by the sine of the angle, so
                // at angle 0 nothing is left but +z, wherever on the base the particle starts.
                for (const Placed& p : placed)
                    EXPECT_NEAR(p.velocity.z, 1.0f, 1e-6f);
            }},
        {"open cone rim", [](ShapeModule& s) { s.angle = 90.0f; s.radiusThickness = 0.0f; }, 8,
            [](const std::vector<Placed>& placed) {
                for (const Placed& p : placed)
                {
                    // At 90 degrees the cosine part vanishes and the sine is 1. With every point
                    // on the rim of the unit circle, the velocity equals the position.
                    EXPECT_NEAR(Magnitude(p.position), 1.0f, 1e-4f);
                    EXPECT_NEAR(p.velocity.z, 0.0f, 1e-6f);
                    EXPECT_NEAR(Dot(p.velocity, p.position), 1.0f, 1e-4f);
                }
            }},
        {"circle spread over 360", [](ShapeModule& s) { s.type = kShapeCircle; s.radiusThickness = 0.0f; s.arc.mode = kShapeParameterBatchSpread; }, 4,
            [](const std::vector<Placed>& placed) {
                std::vector<float> angles;
                for (const Placed& p : placed)
                    angles.push_back(Degrees(p.position));
                // A full circle is divided by the particle count, 360 / 4 = 90, because its start
                // and end are the same point and a particle at 360 would fall on the one at 0. The
                // vector also fixes the order in which the particles take their angles.
                EXPECT_EQ(angles, (std::vector<float>{0, 90, 180, 270}));
            }},
        {"circle spread over 180", [](ShapeModule& s) { s.type = kShapeCircle; s.radiusThickness = 0.0f; s.arc.value = 180.0f; s.arc.mode = 3; }, 3,
            [](const std::vector<Placed>& placed) {
                std::vector<float> angles;
                for (const Placed& p : placed)
                    angles.push_back(Degrees(p.position));
                // An open arc has two distinct ends and uses both, so it is divided by one less
                // than the count: 180 / (3 - 1) = 90.
                EXPECT_EQ(angles, (std::vector<float>{0, 90, 180}));
            }},
        {"quantised random arc", [](ShapeModule& s) { s.type = kShapeCircle; s.radiusThickness = 0.0f; s.arc.spread = 0.25f; }, 40,
            [](const std::vector<Placed>& placed) {
                // A spread of 0.25 snaps the random arc to quarters of 360 degrees. The set folds
                // the 40 draws into their distinct angles, and the check asks that none falls
                // between the stops, not that all four occur.
                std::set<float> angles;
                for (const Placed& p : placed)
                    angles.insert(Degrees(p.position));
                for (float a : angles)
                    EXPECT_TRUE(a == 0 || a == 90 || a == 180 || a == 270) << a;
            }},
        {"edge spread", [](ShapeModule& s) { s.type = kShapeEdge; s.radius.value = 2.0f; s.radius.mode = kShapeParameterBatchSpread; }, 5,
            [](const std::vector<Placed>& placed) {
                for (size_t i = 0; i < placed.size(); ++i)
                {
                    // The edge runs from -radius to +radius with both ends used: five particles
                    // over a length of 4 are 4 / (5 - 1) = 1 apart, from -2 to 2.
                    EXPECT_NEAR(placed[i].position.x, -2.0f + i, 1e-5f);
                    EXPECT_EQ(placed[i].velocity, Vector3f(0, 1, 0));
                }
            }},
        {"box surface", [](ShapeModule& s) { s.type = kShapeBoxSurface; }, 12,
            [](const std::vector<Placed>& placed) {
                for (const Placed& p : placed)
                {
                    // Counts the coordinates that lie exactly on a face. The comparison has no
                    // tolerance, so a surface coordinate has to be set to the half size and not
                    // just come near it; a point on an edge may count twice.
                    int onFace = 0;
                    for (float c : {p.position.x, p.position.y, p.position.z})
                        onFace += std::fabs(c) == 0.5f;
                    EXPECT_GE(onFace, 1);
                }
            }},
        {"legacy cone surface", [](ShapeModule& s) { s.type = kShapeConeSurface; }, 4,
            [](const std::vector<Placed>& placed) {
                for (const Placed& p : placed)
                {
                    // This type is still accepted, but it has no geometry of its own: particles
                    // start at the origin and leave along +z.
                    EXPECT_EQ(p.position, Vector3f(0, 0, 0));
                    EXPECT_EQ(p.velocity, Vector3f(0, 0, 1));
                }
            }},
        {"moved cone rim", [](ShapeModule& s) { s.angle = 30.0f; s.radius.value = 2.0f; s.radiusThickness = 0.0f; s.position = Vector3f(0, 10, 0); s.rotation = Vector3f(90, 0, 0); }, 10,
            [](const std::vector<Placed>& placed) {
                for (const Placed& p : placed)
                {
                    // The base circle about (0, 10, 0) in the plane y = 10, directions 30 degrees off the turned axis.
                    EXPECT_NEAR(p.position.y, 10.0f, 1e-4f);
                    EXPECT_NEAR(Magnitude(p.position - Vector3f(0, 10, 0)), 2.0f, 1e-4f);
                    EXPECT_NEAR(Magnitude(p.velocity), 1.0f, 1e-5f);
                    // The quarter turn about x takes +z to -y, so -velocity.y is the cosine of the
                    // angle to the cone's axis, about 0.866 for 30 degrees.
                    EXPECT_NEAR(-p.velocity.y, std::cos(30.0f * 3.14159265f / 180.0f), 1e-4f);
                    // The cosine alone can't tell a cone that opens from one that closes; the sign
                    // against the offset from the centre does.
                    EXPECT_GT(Dot(p.velocity, p.position - Vector3f(0, 10, 0)), 0.0f) << "leaning outward";
                }
            }},
        {"moved and scaled", [](ShapeModule& s) { s.type = kShapeBox; s.position = Vector3f(0, 10, 0); s.scale = Vector3f(4, 4, 4); s.rotation = Vector3f(90, 0, 0); }, 8,
            [](const std::vector<Placed>& placed) {
                for (const Placed& p : placed)
                {
                    // A scale of 4 makes the half size 2, so y lies between 8 and 12. The position
                    // is added after scaling, or the centre would be at 40.
                    EXPECT_NEAR(p.position.y, 10.0f, 2.0f + 1e-4f);
                    EXPECT_NEAR(p.velocity.y, -1.0f, 1e-5f) << "+z turned a quarter about x";
                }
            }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.check(Place(c.configure, c.n));
    }
}

TEST(ShapeModule, LoopAndPingPongFollowThePhases)
{
    struct Case
    {
        int32_t mode;
        float arc, seconds, degrees;
    };
    // The loop makes a whole turn per second: 0.25 s gives 90 degrees, and 1.25 s has wrapped once
    // and gives 90 again. For ping-pong the arc is 90, so 45 is its midpoint, reached both at
    // 0.125 s and at 0.375 s.
    const Case cases[] = {{kShapeParameterLoop, 360.0f, 0.25f, 90.0f}, {kShapeParameterLoop, 360.0f, 1.25f, 90.0f},
        {kShapeParameterPingPong, 90.0f, 0.125f, 45.0f}, {kShapeParameterPingPong, 90.0f, 0.375f, 45.0f}};
    for (const Case& c : cases)
    {
        ParticleModuleJob j;
        ShapeModule& s = j.modules.shape;
        s.type = kShapeCircle;
        s.radiusThickness = 0.0f;
        s.arc.mode = c.mode;
        s.arc.value = c.arc;
        j.settings.duration = 5.0f;
        // Time is advanced in equal steps before anything is emitted, 10 of them for 1.25 s. 0.125
        // is exact in binary, so the steps add up without drift, and the placement below reads the
        // phase they leave behind.
        for (int step = 0; step < static_cast<int>(std::lround(c.seconds / 0.125f)); ++step)
            ParticleModuleOps::shapeStep(j.job, 0.125f);
        j.Emit(1);
        ParticleModuleOps::shapePlace(j.job, j.particles, 0, j.particles.GetParticleCount(), Matrix4x4f::identity, 1,
            j.job.state->emissionState.spacing, j.job.state->emissionState.carry);
        EXPECT_NEAR(Degrees(Vector3f(j.particles.positionX[0], j.particles.positionY[0], 0)), c.degrees, 1.0f) << c.mode << " " << c.seconds;
    }
}

// A spawn places its particles along the phase step with the spacing it was given (a sub-emitter's request
// brings its own), not with what the system's own emission last left in its state.
TEST(ShapeModule, SpawnedParticlesFollowTheSpawnsSpacing)
{
    ParticleModuleJob j;
    ShapeModule& s = j.modules.shape;
    s.enabled = true;
    s.type = kShapeCircle;
    s.radiusThickness = 0.0f;
    s.arc.mode = kShapeParameterLoop;
    s.arc.value = 360.0f;
    j.settings.duration = 5.0f;
    // One step of 0.125 s moves the phase by 45 degrees at one turn per second. The spacing below
    // measures fractions of this stretch.
    ParticleModuleOps::shapeStep(j.job, 0.125f);
    // The system's own spacing is set to 0, so a placement that read it from here would put both
    // particles at one angle and the difference below would be 0.
    j.state.emissionState.spacing = 0.0f;
    j.state.emissionState.carry = 0.0f;
    // The storage is sized first, as the spawn fills slots that already exist, starting from index
    // 0.
    j.particles.Resize(2);
    uint32_t emitted = 2;
    SpawnParticles(j.job, 0.5f, 0.0f, true, Vector3f::zero, Matrix4x4f::identity, j.particles, 0, 0.0f, 0.0f, 0.0f, 2, emitted, 1);
    ASSERT_EQ(emitted, 2u);
    const float first = Degrees(Vector3f(j.particles.positionX[0], j.particles.positionY[0], 0));
    const float second = Degrees(Vector3f(j.particles.positionX[1], j.particles.positionY[1], 0));
    // A spacing of 0.5 puts the two particles half a step apart, 45 * 0.5 = 22.5 degrees. The
    // order of the two isn't checked, and the tolerance takes in the rounding to whole degrees.
    EXPECT_NEAR(std::fabs(first - second), 22.5f, 1.0f);
}

// The emission pads its new particles to a whole group of four; a batch spread counts only the emitted ones.
TEST(ShapeModule, BatchSpreadCountsTheEmittedParticlesNotThePadding)
{
    ParticleModuleJob j;
    ShapeModule& s = j.modules.shape;
    s.enabled = true;
    s.type = kShapeCircle;
    s.radiusThickness = 0.0f;
    s.arc.value = 180.0f;
    s.arc.mode = kShapeParameterBatchSpread;
    // Four slots but three emitted particles. Counting the padding would make the steps 180 / 3 =
    // 60 degrees and give 0, 60, 120 instead of 0, 90, 180.
    j.particles.Resize(4);
    uint32_t emitted = 3;
    SpawnParticles(j.job, 0.0f, 0.0f, true, Vector3f::zero, Matrix4x4f::identity, j.particles, 0, 0.0f, 0.0f, 0.0f, 3, emitted, 1);
    ASSERT_EQ(emitted, 3u);
    std::vector<float> angles;
    for (size_t i = 0; i < 3; ++i)
        angles.push_back(Degrees(Vector3f(j.particles.positionX[i], j.particles.positionY[i], 0)));
    EXPECT_EQ(angles, (std::vector<float>{0, 90, 180}));
}

// The common last step: the turn of a particle aligned to its direction, its rotation axis (from the direction,
// else from its offset, else +y), and a direction blended to nothing leaving along E's z axis. A modifier
// with amount 0 draws nothing.
TEST(ShapeModule, FinishingAlignsAndPicksRotationAxes)
{
    constexpr float kHalfPi = 1.5707963f, kPi = 3.1415927f;
    struct Lane
    {
        Vector3f point, direction, rotation, axis;
    };
    // The expected axes follow z cross direction: for +x that is +y, and for +y it is -x. In the
    // first two lanes the direction lies along z and the product vanishes. The second lane then
    // uses its offset, and z cross (0, 2, 0) normalised is -x; the first has no offset either and
    // gets +y. For the turns, -z is the facing that needs none, and +z needs half a turn about y.
    const Lane lanes[4] = {
        {Vector3f(0, 0, 0), Vector3f(0, 0, -1), Vector3f(0, 0, 0), Vector3f(0, 1, 0)},
        {Vector3f(0, 2, 0), Vector3f(0, 0, 1), Vector3f(0, kPi, 0), Vector3f(-1, 0, 0)},
        {Vector3f(0, 0, 0), Vector3f(0, 1, 0), Vector3f(-kHalfPi, -kHalfPi, 0), Vector3f(-1, 0, 0)},
        {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, kHalfPi, 0), Vector3f(0, 1, 0)},
    };
    float points[3][4], directions[3][4];
    // The finishing step takes one row per axis with the four lanes side by side, so the per-lane
    // table is turned around here.
    for (int k = 0; k < 4; ++k)
        for (int a = 0; a < 3; ++a)
            points[a][k] = lanes[k].point[a], directions[a][k] = lanes[k].direction[a];
    // The optional rotation arrays have to exist before they are written. Zeroed positions and
    // turns make sure the values checked later come from the finishing step.
    auto storage = [](ParticleStorage& p) {
        p.Resize(4);
        p.Ensure3DRotation();
        p.EnsureRotationAxis();
        for (size_t i = 0; i < 4; ++i)
            p.positionX[i] = p.positionY[i] = p.positionZ[i] = p.rotationX[i] = p.rotationY[i] = 0.0f;
    };
    ParticleStorage p;
    storage(p);
    ParticleRandom4 random;
    random.Seed(3);
    // A byte copy of the generator's state: any draw would change it, even one whose result was
    // thrown away.
    const ParticleRandom4 before = random;
    // With all three amounts 0 the directions come out as given. The last argument asks for the
    // alignment; the second call passes 0 there and its turn stays 0.
    ShapeFinishNewParticles(Matrix3x3f::identity, Matrix4x4f::identity, p, 0, points, directions, random, 0.0f, 0.0f, 0.0f, 0x101u);
    EXPECT_EQ(std::memcmp(&before, &random, sizeof(random)), 0) << "no modifier, no draw";
    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_NEAR(p.rotationX[i], lanes[i].rotation.x, 1e-6f);
        EXPECT_NEAR(p.rotationY[i], lanes[i].rotation.y, 1e-6f);
        EXPECT_EQ(Vector3f(p.rotationAxisX[i], p.rotationAxisY[i], p.rotationAxisZ[i]), lanes[i].axis);
        EXPECT_EQ(Vector3f(p.velocityX[i], p.velocityY[i], p.velocityZ[i]), lanes[i].direction);
    }

    // A spherical blend of 0.5 against the point's own direction cancels it: the particle leaves along E's z
    // axis, here a quarter turn about x.
    ParticleStorage q;
    storage(q);
    Matrix3x3f E = Matrix3x3f::identity;
    // The columns are the images of the axes, so y goes to z and z goes to -y, a quarter turn
    // about x. The third column is the fallback direction.
    E.SetColumn(1, Vector3f(0, 0, 1));
    E.SetColumn(2, Vector3f(0, -1, 0));
    // The points lie along +x and the directions along -x. Half way between them is -1 + (1 -
    // (-1)) * 0.5 = 0, which has no direction to normalise, so the fallback has to step in.
    float away[3][4] = {{1, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}}, back[3][4] = {{-1, -1, -1, -1}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    ShapeFinishNewParticles(E, Matrix4x4f::identity, q, 0, away, back, random, 0.0f, 0.5f, 0.0f, 0u);
    EXPECT_EQ(Vector3f(q.velocityX[0], q.velocityY[0], q.velocityZ[0]), Vector3f(0, -1, 0));
    // E leaves the x axis alone, so the point comes through unchanged.
    EXPECT_EQ(Vector3f(q.positionX[0], q.positionY[0], q.positionZ[0]), Vector3f(1, 0, 0));
    EXPECT_EQ(q.rotationY[0], 0.0f) << "not aligned without the flag";
}

TEST(ShapeModule, BoundsWidenByShapeAndTravel)
{
    ParticleModuleJob j;
    ShapeModule& s = j.modules.shape;
    s.type = kShapeSphere;
    s.radius.value = 2.0f;
    MinMaxBox box(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
    // A sphere of radius 2 whose particles can travel up to 10 in any direction reaches 12 on
    // every side of the origin.
    ParticleModuleOps::shapeBounds(j.modules, Vector3f(1, 1, 1), box, 0.0f, 10.0f);
    EXPECT_EQ(box.m_Min, Vector3f(-12, -12, -12));
    EXPECT_EQ(box.m_Max, Vector3f(12, 12, 12));

    s.type = kShapeEdge;
    MinMaxBox edge(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
    // The radius is still 2, and the system scale doubles it along x to 4. The edge has a half
    // thickness of 0.1 in y and z, and because it emits along +y, the travel of 1 is added on that
    // side alone: 0.1 + 1 = 1.1.
    ParticleModuleOps::shapeBounds(j.modules, Vector3f(2, 1, 1), edge, 0.0f, 1.0f);
    EXPECT_EQ(edge.m_Min, Vector3f(-4, -0.1f, -0.1f));
    EXPECT_EQ(edge.m_Max, Vector3f(4, 1.1f, 0.1f));
}

TEST(ShapeModule, BindingsStoreWithoutLimits)
{
    const ParticleTableBindings& bindings = ShapeModulePropertyBindings();
    // Rows are numbered 0 to 31, so row 31 is the last. The tests below use fixed row numbers,
    // which means that inserting or moving a row shifts what they address.
    ASSERT_EQ(bindings.GetRowCount(), 32u);
    EXPECT_EQ(std::string(bindings.GetRows()[31].path), "ShapeModule.m_Scale.z");
    ParticleSystem* system = ObjectProduce<ParticleSystem>();
    // A load would cut the arc to 360. A bound value is written straight through, so 720 stays.
    bindings.SetFloatValue(*system, 11, 720.0f);
    EXPECT_EQ(system->GetModules().shape.arc.value, 720.0f);
    EXPECT_EQ(bindings.GetFloatValue(*system, 22), 1.0f);
    // An integer field takes the whole part of the float, so 2.9 becomes 2 and is not rounded to
    // 3.
    bindings.SetFloatValue(*system, 15, 2.9f);
    EXPECT_EQ(system->GetModules().shape.meshMaterialIndex, 2);
    // One past the last row reads as 0.
    EXPECT_EQ(bindings.GetFloatValue(*system, 32), 0.0f);
    DestroyObjectAndFree(system);
}
} // namespace

TEST(ShapeModule, AwakeSeedsPlacementFromTheSystemSeed)
{
    // Places one group of four and returns the x coordinates. The seed in the settings doesn't
    // reach the placement generator by itself; awake is given it and seeds the generator. The arc
    // phase starts at 0.5 so that its reset by awake can be seen.
    auto place = [](uint32_t seed, bool awake) {
        ParticleModuleJob j;
        j.settings.randomSeed = seed;
        j.modules.shape.arc.value = 90.0f;
        j.modules.shape.arcPhase = 0.5f;
        if (awake)
        {
            ParticleModuleOps::awake(kParticleModuleShapeModule, j.modules.shape, seed);
            EXPECT_EQ(j.modules.shape.arcPhase, 0.0f);
        }
        j.Emit(4);
        ParticleModuleOps::shapePlace(j.job, j.particles, 0, j.particles.GetParticleCount(), Matrix4x4f::identity, 1,
            j.job.state->emissionState.spacing, j.job.state->emissionState.carry);
        std::vector<float> x(j.particles.positionX.begin(), j.particles.positionX.end());
        return x;
    };
    // Before any awake the four lanes start alike, so a group of four lands on one point.
    const std::vector<float> unseeded = place(5, false);
    EXPECT_EQ(std::set<float>(unseeded.begin(), unseeded.end()).size(), 1u);
    // The same seed must repeat the placement exactly and another seed must change it. The last
    // check asks that the four lanes part from each other once seeded.
    const std::vector<float> a = place(5, true), b = place(5, true), c = place(6, true);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(std::set<float>(a.begin(), a.end()).size(), 4u);
}

// The stored layout as files hold it: names, types, byte sizes, the module's version and the one alignment
// point after the three flags.
TEST(ShapeModule, StoredLayoutNamesItsFieldsInOrder)
{
    ParticleModuleJob a;
    const TypeTree tree = ParticleTestModuleTree(a.modules.shape);
    EXPECT_EQ(TypeTreeIterator(&tree, 0).Version(), 5);
    EXPECT_EQ(ParticleTestTreeOutline(tree),
        "enabled bool align\n"
        "type int\n"
        "angle float\n"
        "length float\n"
        "boxThickness Vector3f\n  x float\n  y float\n  z float\n"
        "radiusThickness float\n"
        "donutRadius float\n"
        "m_Position Vector3f\n  x float\n  y float\n  z float\n"
        "m_Rotation Vector3f\n  x float\n  y float\n  z float\n"
        "m_Scale Vector3f\n  x float\n  y float\n  z float\n"
        "placementMode int\n"
        "m_Mesh PPtr<Mesh>\n  m_FileID int\n  m_PathID SInt64\n"
        "m_MeshRenderer PPtr<MeshRenderer>\n  m_FileID int\n  m_PathID SInt64\n"
        "m_SkinnedMeshRenderer PPtr<SkinnedMeshRenderer>\n  m_FileID int\n  m_PathID SInt64\n"
        "m_MeshMaterialIndex int\n"
        "m_MeshNormalOffset float\n"
        "m_UseMeshMaterialIndex bool\n"
        "m_UseMeshColors bool\n"
        "alignToDirection bool align\n"
        "randomDirectionAmount float\n"
        "sphericalDirectionAmount float\n"
        "randomPositionAmount float\n"
        "radius MultiModeParameter\n  value float\n  mode int\n  spread float\n  speed MinMaxCurve\n"
        "arc MultiModeParameter\n  value float\n  mode int\n  spread float\n  speed MinMaxCurve\n");
    // Steps through the direct children only. The parts of vectors, references and multi-mode
    // parameters are covered by the outline above, not by these size checks.
    for (TypeTreeIterator node = TypeTreeIterator(&tree, 0).FirstChild(); node; node = node.Next())
    {
        const std::string type = node.Type();
        if (type == "int" || type == "float")
        {
            EXPECT_EQ(node.ByteSize(), 4) << node.Name();
        }
        if (type == "bool")
        {
            EXPECT_EQ(node.ByteSize(), 1) << node.Name();
        }
    }
    // Streamed after the fixture's head: three references of a 32-bit file index and a 64-bit path each,
    // the material index and normal offset, the three one-byte flags and one padding byte, the three
    // amounts, then the radius's value, mode and spread as three words.
    const std::vector<uint8_t> stored = ParticleTestModuleBytes(a.modules.shape);
    // Three references of 12 bytes make 36, and the material index and normal offset add 8. All of
    // it is zero, as the references are empty.
    std::vector<uint8_t> expected(36 + 8, 0);
    // Of the three flags only m_UseMeshColors is on by default; the fourth byte fills the group up
    // to the alignment point.
    for (uint8_t b : {0, 1, 0, 0})
        expected.push_back(b);
    expected.resize(expected.size() + 12, 0);
    // The bytes of 1.0f with the lowest first, the default radius value; its mode and spread are
    // the 8 zero bytes after it.
    for (uint8_t b : {0x00, 0x00, 0x80, 0x3F})
        expected.push_back(b);
    expected.resize(expected.size() + 8, 0);
    // Only the beginning of the radius is compared. Its speed curve and the whole arc follow, so
    // the stored form may be longer than 76 plus the 72 bytes expected here.
    ASSERT_GE(stored.size(), 76 + expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), stored.begin() + 76));
}

namespace
{
// The placement generator rebuilt from its definition: four xorshift128 lanes, lane i seeded from seed + 367 i.
struct LaneOracle
{
    // Indexed by lane, then by word, with the oldest word first.
    uint32_t s[4][4];
    // The raw word of each lane's latest draw. The box edges case needs it, because the axis is
    // chosen from the whole word and not from the 23 bits that make u.
    uint32_t word[4] = {};
    explicit LaneOracle(uint32_t seed)
    {
        // Each further seed word comes from the one before it. The multiplication is meant to wrap
        // at 32 bits, which unsigned arithmetic guarantees.
        for (uint32_t i = 0; i < 4; ++i)
        {
            s[i][0] = seed + 367u * i;
            for (int w = 1; w < 4; ++w)
                s[i][w] = s[i][w - 1] * 1812433253u + 1u;
        }
    }
    // One draw: the lanes' u values.
    std::array<float, 4> U()
    {
        std::array<float, 4> u;
        for (int i = 0; i < 4; ++i)
        {
            // The oldest word has to be mixed into t before the shift overwrites it. After the
            // shift the last slot still has the previous newest word, and the next line relies on
            // that.
            const uint32_t t = s[i][0] ^ (s[i][0] << 11);
            s[i][0] = s[i][1], s[i][1] = s[i][2], s[i][2] = s[i][3];
            s[i][3] = s[i][3] ^ (s[i][3] >> 19) ^ t ^ (t >> 8);
            word[i] = s[i][3];
            // The low 23 bits scaled to 0 up to about 1; 4194304, half of their range, gives about
            // 0.5. The factor counts down to its last digit, because the closing check of the test
            // compares these values exactly.
            u[i] = static_cast<float>(s[i][3] & 0x7FFFFFu) * 1.192093e-7f;
        }
        return u;
    }
};

constexpr double kOracleTwoPi = 6.283185307179586;
// Starts at a when u is 0 and ends at b when u is 1. The shapes pass the outer limit as a, so a
// small u means a point near the outside.
double OracleRange(double a, double b, double u) { return a * (1.0 - u) + b * u; }
// Runs backwards, from a full turn at u = 0 down to 0. Swapping the direction would mirror the
// points without changing their distribution.
double OracleAngle(double u) { return kOracleTwoPi * (1.0 - u); }
} // namespace

// The draws of every analytic shape and of the finishing modifiers, in their order, against the generator
// replayed by hand: a draw taken out of turn moves every particle after it.
TEST(ShapeModule, PlacementDrawsFollowTheirOrder)
{
    using Lanes = std::array<Vector3f, 4>;
    struct Case
    {
        const char* what;
        std::function<void(ShapeModule&)> configure;
        // Replays the shape's draws on the generator it is given. Directions needn't have unit
        // length, since the loop below normalises them.
        std::function<void(LaneOracle&, Lanes&, Lanes&)> expect; // shape-space points and directions
    };
    // A random unit vector from two draws, first the height, then the angle. An even height from 1
    // to -1 spreads points evenly over the sphere. The max keeps rounding from putting a negative
    // number under the root.
    auto unitVector = [](LaneOracle& r) {
        const auto u1 = r.U(), u2 = r.U();
        Lanes v;
        for (int k = 0; k < 4; ++k)
        {
            const double z = 1.0 - 2.0 * u1[k], rho = std::sqrt(std::max(0.0, 1.0 - z * z)), phi = OracleAngle(u2[k]);
            v[k] = Vector3f(float(rho * std::cos(phi)), float(rho * std::sin(phi)), float(z));
        }
        return v;
    };
    const Case cases[] = {
        {"plain cone", [](ShapeModule& s) { s.angle = 35.0f; s.radius.value = 2.0f; s.radiusThickness = 0.25f; s.arc.value = 200.0f; },
            [&](LaneOracle& r, Lanes& p, Lanes& d) {
                // Declarations in one statement are evaluated from left to right, so this line
                // fixes the draw order: arc first, radius second. The other cases use the same
                // pattern.
                const auto ut = r.U(), ur = r.U();
                const double alpha = 35.0 * 3.14159265358979 / 180.0;
                for (int k = 0; k < 4; ++k)
                {
                    // The root makes the points even over the area of the ring. With thickness
                    // 0.25, rho lies between sqrt(0.75), about 0.866, and 1, so the radius of 2
                    // gives distances from about 1.73 to 2.
                    const double theta = 200.0 * 3.14159265358979 / 180.0 * (1.0 - ut[k]), rho = std::sqrt(OracleRange(1.0, 0.75, ur[k]));
                    const double a = rho * std::cos(theta), b = rho * std::sin(theta);
                    p[k] = Vector3f(float(2.0 * a), float(2.0 * b), 0.0f);
                    // The sideways part grows with rho, so particles near the centre lean less
                    // than those on the rim, which leave at the full 35 degrees.
                    d[k] = Vector3f(float(std::sin(alpha) * a), float(std::sin(alpha) * b), float(std::cos(alpha)));
                }
            }},
        {"hemisphere with random position", [](ShapeModule& s) { s.type = kShapeHemisphere; s.radius.value = 2.0f; s.radiusThickness = 0.5f; s.randomPositionAmount = 0.5f; },
            [&](LaneOracle& r, Lanes& p, Lanes& d) {
                const auto u1 = r.U(), u2 = r.U(), u3 = r.U();
                for (int k = 0; k < 4; ++k)
                {
                    // The point is first drawn on a whole sphere; taking the absolute height then
                    // folds the lower half onto the upper one.
                    const double c = 1.0 - 2.0 * u1[k], sn = std::sqrt(1.0 - c * c), phi = OracleAngle(u2[k]);
                    // The cube root makes the points even over the volume. Thickness 0.5 gives
                    // distances from 2 * cbrt(0.5), about 1.59, to 2.
                    const double rr = 2.0 * std::cbrt(OracleRange(1.0, 0.5, u3[k]));
                    p[k] = Vector3f(float(rr * sn * std::cos(phi)), float(rr * sn * std::sin(phi)), float(std::fabs(rr * c)));
                    // The direction is taken before the random offset moves the point, so the
                    // offset doesn't turn the velocity.
                    d[k] = p[k];
                }
                const Lanes w = unitVector(r);
                for (int k = 0; k < 4; ++k)
                    p[k] = p[k] + w[k] * 0.5f;
            }},
        {"box edges with thickness", [](ShapeModule& s) { s.type = kShapeBoxEdges; s.boxThickness = Vector3f(0.5f, 0.25f, 1.0f); },
            [&](LaneOracle& r, Lanes& p, Lanes& d) {
                std::array<float, 4> b[3];
                for (auto& axis : b)
                {
                    // A whole group of draws for each axis, all x values before all y values, and
                    // u = 0 lies on the positive face.
                    const auto u = r.U();
                    for (int k = 0; k < 4; ++k)
                        axis[k] = 0.5f - u[k];
                }
                // The axis is the raw word mod 3; it keeps its own coordinate and puts the other two on the edge.
                r.U();
                // With a word that leaves remainder 1, y keeps its drawn value while x and z go to
                // -0.5 or 0.5 by their sign, which puts the point on an edge parallel to y.
                for (int k = 0; k < 4; ++k)
                    for (uint32_t a = 0; a < 3; ++a)
                        if (a != r.word[k] % 3u)
                            b[a][k] = b[a][k] < 0.0f ? -0.5f : 0.5f;
                const float thickness[3] = {0.5f, 0.25f, 1.0f};
                std::array<float, 4> scale[3];
                for (int a = 0; a < 3; ++a)
                {
                    // Three more draws pull each coordinate inwards by its own thickness. With 0.5
                    // an x of 0.5 lands between 0.25 and 0.5, and the full thickness of z can
                    // bring it down to 0.
                    const auto u = r.U();
                    for (int k = 0; k < 4; ++k)
                        scale[a][k] = float(OracleRange(1.0, 1.0 - thickness[a], u[k]));
                }
                for (int k = 0; k < 4; ++k)
                {
                    p[k] = Vector3f(b[0][k] * scale[0][k], b[1][k] * scale[1][k], b[2][k] * scale[2][k]);
                    d[k] = Vector3f(0, 0, 1);
                }
            }},
        {"cone with random direction", [](ShapeModule& s) { s.angle = 40.0f; s.radius.value = 3.0f; s.radiusThickness = 0.5f; s.arc.value = 270.0f; s.randomDirectionAmount = 0.5f; },
            [&](LaneOracle& r, Lanes& p, Lanes& d) {
                const auto ut = r.U(), ur = r.U(), upsi = r.U(), usig = r.U();
                const double alpha = 40.0 * 3.14159265358979 / 180.0;
                for (int k = 0; k < 4; ++k)
                {
                    const double theta = 270.0 * 3.14159265358979 / 180.0 * (1.0 - ut[k]);
                    const double rho = std::sqrt(OracleRange(1.0, 0.5, ur[k]));
                    const double a = rho * std::cos(theta), b = rho * std::sin(theta);
                    // A plain cone doesn't mix in a random unit vector. It draws a second point on
                    // its base disc and blends towards that one, by half here. A blend of two
                    // points of the disc stays in the disc, so the direction stays inside the
                    // cone, as the bounds test also expects. The position keeps the unblended
                    // point.
                    const double psi = OracleAngle(upsi[k]), sigma = std::sqrt(OracleRange(1.0, 0.01, usig[k]));
                    const double da = a + 0.5 * (sigma * std::cos(psi) - a), db = b + 0.5 * (sigma * std::sin(psi) - b);
                    p[k] = Vector3f(float(3.0 * a), float(3.0 * b), 0.0f);
                    d[k] = Vector3f(float(std::sin(alpha) * da), float(std::sin(alpha) * db), float(std::cos(alpha)));
                }
            }},
        {"cone volume with random direction", [](ShapeModule& s) { s.type = kShapeConeVolume; s.angle = 30.0f; s.length = 4.0f; s.randomDirectionAmount = 0.25f; },
            [&](LaneOracle& r, Lanes& p, Lanes& d) {
                const auto ut = r.U(), ur = r.U(), uh = r.U();
                const double alpha = 30.0 * 3.14159265358979 / 180.0;
                for (int k = 0; k < 4; ++k)
                {
                    // At the default full thickness the lower limit is 0.01 and not 0, which keeps
                    // rho at 0.1 or more.
                    const double theta = kOracleTwoPi * (1.0 - ut[k]), rho = std::sqrt(OracleRange(1.0, 0.01, ur[k]));
                    const Vector3f dir(float(std::sin(alpha) * rho * std::cos(theta)), float(std::sin(alpha) * rho * std::sin(theta)), float(std::cos(alpha)));
                    // The third draw moves the point along its own normalised direction by up to
                    // the length 4, so the distance is measured along the slant and not along z.
                    p[k] = Vector3f(float(rho * std::cos(theta)), float(rho * std::sin(theta)), 0.0f) + Normalize(dir) * float(4.0 * uh[k]);
                    d[k] = Normalize(dir);
                }
                // Unlike the plain cone, the volume blends with a random unit vector, which can
                // lead out of the cone.
                const Lanes v = unitVector(r);
                for (int k = 0; k < 4; ++k)
                    d[k] = d[k] + (v[k] - d[k]) * 0.25f;
            }},
        {"circle with spherical blend", [](ShapeModule& s) { s.type = kShapeCircle; s.radius.value = 2.0f; s.radiusThickness = 0.75f; s.sphericalDirectionAmount = 0.5f; },
            [&](LaneOracle& r, Lanes& p, Lanes& d) {
                const auto ut = r.U(), ur = r.U();
                for (int k = 0; k < 4; ++k)
                {
                    // The circle takes its radius linearly, from 2 down to 2 * (1 - 0.75) = 0.5,
                    // with no root, so points lie denser towards the middle than they would in the
                    // cone's base.
                    const double theta = kOracleTwoPi * (1.0 - ut[k]), rr = OracleRange(2.0, 0.5, ur[k]);
                    // The direction already points along the position, so the spherical blend
                    // changes nothing here. The case shows that the blend takes no draw.
                    p[k] = d[k] = Vector3f(float(rr * std::cos(theta)), float(rr * std::sin(theta)), 0.0f);
                }
            }},
        {"donut", [](ShapeModule& s) { s.type = kShapeDonut; s.radius.value = 2.0f; s.donutRadius = 0.5f; s.radiusThickness = 0.5f; },
            [&](LaneOracle& r, Lanes& p, Lanes& d) {
                const auto ut = r.U(), upsi = r.U(), ut2 = r.U();
                for (int k = 0; k < 4; ++k)
                {
                    // Theta goes round the ring, psi round the tube, and tau is the distance from
                    // the tube's centre line, from 0.5 down to 0.25. The direction points away
                    // from that centre line, not from the origin.
                    const double theta = kOracleTwoPi * (1.0 - ut[k]), psi = OracleAngle(upsi[k]), tau = OracleRange(0.5, 0.25, ut2[k]);
                    p[k] = Vector3f(float(std::cos(theta) * (2.0 + tau * std::cos(psi))), float(std::sin(theta) * (2.0 + tau * std::cos(psi))),
                        float(tau * std::sin(psi)));
                    d[k] = Vector3f(float(std::cos(theta) * std::cos(psi)), float(std::sin(theta) * std::cos(psi)), float(std::sin(psi)));
                }
            }},
        {"edge with random direction", [](ShapeModule& s) { s.type = kShapeEdge; s.radius.value = 3.0f; s.randomDirectionAmount = 1.0f; },
            [&](LaneOracle& r, Lanes& p, Lanes& d) {
                const auto u = r.U();
                for (int k = 0; k < 4; ++k)
                {
                    // One draw covers the whole edge: u = 0 gives x = 3 and u = 1 gives -3.
                    p[k] = Vector3f(float(2.0 * 3.0 * (1.0 - u[k]) - 3.0), 0.0f, 0.0f);
                    d[k] = Vector3f(0, 1, 0);
                }
                const Lanes v = unitVector(r);
                // An amount of 1 replaces the edge's +y completely.
                for (int k = 0; k < 4; ++k)
                    d[k] = v[k];
            }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ParticleModuleJob j;
        // The module and the oracle start from the same seed. A single group of four is placed, so
        // each lane of the oracle answers for one particle.
        j.modules.shape.random.Seed(11);
        c.configure(j.modules.shape);
        j.Emit(4);
        ParticleModuleOps::shapePlace(j.job, j.particles, 0, 4, Matrix4x4f::identity, 1, 0.0f, 0.0f);
        LaneOracle oracle(11);
        Lanes p, d;
        c.expect(oracle, p, d);
        const ShapeModule& s = j.modules.shape;
        for (int k = 0; k < 4; ++k)
        {
            // The order matters: normalise the direction, blend it towards the normalised point,
            // then normalise again. Random position and random direction were already applied by
            // expect.
            Vector3f dir = Normalize(d[k]);
            if (s.sphericalDirectionAmount > 0.0f)
                dir = dir + (Normalize(p[k]) - dir) * s.sphericalDirectionAmount;
            dir = Normalize(dir);
            const Vector3f placed(j.particles.positionX[k], j.particles.positionY[k], j.particles.positionZ[k]);
            const Vector3f moving(j.particles.velocityX[k], j.particles.velocityY[k], j.particles.velocityZ[k]);
            EXPECT_NEAR(Magnitude(placed - p[k]), 0.0f, 2e-3f) << k;
            EXPECT_NEAR(Magnitude(moving - dir), 0.0f, 2e-3f) << k;
        }
        // The next draw of the module's generator is the oracle's next one: no draw was taken or skipped.
        float bits[4];
        // Drawing advances the state and the module is read through a const reference, so the look
        // ahead works on a copy.
        ParticleRandom4 after = s.random;
        uint32_t words[4];
        ParticleRandom4Next(after, words);
        const auto next = oracle.U();
        for (int k = 0; k < 4; ++k)
            bits[k] = ParticleRandomBitsToFloat(words[k]);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(bits[k], next[k]) << k;
    }
}

// The procedural bounds per shape: its own box, scaled by the module's and the system's shape scale, widened
// by the directions it can emit along over the travel pair (U, V).
TEST(ShapeModule, BoundsPerShapeAndDirectionRange)
{
    struct Case
    {
        const char* what;
        std::function<void(ShapeModule&)> configure;
        Vector3f scale;
        float U, V;
        Vector3f lo, hi;
    };
    // The radius is 1 unless set. Hemisphere: 1 + 2 = 3 sideways and upwards, nothing below 0.
    // Cone volume: the module scale doubles x, and z reaches 2 + 1 = 3. Donut: 1 + 0.5 plus the
    // size of -2 gives 3.5, and across the tube 0.5 + 2 = 2.5. Cone: 1 + 2 * sin 30 = 2 sideways.
    // Circle: its half thickness of 0.1 times the system scale 3 gives 0.3.
    const Case cases[] = {
        {"hemisphere", [](ShapeModule& s) { s.type = kShapeHemisphere; }, Vector3f(1, 1, 1), 0.0f, 2.0f, Vector3f(-3, -3, 0), Vector3f(3, 3, 3)},
        {"cone volume, module scale", [](ShapeModule& s) { s.type = kShapeConeVolume; s.angle = 0.0f; s.length = 2.0f; s.scale = Vector3f(2, 1, 1); },
            Vector3f(1, 1, 1), 1.0f, 1.0f, Vector3f(-2, -1, 0), Vector3f(2, 1, 3)},
        {"donut, random direction takes the travel's size",
            [](ShapeModule& s) { s.type = kShapeDonut; s.donutRadius = 0.5f; s.randomDirectionAmount = 0.5f; }, Vector3f(1, 1, 1), -1.0f, -2.0f,
            Vector3f(-3.5f, -3.5f, -2.5f), Vector3f(3.5f, 3.5f, 2.5f)},
        {"cone, random direction stays in the cone", [](ShapeModule& s) { s.angle = 30.0f; s.randomDirectionAmount = 0.5f; }, Vector3f(1, 1, 1), 0.0f, 2.0f,
            Vector3f(-2, -2, 0), Vector3f(2, 2, 2)},
        {"legacy cone surface keeps the given box", [](ShapeModule& s) { s.type = kShapeConeSurface; s.randomDirectionAmount = 0.5f; }, Vector3f(2, 2, 2), 0.0f,
            2.0f, Vector3f(-2, -2, -2), Vector3f(2, 2, 2)},
        {"box, backward travel", [](ShapeModule& s) { s.type = kShapeBox; }, Vector3f(1, 1, 1), -1.0f, 1.0f, Vector3f(-0.5f, -0.5f, -1), Vector3f(0.5f, 0.5f, 1.5f)},
        {"circle, system shape scale", [](ShapeModule& s) { s.type = kShapeCircle; }, Vector3f(1, 1, 3), 0.0f, 0.0f, Vector3f(-1, -1, -0.3f), Vector3f(1, 1, 0.3f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ParticleModuleJob j;
        c.configure(j.modules.shape);
        // The given box isn't empty, so it shows which shapes replace it: the hemisphere's lower z
        // of 0 ignores the -1 passed in. The legacy cone surface keeps it, scales it by 2 and adds
        // no travel.
        MinMaxBox box(Vector3f(-1, -1, -1), Vector3f(1, 1, 1));
        ParticleModuleOps::shapeBounds(j.modules, c.scale, box, c.U, c.V);
        EXPECT_NEAR(Magnitude(box.m_Min - c.lo), 0.0f, 1e-5f) << box.m_Min.x << " " << box.m_Min.y << " " << box.m_Min.z;
        EXPECT_NEAR(Magnitude(box.m_Max - c.hi), 0.0f, 1e-5f) << box.m_Max.x << " " << box.m_Max.y << " " << box.m_Max.z;
    }
}

// A system simulating in a custom space places its shape in the emitter's own orientation there, as the
// emission without a shape does: turning the emitter turns the cone with it.
TEST(ShapeModule, CustomSpaceEmissionTurnsTheShapeWithTheEmitter)
{
    for (bool withShape : {false, true})
    {
        SCOPED_TRACE(withShape ? "cone" : "no shape");
        ParticleModuleJob j;
        j.settings.simulationSpace = kParticleSimulationCustom;
        Matrix4x4f turned;
        // Moved up by 3 and turned a quarter about x, which makes the emitter's z axis point along
        // -y in the simulation space.
        Matrix4x4SetTRS(turned, Vector3f(0, 3, 0), EulerToQuaternion(Vector3f(1.5707964f, 0, 0), kOrderZXY), Vector3f(1, 1, 1));
        j.state.emitterToSimulation = turned;
        j.state.emissionState.spacing = 0.0f;
        ShapeModule& s = j.modules.shape;
        s.enabled = withShape;
        // Angle 0 makes the directions parallel to the cone's axis, and thickness 0 puts the
        // particles on the rim. Direction and distance can then be checked exactly, whatever is
        // drawn.
        s.angle = 0.0f;
        s.radiusThickness = 0.0f;
        EmitParticles(j.job, j.particles, 0, 4, 0.0f, 0.0f, 0.0f);
        ASSERT_EQ(j.particles.GetParticleCount(), 4u);
        const Vector3f emitterZ = turned.MultiplyVector3(Vector3f(0, 0, 1));
        for (size_t i = 0; i < 4; ++i)
        {
            const Vector3f v(j.particles.velocityX[i], j.particles.velocityY[i], j.particles.velocityZ[i]);
            // The velocity is normalised because only its direction is of interest here, not the
            // start speed.
            EXPECT_NEAR(Magnitude(Normalize(v) - emitterZ), 0.0f, 1e-5f) << i;
            const Vector3f offset = Vector3f(j.particles.positionX[i], j.particles.positionY[i], j.particles.positionZ[i]) - Vector3f(0, 3, 0);
            // The cone's base circle lies across the emitter's z axis.
            EXPECT_NEAR(Dot(offset, emitterZ), 0.0f, 1e-5f) << i;
            // On the rim the distance is the default radius 1; without a shape the particles start
            // at the emitter's own position.
            EXPECT_NEAR(Magnitude(offset), withShape ? 1.0f : 0.0f, 1e-4f) << i;
        }
    }
}
