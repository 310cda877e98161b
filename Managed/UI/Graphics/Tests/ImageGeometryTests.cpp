// The image meshes as numbers: drawing rectangles, slices, tiles with their cut last row and column and the
// vertex cap, linear and arc fills, and the mapping of a rectangle point into sprite pixels.
#include <gtest/gtest.h>

#include <vector>

#include "Managed/UI/Graphics/ImageGeometry.h"

namespace ImageGeometryTests
{
using namespace OrvixEngine;
using namespace OrvixEngine::UI;

namespace
{
struct Buffer
{
    std::vector<Vector3> positions;
    std::vector<Vector2> uvs;
    std::vector<int32_t> indices;
    void Clear()
    {
        positions.clear();
        uvs.clear();
        indices.clear();
    }
    int32_t get_currentVertCount() const { return static_cast<int32_t>(positions.size()); }
    void AddVert(Vector3 position, Color32, Vector2 uv)
    {
        positions.push_back(position);
        uvs.push_back(uv);
    }
    void AddTriangle(int32_t a, int32_t b, int32_t c) { indices.insert(indices.end(), {a, b, c}); }
    // Lower-left and upper-right of quad q (its first and third vertex).
    Vector4 Quad(size_t q) const { return Vector4{positions[q * 4].x, positions[q * 4].y, positions[q * 4 + 2].x, positions[q * 4 + 2].y}; }
    Vector4 QuadUV(size_t q) const { return Vector4{uvs[q * 4].x, uvs[q * 4].y, uvs[q * 4 + 2].x, uvs[q * 4 + 2].y}; }
};

// The builders' scratch; nothing in it is read across builds.
ImageScratch Scratch()
{
    static ImageScratchStore store;
    return store.View();
}

ImageShape Shape(Rect rect, Vector2 spriteSize)
{
    ImageShape shape;
    shape.alignedRect = rect;
    shape.ownRect = rect;
    shape.sprite.present = true;
    shape.sprite.size = spriteSize;
    shape.sprite.outerUV = Vector4{0, 0, 1, 1};
    shape.sprite.innerUV = Vector4{0, 0, 1, 1};
    return shape;
}

void ExpectNear4(Vector4 actual, Vector4 expected, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-4f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-4f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-4f) << what;
    EXPECT_NEAR(actual.w, expected.w, 1e-4f) << what;
}
} // namespace

TEST(ImageGeometry, WholeMeshKeepsTheSpriteAspectAroundThePivot)
{
    ImageShape shape = Shape(Rect{-50, -50, 100, 100}, Vector2{200, 100});
    Buffer buffer;
    BuildWholeMesh(buffer, shape, true);
    ASSERT_EQ(buffer.positions.size(), 4u);
    ExpectNear4(buffer.Quad(0), Vector4{-50, -25, 50, 25}, "keep aspect");
    EXPECT_EQ(buffer.indices, (std::vector<int32_t>{0, 1, 2, 2, 3, 0}));

    // Packing padding moves the drawing in by its share of the sprite.
    shape.sprite.padding = Vector4{20, 0, 0, 10};
    BuildWholeMesh(buffer, shape, false);
    ExpectNear4(buffer.Quad(0), Vector4{-40, -50, 50, 40}, "padding");
}

TEST(ImageGeometry, KeepAspectOfAFlatSpriteOrRectangleStaysFinite)
{
    // sprite size, rectangle -> drawing rectangle, with the pivot in the middle.
    struct Case
    {
        Vector2 sprite;
        Rect rect;
        Vector4 drawn;
    } cases[] = {
        {{0, 10}, {0, 0, 100, 100}, {50, 0, 50, 100}}, // no width: shrinks to a line at the pivot
        {{200, 100}, {0, 0, 100, 0}, {50, 0, 50, 0}},  // a rectangle of no height has a width of none either
        {{10, 0}, {0, 0, 100, 0}, {0, 0, 100, 0}},     // both flat: the height goes, nothing turns NaN
        {{10, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        // no width in a rectangle of negative width, whose ratio is below the sprite's zero
        {{0, 10}, {0, 0, -100, 100}, {-50, 0, -50, 100}},
        {{0, -10}, {0, 0, -100, 100}, {-50, 0, -50, 100}},
    };
    for (const Case& c : cases)
    {
        ImageShape shape = Shape(c.rect, c.sprite);
        ExpectNear4(ComputeDrawRect(shape, true), c.drawn, "flat keep aspect");
    }
}

TEST(ImageGeometry, AWholeFillKeepsTheDrawingRectangleExactly)
{
    // An interpolation to the far corner, (b - a) * 1 + a, misses b here by one step of the float.
    ImageShape shape = Shape(Rect{-0.149999991f, 0, 0.4f, 1}, Vector2{1, 1});
    const Vector4 d = ComputeDrawRect(shape, false);
    ASSERT_NE(Mathf::Lerp(d.x, d.z, 1.0f), d.z);
    for (ImageFillKind kind : {ImageFillKind::Arc90, ImageFillKind::Arc180, ImageFillKind::Arc360})
    {
        shape.fillKind = kind;
        Buffer buffer;
        BuildPartFilledMesh(buffer, shape, false, Scratch());
        ASSERT_EQ(buffer.positions.size(), 4u);
        EXPECT_EQ(buffer.positions[2].x, d.z);
        EXPECT_EQ(buffer.positions[3].x, d.z);
    }
}

TEST(ImageGeometry, NineSliceShrinksBordersThatDoNotFitAndCanLeaveTheCentreOut)
{
    ImageShape shape = Shape(Rect{0, 0, 15, 15}, Vector2{32, 32});
    shape.sprite.border = Vector4{10, 10, 10, 10};
    shape.sprite.innerUV = Vector4{0.25f, 0.25f, 0.75f, 0.75f};
    Buffer buffer;
    BuildNineSlicedMesh(buffer, shape, Scratch());
    ASSERT_EQ(buffer.positions.size(), 36u);
    EXPECT_EQ(buffer.indices.size(), 54u);
    ExpectNear4(buffer.Quad(0), Vector4{0, 0, 7.5f, 7.5f}, "lower-left cell");
    ExpectNear4(buffer.Quad(4), Vector4{7.5f, 7.5f, 7.5f, 7.5f}, "centre cell has no size");
    ExpectNear4(buffer.QuadUV(8), Vector4{0.75f, 0.75f, 1, 1}, "upper-right cell uv");

    shape.drawCenter = false;
    BuildNineSlicedMesh(buffer, shape, Scratch());
    EXPECT_EQ(buffer.positions.size(), 32u);

    // Without a border a sliced image is drawn whole.
    shape.sprite.border = Vector4{};
    BuildNineSlicedMesh(buffer, shape, Scratch());
    EXPECT_EQ(buffer.positions.size(), 4u);
}

TEST(ImageGeometry, RepeatedTiles)
{
    Buffer buffer;
    {
        // The texture repeats the tile itself: one quad with scaled uvs.
        ImageShape shape = Shape(Rect{0, 0, 100, 64}, Vector2{32, 32});
        shape.sprite.textureWrapsRepeat = true;
        shape.sprite.innerUV = Vector4{0.5f, 0.25f, 1, 1};
        EXPECT_FALSE(BuildRepeatedMesh(buffer, shape));
        ASSERT_EQ(buffer.positions.size(), 4u);
        ExpectNear4(buffer.QuadUV(0), Vector4{0.5f * 3.125f, 0.25f * 2, 3.125f, 2}, "wrapped uvs");
    }
    {
        // A packed sprite is tiled in quads; the last column is cut with its uv.
        ImageShape shape = Shape(Rect{0, 0, 100, 30}, Vector2{30, 30});
        shape.sprite.packed = true;
        EXPECT_FALSE(BuildRepeatedMesh(buffer, shape));
        ASSERT_EQ(buffer.positions.size(), 16u);
        ExpectNear4(buffer.Quad(3), Vector4{90, 0, 100, 30}, "last column");
        ExpectNear4(buffer.QuadUV(3), Vector4{0, 0, 1.0f / 3.0f, 1}, "last column uv");
    }
    {
        // 300 x 300 tiles with borders would pass the vertex limit: the counts are capped.
        ImageShape shape = Shape(Rect{0, 0, 3002, 3002}, Vector2{12, 12});
        shape.sprite.border = Vector4{1, 1, 1, 1};
        const RepeatedPlan plan = PlanRepeated(shape);
        EXPECT_TRUE(plan.capped);
        EXPECT_EQ(plan.columns, 125);
        EXPECT_EQ(plan.rows, 125);
        EXPECT_NEAR(plan.tileW, 3000.0f / 125.0f, 1e-3f);
        EXPECT_TRUE(BuildRepeatedMesh(buffer, shape));
        // Centre, two edges per row and column, four corners.
        EXPECT_EQ(buffer.positions.size(), static_cast<size_t>((125 * 125 + 4 * 125 + 4) * 4));
    }
    {
        // Without the centre only the edges count: 10000 x 10000 tiles need (10000 + 10000 + 2) x 8 vertices,
        // so each side gets floor(16246 / 4) tiles, which with the corners stays under the limit.
        ImageShape shape = Shape(Rect{0, 0, 100002, 100002}, Vector2{12, 12});
        shape.sprite.border = Vector4{1, 1, 1, 1};
        shape.drawCenter = false;
        const RepeatedPlan plan = PlanRepeated(shape);
        EXPECT_TRUE(plan.capped);
        EXPECT_EQ(plan.columns, 4061);
        EXPECT_EQ(plan.rows, 4061);
        EXPECT_NEAR(plan.tileH, 100000.0f / 4061.0f, 1e-2f);
        EXPECT_TRUE(BuildRepeatedMesh(buffer, shape));
        EXPECT_EQ(buffer.positions.size(), static_cast<size_t>((4 * 4061 + 4) * 4));
    }
}

TEST(ImageGeometry, LinearFills)
{
    struct Case
    {
        ImageFillKind kind;
        int32_t start;
        Vector4 rect, uv;
    } cases[] = {
        {ImageFillKind::Horizontal, 0, {0, 0, 50, 20}, {0, 0, 0.5f, 1}},
        {ImageFillKind::Horizontal, 1, {50, 0, 100, 20}, {0.5f, 0, 1, 1}},
        {ImageFillKind::Vertical, 0, {0, 0, 100, 10}, {0, 0, 1, 0.5f}},
        {ImageFillKind::Vertical, 1, {0, 10, 100, 20}, {0, 0.5f, 1, 1}},
    };
    for (const Case& c : cases)
    {
        ImageShape shape = Shape(Rect{0, 0, 100, 20}, Vector2{100, 20});
        shape.fillKind = c.kind;
        shape.fillStart = c.start;
        shape.fillFraction = 0.5f;
        Buffer buffer;
        BuildPartFilledMesh(buffer, shape, false, Scratch());
        ASSERT_EQ(buffer.positions.size(), 4u);
        ExpectNear4(buffer.Quad(0), c.rect, "fill rect");
        ExpectNear4(buffer.QuadUV(0), c.uv, "fill uv");
    }
}

TEST(ImageGeometry, ArcFills)
{
    // fraction, kind, clockwise, start -> quads drawn, and for one-quad cases the corner positions.
    struct Case
    {
        float fraction;
        ImageFillKind kind;
        bool clockwise;
        int32_t start;
        size_t quads;
        std::vector<Vector2> corners;
    } cases[] = {
        {0.0005f, ImageFillKind::Arc360, true, 0, 0, {}},
        {1.0f, ImageFillKind::Arc360, true, 0, 1, {{0, 0}, {0, 1}, {1, 1}, {1, 0}}},
        {0.25f, ImageFillKind::Arc90, true, 0, 1, {{0, 0}, {0, 1}, {0.41421f, 1}, {0.41421f, 1}}},
        {0.25f, ImageFillKind::Arc90, false, 0, 1, {{0, 0}, {1, 0.41421f}, {1, 0.41421f}, {1, 0}}},
        {0.25f, ImageFillKind::Arc360, true, 0, 1, {{0, 0}, {0, 0.5f}, {0.5f, 0.5f}, {0.5f, 0}}},
        {0.75f, ImageFillKind::Arc360, false, 2, 3, {}},
        {0.5f, ImageFillKind::Arc180, true, 1, 1, {{0, 0.5f}, {0, 1}, {1, 1}, {1, 0.5f}}},
    };
    for (const Case& c : cases)
    {
        ImageShape shape = Shape(Rect{0, 0, 1, 1}, Vector2{1, 1});
        shape.fillKind = c.kind;
        shape.fillFraction = c.fraction;
        shape.arcClockwise = c.clockwise;
        shape.fillStart = c.start;
        Buffer buffer;
        BuildPartFilledMesh(buffer, shape, false, Scratch());
        ASSERT_EQ(buffer.positions.size(), c.quads * 4) << "fraction " << c.fraction << " kind " << static_cast<int>(c.kind);
        for (size_t i = 0; i < c.corners.size(); ++i)
        {
            EXPECT_NEAR(buffer.positions[i].x, c.corners[i].x, 1e-4f) << "corner " << i << " kind " << static_cast<int>(c.kind);
            EXPECT_NEAR(buffer.positions[i].y, c.corners[i].y, 1e-4f) << "corner " << i << " kind " << static_cast<int>(c.kind);
            // The uv is cut with the corners, so the sprite is not distorted.
            EXPECT_NEAR(buffer.uvs[i].x, c.corners[i].x, 1e-4f);
            EXPECT_NEAR(buffer.uvs[i].y, c.corners[i].y, 1e-4f);
        }
    }
    {
        // The counter-clockwise three quarters from the top leave out the upper-right quarter.
        ImageShape shape = Shape(Rect{0, 0, 1, 1}, Vector2{1, 1});
        shape.fillFraction = 0.75f;
        shape.arcClockwise = false;
        shape.fillStart = 2;
        Buffer buffer;
        BuildPartFilledMesh(buffer, shape, false, Scratch());
        for (size_t q = 0; q < 3; ++q)
        {
            const Vector4 quad = buffer.Quad(q);
            EXPECT_FALSE(quad.x >= 0.5f && quad.y >= 0.5f) << "quad " << q;
        }
    }
}

TEST(ImageGeometry, PointsMapIntoSpritePixelsBySlice)
{
    ImageShape shape = Shape(Rect{0, 0, 100, 100}, Vector2{40, 40});
    shape.sprite.border = Vector4{10, 10, 10, 10};
    struct Case
    {
        ImageDrawMode mode;
        Vector2 point, expected;
    } cases[] = {
        {ImageDrawMode::Whole, {50, 25}, {20, 10}},
        {ImageDrawMode::NineSliced, {5, 5}, {5, 5}},       // inside the low border: unchanged
        {ImageDrawMode::NineSliced, {95, 95}, {35, 35}},   // inside the high border: from the far edge
        {ImageDrawMode::NineSliced, {50, 50}, {20, 20}},   // the stretched centre
        {ImageDrawMode::Repeated, {45, 45}, {25, 25}},     // tiles of 20 pixels from the border
    };
    for (const Case& c : cases)
    {
        shape.drawMode = c.mode;
        const Vector2 mapped = MapToSpritePixels(shape, c.point, shape.alignedRect);
        EXPECT_NEAR(mapped.x, c.expected.x, 1e-4f) << static_cast<int>(c.mode);
        EXPECT_NEAR(mapped.y, c.expected.y, 1e-4f) << static_cast<int>(c.mode);
    }
}
} // namespace ImageGeometryTests
