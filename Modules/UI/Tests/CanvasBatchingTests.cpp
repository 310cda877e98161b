/*
 * Checks how canvas entries are grouped into batches and sub-batches and what lands in the vertex
 * and index buffers. The fixture installs a recording device, turns short element descriptions
 * into render entries with real quad meshes, builds, and reads the results back from the batch
 * data and the device. Add keeps running vertex and index totals that the builder is given, so
 * they must match the entries at each build. The last tests need no fixture and check the merge
 * rule and the vertex layout helpers directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "Modules/UI/CanvasBatching.h"
#include "Modules/UI/Tests/RecordingGfxDevice.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Meshes/VertexData.h"

namespace
{
// Stands in for the material lookup: a positive id is alive, zero or a negative one is dead, so a
// test can name a dead material just by its id.
bool AnyMaterialAlive(int32_t id) { return id > 0; }

// A mesh of `quads` unit quads in a row, positions, colours (Color32) and uv0.
SharedMeshData* MakeQuads(uint32_t quads, uint32_t vertsPerQuad = 4)
{
    SharedMeshData* mesh = OrvixNew<SharedMeshData>(kMemVertexData, kMemVertexData);
    const uint32_t vertices = quads * vertsPerQuad;
    mesh->vertexData.CreateChannels(vertices, (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0), 0,
        kVertexStreamsDefault, GetDefaultChannelFormats());
    StrideIterator pos = mesh->vertexData.GetChannelIterator(kShaderChannelVertex);
    StrideIterator col = mesh->vertexData.GetChannelIterator(kShaderChannelColor);
    for (uint32_t v = 0; v < vertices; ++v)
    {
        // The low two bits of v choose the corner: 0 is (0, 0), 1 is (1, 0), 2 is (0, 1) and 3 is
        // (1, 1), each shifted right by the quad's number.
        const float p[3] = {float(v / vertsPerQuad) + ((v & 1) ? 1.0f : 0.0f), (v & 2) ? 1.0f : 0.0f, 0.0f};
        std::memcpy(pos.pointer + v * pos.stride, p, 12);
        const uint8_t c[4] = {255, 255, 255, 255};
        std::memcpy(col.pointer + v * col.stride, c, 4);
    }
    // Two triangles per quad use its first four vertices. A larger vertsPerQuad therefore adds
    // vertices without adding indices, which is how the size limit tests get heavy elements.
    std::vector<uint16_t> indices;
    for (uint32_t q = 0; q < quads; ++q)
        for (uint16_t i : {0, 1, 2, 2, 1, 3})
            indices.push_back(uint16_t(q * vertsPerQuad + (i % vertsPerQuad)));
    mesh->indexBuffer.resize_uninitialized(indices.size() * 2);
    std::memcpy(mesh->indexBuffer.data(), indices.data(), indices.size() * 2);
    return mesh;
}

// Describes one entry for Add. Tests fill it by position, so the order of the fields matters: a
// seventh value in the braces is flat.
struct Element
{
    float x, y, w, h;
    int32_t material;
    int32_t texture;
    bool flat = true;
    bool clipping = false;
    Rectf clip = Rectf();
    bool alphaOnly = false;
    bool marker = false;
    uint32_t vertices = 4;
};

class CanvasBatchingTest : public ::testing::Test
{
protected:
    // The job system is started once for the suite, before the first build that may use it.
    static void SetUpTestSuite() { InitializeJobSystem(); }
    void SetUp() override
    {
        SetGfxDevice(&device);
        SetCanvasMaterialAliveQueryForTests(&AnyMaterialAlive);
    }
    void TearDown() override
    {
        // The batch data is released while the recording device that holds its buffers is still
        // installed; the device is taken away last.
        ReleaseCanvasBatchData(data);
        for (CanvasRenderEntry& e : entries)
            e.ReleaseGeometry();
        SetCanvasMaterialAliveQueryForTests(nullptr);
        SetGfxDevice(nullptr);
    }

    void Add(const Element& el)
    {
        CanvasRenderEntry e;
        // The entry's index is its place in the list, so it has to be read before the push.
        e.entryIndex = int32_t(entries.size());
        if (el.marker)
            e.nestedMarker = true;
        else
        {
            SharedMeshData* mesh = MakeQuads(1, el.vertices);
            e.geometry = mesh;
            SubMesh sub;
            sub.firstVertex = 0;
            sub.vertexCount = el.vertices;
            sub.firstByte = 0;
            sub.indexCount = 6;
            e.subMeshes[0] = sub;
            e.usedSlotCount = 1;
            e.materialIDs[0] = el.material;
            e.textureID = el.texture;
            e.deviceTextureID = el.texture;
            e.clipping = el.clipping;
            e.clipRect = el.clip;
            e.alphaOnly = el.alphaOnly;
            // These totals only grow here, and a marker adds nothing to them. A test that empties
            // the entries must set both back to zero.
            vertexTotal += el.vertices;
            indexTotal += 6;
        }
        // The unit quad scaled and moved onto the element's rectangle.
        e.matrix = Matrix4x4f::identity;
        // Elements 0 and 5 scale x and y, 12 and 13 move them, so the local corner (1, 1) ends at
        // (x + w, y + h).
        e.matrix[0] = el.w;
        e.matrix[5] = el.h;
        e.matrix[12] = el.x;
        e.matrix[13] = el.y;
        e.localBox = CanvasBox{Vector3f(0, 0, 0), Vector3f(1, 1, 0)};
        // Called once the matrix and the local box are both set, as the canvas box follows from
        // them.
        e.UpdateCanvasBox();
        // Cleared after UpdateCanvasBox, so the entry ends up non-flat whatever that call leaves
        // in the field.
        if (!el.flat)
            e.flat = false;
        entries.push_back(e);
    }

    // Can be called again on the same data after entries change; the new result replaces the old
    // one. The geometry is ended before returning, so tests may read the buffers at once.
    void Build(float groupAlpha = 1.0f)
    {
        CanvasBatchParams params;
        params.rectBucketSize = 100;
        BuildCanvasBatches(data, entries.data(), int32_t(entries.size()), vertexTotal, indexTotal, groupAlpha, params);
        EndCanvasGeometry(data);
    }

    // Per sub-batch, the texture of its sheet and its vertex count.
    std::vector<std::pair<int32_t, uint32_t>> SubBatches() const
    {
        std::vector<std::pair<int32_t, uint32_t>> out;
        ShaderPropertyName mainTex = kShaderPropertyNameUnset;
        ShaderPropertyNameInit(mainTex, "_MainTex");
        for (const CanvasSubBatch& sub : data.subBatches)
        {
            // A sheet without a main texture is reported as -1 rather than read at a bad index.
            const int32_t index = sub.sheet->Find(mainTex, kShaderPropTexture);
            out.push_back({index < 0 ? -1 : sub.sheet->GetTexture(index).textureID, sub.range.vertexCount});
        }
        return out;
    }

    // A missing property gives a vector of -99, which no test expects, so the comparison fails
    // instead of reading out of range.
    Vector4f SheetVector(size_t sub, const char* name) const
    {
        ShaderPropertyName id = kShaderPropertyNameUnset;
        ShaderPropertyNameInit(id, name);
        const int32_t index = data.subBatches[sub].sheet->Find(id, kShaderPropVector);
        return index < 0 ? Vector4f(-99, -99, -99, -99) : data.subBatches[sub].sheet->GetVector(index);
    }

    RecordingGfxDevice device;
    CanvasBatchData data;
    std::vector<CanvasRenderEntry> entries;
    uint32_t vertexTotal = 0;
    uint32_t indexTotal = 0;
};

TEST_F(CanvasBatchingTest, OverlappingElementsShareADrawOnlyWhenTheyCanMerge)
{
    Add({0, 0, 50, 50, 1, 7});
    Add({25, 25, 50, 50, 1, 7});
    Build();
    ASSERT_EQ(data.batches.size(), 1u);
    EXPECT_EQ(SubBatches(), (std::vector<std::pair<int32_t, uint32_t>>{{7, 8}}));

    // Both ids change together, as Add also sets them to the same value.
    entries[1].textureID = entries[1].deviceTextureID = 8;
    Build();
    // The upper one needs its own draw after the lower one.
    EXPECT_EQ(SubBatches(), (std::vector<std::pair<int32_t, uint32_t>>{{7, 4}, {8, 4}}));
}

TEST_F(CanvasBatchingTest, ElementsApartAreSortedIntoSharedDraws)
{
    // The first and third share a texture and nothing overlaps, so the third may be drawn ahead of
    // the second: 5 gets two quads, 8 vertices. One material keeps both sub-batches in one batch.
    Add({0, 0, 10, 10, 1, 5});
    Add({200, 0, 10, 10, 1, 6});
    Add({400, 0, 10, 10, 1, 5});
    Build();
    ASSERT_EQ(data.batches.size(), 1u);
    EXPECT_EQ(data.batches[0].subBatchCount, 2);
    EXPECT_EQ(SubBatches(), (std::vector<std::pair<int32_t, uint32_t>>{{5, 8}, {6, 4}}));
}

TEST_F(CanvasBatchingTest, ANonFlatElementOrMarkerIsABarrier)
{
    Add({0, 0, 10, 10, 1, 5});
    // The same layout as in the sorting test, but the middle element is not flat, so the two outer
    // ones may not be joined across it.
    Add({200, 0, 10, 10, 1, 6, false});
    Add({400, 0, 10, 10, 1, 5});
    Build();
    EXPECT_EQ(SubBatches(), (std::vector<std::pair<int32_t, uint32_t>>{{5, 4}, {6, 4}, {5, 4}}));

    entries.clear();
    vertexTotal = indexTotal = 0;
    Add({0, 0, 10, 10, 1, 5});
    Element marker{0, 0, 10, 10, 0, 0};
    marker.marker = true;
    Add(marker);
    Add({400, 0, 10, 10, 1, 5});
    Build();
    ASSERT_EQ(data.batches.size(), 3u);
    EXPECT_EQ(data.batches[0].kind, kCanvasBatchDraw);
    EXPECT_EQ(data.batches[1].kind, kCanvasBatchNestedMarker);
    // The marker takes a batch of its own to hold its place in the order, but has nothing to draw.
    EXPECT_EQ(data.batches[1].subBatchCount, 0);
    EXPECT_EQ(data.batches[2].kind, kCanvasBatchDraw);
}

TEST_F(CanvasBatchingTest, SubBatchesStayWithinSixteenBitIndicesAndOversizedElementsAreRefused)
{
    Element big{0, 0, 10, 10, 1, 5};
    big.vertices = 35000;
    Add(big);
    // Placed apart from the first, so overlap cannot cause the split. Together they would need
    // 70000 vertices, more than the 65536 a 16-bit index can reach, while one alone fits.
    big.x = 100;
    Add(big);
    Build();
    ASSERT_EQ(data.batches.size(), 1u);
    EXPECT_EQ(SubBatches(), (std::vector<std::pair<int32_t, uint32_t>>{{5, 35000}, {5, 35000}}));
    EXPECT_EQ(data.oversizedInstructions, 0);

    entries.clear();
    vertexTotal = indexTotal = 0;
    // This element is over the limit by itself, so no split can help. It is left out and counted,
    // and the small one is still drawn.
    big.vertices = 70000;
    Add(big);
    Add({0, 0, 10, 10, 1, 5});
    Build();
    EXPECT_EQ(SubBatches(), (std::vector<std::pair<int32_t, uint32_t>>{{5, 4}}));
    EXPECT_EQ(data.oversizedInstructions, 1);
}

TEST_F(CanvasBatchingTest, SheetsCarryTheTextureKindAndTheClipRectangle)
{
    Element alpha{0, 0, 10, 10, 1, 5};
    alpha.alphaOnly = true;
    Add(alpha);
    Element clipped{100, 0, 10, 10, 1, 5};
    clipped.clipping = true;
    clipped.clip = Rectf(1, 2, 30, 40);
    Add(clipped);
    Add({200, 0, 10, 10, 1, 5});
    Build();
    // All three share material and texture; only the alpha-only and clipping settings keep them
    // apart. The checks below rely on sub-batches coming in the order the elements were added.
    ASSERT_EQ(data.subBatches.size(), 3u);
    EXPECT_EQ(SheetVector(0, "_TextureSampleAdd"), Vector4f(1, 1, 1, 0));
    EXPECT_EQ(SheetVector(1, "_TextureSampleAdd"), Vector4f(0, 0, 0, 0));
    // The sheet holds the corners, not the size: 1 + 30 is 31 and 2 + 40 is 42. An unclipped
    // element gets an unbounded rectangle instead.
    EXPECT_EQ(SheetVector(1, "_ClipRect"), Vector4f(1, 2, 31, 42));
    EXPECT_EQ(SheetVector(2, "_ClipRect").x, -std::numeric_limits<float>::infinity());
}

TEST_F(CanvasBatchingTest, TheGeometryIsTransformedTintedAndReindexed)
{
    Add({0, 0, 10, 10, 1, 5});
    entries[0].color = Vector4f(1, 0.5f, 1, 0.5f);
    Add({100, 50, 20, 10, 1, 5});
    Build(0.5f);
    ASSERT_EQ(data.subBatches.size(), 1u);
    const std::vector<uint8_t>& vb = device.Contents(data.vertexBuffer);
    const std::vector<uint8_t>& ib = device.Contents(data.indexBuffer);
    // A vertex is 24 bytes: 12 of position, 4 of colour and 8 of uv0. Two quads make 8 vertices
    // and 12 two-byte indices.
    ASSERT_EQ(vb.size(), 8u * 24u);
    ASSERT_EQ(ib.size(), 12u * 2u);
    float p[3];
    std::memcpy(p, &vb[7 * 24], 12); // last vertex of the second quad: local (1, 1)
    EXPECT_EQ(p[0], 120.0f);
    EXPECT_EQ(p[1], 60.0f);
    uint8_t c[4];
    std::memcpy(c, &vb[0 * 24 + 12], 4);
    // Tint alpha 128/255 times colour alpha 0.5.
    EXPECT_EQ(c[0], 255);
    // Green 0.5 becomes 128 and is not reduced further: the group alpha of 0.5 acts on alpha
    // alone.
    EXPECT_EQ(c[1], 128);
    EXPECT_EQ(c[3], 64);
    uint16_t indices[12];
    std::memcpy(indices, ib.data(), 24);
    // The second quad's indices are moved past the first quad's four vertices, so its 0 becomes 4
    // and its 3 becomes 7.
    EXPECT_EQ(indices[6], 4);
    EXPECT_EQ(indices[11], 7);
}

TEST_F(CanvasBatchingTest, FloatVertexColoursAreTakenAsBytesBeforeTheTint)
{
    Add({0, 0, 10, 10, 1, 5});
    SharedMeshData* mesh = OrvixNew<SharedMeshData>(kMemVertexData, kMemVertexData);
    VertexChannelFormat formats[kShaderChannelCount];
    std::memcpy(formats, GetDefaultChannelFormats(), sizeof(formats));
    formats[kShaderChannelColor] = VertexChannelFormat{kVertexFormatFloat32, 4};
    mesh->vertexData.CreateChannels(4, (1u << kShaderChannelVertex) | (1u << kShaderChannelColor), 0, kVertexStreamsDefault, formats);
    StrideIterator col = mesh->vertexData.GetChannelIterator(kShaderChannelColor);
    // Values outside 0 to 1 show when the clamp happens. Alpha 1.5 must become 1 before the group
    // alpha halves it to 128; halving first would give 0.75, or 191.
    const float colour[4] = {1.5f, 0.3f, -0.2f, 1.5f};
    for (uint32_t v = 0; v < 4; ++v)
        std::memcpy(col.pointer + v * col.stride, colour, 16);
    // Taken from the old mesh before ReleaseGeometry gives up the entry's hold on it. The new mesh
    // has the same vertex and index counts, so the totals and the submesh still fit.
    mesh->indexBuffer = entries[0].geometry->indexBuffer;
    entries[0].ReleaseGeometry();
    entries[0].geometry = mesh;
    Build(0.5f);
    const std::vector<uint8_t>& vb = device.Contents(data.vertexBuffer);
    ASSERT_EQ(vb.size(), 4u * 24u);
    uint8_t c[4];
    std::memcpy(c, &vb[12], 4);
    EXPECT_EQ(c[0], 255);
    EXPECT_EQ(c[1], 77); // 0.3 as a byte
    EXPECT_EQ(c[2], 0);
    EXPECT_EQ(c[3], 128); // alpha clamped to 1, then the tint's 128/255
}

TEST_F(CanvasBatchingTest, AnOverlapFarIntoACrowdedCellStillOrdersTheDraw)
{
    // Twenty boxes apart in one cell, then one over the last of them and one apart, both of another texture.
    for (int i = 0; i < 20; ++i)
        Add({float(i) * 4.0f, 0, 3, 3, 1, 5});
    // The last box spans x 76 to 79, so this one, from 76.5 to 77.5, lies over it and no other.
    Add({76.5f, 0.5f, 1, 1, 1, 6});
    Add({90, 0, 3, 3, 1, 6});
    Build();
    EXPECT_EQ(SubBatches(), (std::vector<std::pair<int32_t, uint32_t>>{{5, 80}, {6, 8}}));
    // The covering box draws after the one apart, which shares the lower depth with the boxes below.
    float p[3];
    // Vertex 80 is the first after the twenty boxes' four vertices each, so it starts the second
    // draw.
    std::memcpy(p, &device.Contents(data.vertexBuffer)[80 * 24], 12);
    EXPECT_EQ(p[0], 90.0f);
}

TEST_F(CanvasBatchingTest, AWideElementUnderATinyBucketFractionStillOrdersWhatCoversIt)
{
    // Cells of two units: the wide element spans ten thousand of them, the small one lies far along it.
    Add({0, 0, 20000, 10, 1, 7});
    // The lower element has the higher texture id, so an order by id alone would show as 5 before
    // 7.
    Add({15000, 0, 10, 10, 1, 5});
    CanvasBatchParams params;
    // The bucket fraction times the extent of 20000 gives the two-unit cells. Build has a fixed
    // setup, so the builder is called directly here.
    params.normalizedBucketSize = 0.0001f;
    params.rectBucketSize = 1;
    BuildCanvasBatches(data, entries.data(), int32_t(entries.size()), vertexTotal, indexTotal, 1.0f, params);
    EndCanvasGeometry(data);
    EXPECT_EQ(SubBatches(), (std::vector<std::pair<int32_t, uint32_t>>{{7, 4}, {5, 4}}));
}

TEST_F(CanvasBatchingTest, TheJobChainBuildsWhatOneThreadBuilds)
{
    // Enough elements for several generation blocks and a fill in parts; neighbours overlap, textures
    // alternate and markers split the list.
    for (int i = 0; i < 3000; ++i)
    {
        // Boxes 12 wide stand 10 apart, so neighbours overlap by 2. Markers fall at 500, 1497 and
        // 2494 and cut the list into four stretches.
        Element el{float(i % 60) * 10.0f, float(i / 60) * 10.0f, 12, 12, 1 + (i % 7 == 0), 5 + i % 3};
        el.marker = i % 997 == 500;
        Add(el);
    }
    Build(0.75f);
    // The results are copied by value because the second build writes into the same batch data.
    const std::vector<uint8_t> vertices = device.Contents(data.vertexBuffer);
    const std::vector<uint8_t> indices = device.Contents(data.indexBuffer);
    const std::vector<std::pair<int32_t, uint32_t>> subBatches = SubBatches();
    std::vector<int32_t> batches;
    for (const CanvasBatch& b : data.batches)
        batches.insert(batches.end(), {b.kind, b.materialID, b.firstSubBatch, b.subBatchCount});
    std::vector<uint32_t> ranges;
    for (const CanvasSubBatch& sub : data.subBatches)
        ranges.insert(ranges.end(), {sub.range.firstIndexByte, sub.range.indexCount, sub.range.baseVertex, sub.range.vertexCount});
    const CanvasBox bounds = data.bounds;
    ASSERT_GT(data.batches.size(), 3u);

    CanvasBatchParams params;
    params.rectBucketSize = 100;
    // Entries, group alpha and bucket size match the first build, so a difference can only come
    // from how the work was run.
    BuildCanvasBatchesOnThisThread(data, entries.data(), int32_t(entries.size()), vertexTotal, indexTotal, 0.75f, params);
    EndCanvasGeometry(data);
    EXPECT_EQ(device.Contents(data.vertexBuffer), vertices);
    EXPECT_EQ(device.Contents(data.indexBuffer), indices);
    EXPECT_EQ(SubBatches(), subBatches);
    std::vector<int32_t> batchesAgain;
    for (const CanvasBatch& b : data.batches)
        batchesAgain.insert(batchesAgain.end(), {b.kind, b.materialID, b.firstSubBatch, b.subBatchCount});
    EXPECT_EQ(batchesAgain, batches);
    std::vector<uint32_t> rangesAgain;
    for (const CanvasSubBatch& sub : data.subBatches)
        rangesAgain.insert(rangesAgain.end(), {sub.range.firstIndexByte, sub.range.indexCount, sub.range.baseVertex, sub.range.vertexCount});
    EXPECT_EQ(rangesAgain, ranges);
    // The bounds must agree bit for bit, not just closely.
    EXPECT_EQ(std::memcmp(&data.bounds, &bounds, sizeof(bounds)), 0);
    // The builds gave back every mesh reference they took.
    for (const CanvasRenderEntry& e : entries)
    {
        if (e.geometry)
        {
            ASSERT_EQ(e.geometry->refCount.load(), 1);
        }
    }
}

TEST_F(CanvasBatchingTest, NothingToDrawLeavesNoBatches)
{
    Add({0, 0, 10, 10, 1, 5});
    // One element is invisible through its colour's alpha and the other has a dead material, so
    // each is dropped for a different reason.
    entries[0].color.w = 0.0f;
    Element gone{100, 0, 10, 10, -3, 5};
    Add(gone);
    Build();
    EXPECT_TRUE(data.batches.empty());
    EXPECT_TRUE(data.bounds.IsEmpty());
    Build(0.0f);
    EXPECT_TRUE(data.batches.empty());
}

TEST_F(CanvasBatchingTest, ReleasingTheBatchDataFreesItsStorage)
{
    Add({0, 0, 10, 10, 1, 5});
    Add({0, 0, 10, 10, 2, 5});
    Build();
    ASSERT_EQ(data.batches.size(), 2u);
    ReleaseCanvasBatchData(data);
    // Capacity is checked rather than size, since a cleared array could still hold its memory.
    // TearDown releases the same data again, so a second release has to work.
    EXPECT_EQ(data.batches.capacity(), 0u);
    EXPECT_EQ(data.subBatches.capacity(), 0u);
    EXPECT_EQ(data.vertexBuffer, nullptr);
    EXPECT_EQ(data.geometryJob, 0u);
    EXPECT_TRUE(data.bounds.IsEmpty());
}

TEST(CanvasMergeTest, ReasonsComeInOrder)
{
    CanvasRenderInstruction a;
    // Zeroing the whole instruction gives a known start, so each case differs from it only in the
    // fields it changes.
    std::memset(static_cast<void*>(&a), 0, sizeof(a));
    a.flat = true;
    a.materialID = 1;
    a.textureID = 2;
    // Where a case changes two things, the expected reason is the one tested first: flatness
    // before material, and material before texture. A different alpha texture alone does not
    // prevent a merge.
    struct Case
    {
        void (*change)(CanvasRenderInstruction&);
        uint32_t reason;
    } cases[] = {
        {[](CanvasRenderInstruction&) {}, 0},
        {[](CanvasRenderInstruction& b) { b.flat = false; b.materialID = 9; }, kCanvasMergeNotFlat},
        {[](CanvasRenderInstruction& b) { b.nestedMarker = true; }, kCanvasMergeMarker},
        {[](CanvasRenderInstruction& b) { b.materialID = 9; b.textureID = 9; }, kCanvasMergeMaterial},
        {[](CanvasRenderInstruction& b) { b.clipping = true; }, kCanvasMergeClipping},
        {[](CanvasRenderInstruction& b) { b.textureID = 9; }, kCanvasMergeTexture},
        {[](CanvasRenderInstruction& b) { b.alphaOnly = true; }, kCanvasMergeAlphaOnly},
        {[](CanvasRenderInstruction& b) { b.alphaTextureID = 9; }, 0},
    };
    for (const Case& c : cases)
    {
        CanvasRenderInstruction b = a;
        c.change(b);
        EXPECT_EQ(CanvasInstructionsMergeTest(a, b), c.reason);
    }
    CanvasRenderInstruction clipA = a, clipB = a;
    clipA.clipping = clipB.clipping = true;
    // The rectangles are compared once both sides clip, and a width difference of 0.001 is already
    // enough to keep them apart.
    clipB.clipRect = Rectf(0, 0, 0.001f, 0);
    EXPECT_EQ(CanvasInstructionsMergeTest(clipA, clipB), kCanvasMergeClipRect);
}

TEST(CanvasVertexLayout, StrideAndMaskFollowTheChannelBits)
{
    EXPECT_EQ(CanvasVertexStride(0), 24u);
    // The base of 24 plus 8 for the second uv set, 12 for the normal and 16 for the tangent makes
    // 60.
    EXPECT_EQ(CanvasVertexStride(kCanvasChannelTexCoord1 | kCanvasChannelNormal | kCanvasChannelTangent), 24u + 8 + 12 + 16);
    EXPECT_EQ(CanvasChannelMask(0), (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0));
    EXPECT_EQ(CanvasGammaToLinear(1.0f), 1.0f);
    // The tolerance tells the sRGB curve from a plain power of 2.2, which would give about 0.218.
    EXPECT_NEAR(CanvasGammaToLinear(0.5f), 0.214f, 0.001f);
}
} // namespace
