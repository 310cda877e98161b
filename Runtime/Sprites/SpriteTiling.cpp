/*
 * Cuts a sprite rectangle at its borders and builds a mesh of textured quads that fills a
 * requested size. GenerateSlicedOrTiledMesh lays out the sections, counts their vertices and
 * indices, sizes the mesh buffers and passes a job record to FillSlicedOrTiledMesh, which runs as
 * a job or directly on the calling thread. Count and fill work out the tiles separately from the
 * same sections, mode and threshold, so a change to the tiling rule must reach both. A layout that
 * is empty or above the limits becomes one stretched quad.
 */
#include "Runtime/Sprites/SpriteTiling.h"

#include <cmath>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Sprites/Sprite.h"

namespace
{
struct AxisSpan
{
    float sourcePosition, sourceSize, destinationPosition, destinationSize;
    // 0 for the low border, 1 for the middle, 2 for the high border; it stays right when empty
    // spans drop out of the array.
    int32_t index;
};

// One axis of the grid: the borders shrink together when they do not fit; unused spans drop out.
uint32_t SliceAxis(float low, float high, float rectSize, float size, AxisSpan out[3])
{
    const float sum = low + high;
    const float magnitude = std::fabs(size);
    // With borders 2 and 2 and a size of 3, k is 0.75: the borders get 1.5 each and the middle 3 -
    // 4 = -1, which the loop drops.
    const float k = sum > magnitude ? magnitude / sum : 1.0f;
    const float spans[3][2] = {{low, k * low}, {rectSize - sum, magnitude - sum}, {high, k * high}};
    float source = 0.0f, destination = 0.0f;
    uint32_t used = 0;
    for (int32_t i = 0; i < 3; ++i)
    {
        const float s = spans[i][0], d = spans[i][1];
        // The positive source size required here is what lets the tiling code divide by
        // sourceSize.
        if (s > 0.0f && d > 0.0f)
            out[used++] = AxisSpan{source, s, destination, d, i};
        source += s > 0.0f ? s : 0.0f;
        // A middle without source length is not drawn, but its destination length still counts,
        // which keeps the high border at the far edge. A negative one must not pull that border
        // back.
        destination += d > 0.0f ? d : 0.0f;
    }
    return used;
}

// Tiles per axis of a tiled section.
void TileCounts(const SpriteSection& s, float threshold, bool adaptive, float& nx, float& ny)
{
    const float tx = s.destinationSize.x / s.sourceSize.x, ty = s.destinationSize.y / s.sourceSize.y;
    if (!adaptive)
    {
        nx = std::ceil(tx);
        ny = std::ceil(ty);
        return;
    }
    nx = std::floor(tx);
    ny = std::floor(ty);
    if (tx - nx > s.sourceSize.x * threshold)
        nx += 1.0f;
    if (ty - ny > s.sourceSize.y * threshold)
        ny += 1.0f;
    // A destination shorter than one tile can floor to 0, and the fill divides by these counts.
    nx = nx < 1.0f ? 1.0f : nx;
    ny = ny < 1.0f ? 1.0f : ny;
}

// Holds copies of all inputs except the mesh, so the job does not depend on the caller's
// arguments. The fill owns this record and the mesh reference and gives up both at its end.
struct alignas(16) SlicedJobData
{
    float ua, va, ub, vb;
    float threshold[4];
    Vector2f rectSize;
    SharedMeshData* mesh;
    int32_t drawMode;
    int32_t sectionCount;
    bool adaptive;
    SpriteSection sections[kMaxSpriteSections];
};

void WriteVertex(uint8_t* positions, uint32_t positionStride, uint8_t* uvs, uint32_t uvStride, uint32_t k, float x, float y, float u, float v)
{
    const float p[3] = {x, y, 0.0f};
    const float t[2] = {u, v};
    std::memcpy(positions + static_cast<size_t>(k) * positionStride, p, sizeof(p));
    std::memcpy(uvs + static_cast<size_t>(k) * uvStride, t, sizeof(t));
}

// k and at are the next free vertex and index across all sections. A sliced section keeps nx = ny
// = 1 and a tile as large as its destination, so it passes through the tile loops as a single
// quad.
void FillSlicedOrTiledMesh(void* userData)
{
    SlicedJobData& job = *static_cast<SlicedJobData*>(userData);
    SharedMeshData& mesh = *job.mesh;
    VertexData& vd = mesh.vertexData;
    const StrideIterator positions = vd.GetChannelIterator(kShaderChannelVertex);
    const StrideIterator uvs = vd.GetChannelIterator(kShaderChannelTexCoord0);
    uint16_t* indices = mesh.GetIndices();
    const float vertexCapacity = static_cast<float>(vd.GetVertexCount());
    const float indexCapacity = static_cast<float>(mesh.GetIndexCount());
    const float du = job.ub - job.ua, dv = job.vb - job.va;
    uint32_t k = 0, at = 0;
    if (positions.pointer && uvs.pointer && indices)
        for (int32_t i = 0; i < job.sectionCount; ++i)
        {
            const SpriteSection& s = job.sections[i];
            float nx = 1.0f, ny = 1.0f;
            Vector2f tile = s.destinationSize;
            if (job.drawMode == kSpriteDrawModeTiled)
            {
                if (job.adaptive)
                {
                    TileCounts(s, job.threshold[0], true, nx, ny);
                    tile = Vector2f(s.destinationSize.x / nx, s.destinationSize.y / ny);
                }
                else
                {
                    // The count stays fractional here. For nx = 2.5 the column loop runs with c =
                    // 0, 1 and 2, the three quads that TileCounts reserved by rounding up.
                    nx = s.destinationSize.x / s.sourceSize.x;
                    ny = s.destinationSize.y / s.sourceSize.y;
                    tile = s.sourceSize;
                }
            }
            const float needVertices = static_cast<float>(k) + 4.0f * nx * ny;
            const float needIndices = static_cast<float>(at) + 6.0f * nx * ny;
            if (needVertices > vertexCapacity || needIndices > indexCapacity)
            {
                ErrorString(FormatString("Only allocated %d,%d but needs %d, %d for Sprite tiling generation", static_cast<int>(vertexCapacity),
                    static_cast<int>(indexCapacity), static_cast<int>(needVertices), static_cast<int>(needIndices))
                                .c_str());
                // Ends the loop over all sections; quads already written stay, and the cleanup
                // below still runs.
                break;
            }
            // Maps the section linearly into the sprite's texture range: with ua = 0.5, du = 0.25
            // and a left border of 1 in a width of 4, the left column ends at uMax = 0.5625.
            const float uMin = job.ua + s.sourcePosition.x / job.rectSize.x * du;
            const float uMax = job.ua + (s.sourcePosition.x + s.sourceSize.x) / job.rectSize.x * du;
            const float vMin = job.va + s.sourcePosition.y / job.rectSize.y * dv;
            const float vMax = job.va + (s.sourcePosition.y + s.sourceSize.y) / job.rectSize.y * dv;
            for (float r = 0.0f; r < ny; r += 1.0f)
            {
                // A partial last row or column shows the same fraction of the cell, from its bottom-left.
                const float fy = ny - r > 1.0f ? 1.0f : (job.adaptive ? 1.0f : ny - r);
                const float vTop = vMax * fy + vMin * (1.0f - fy);
                for (float c = 0.0f; c < nx; c += 1.0f)
                {
                    const float fx = nx - c > 1.0f ? 1.0f : (job.adaptive ? 1.0f : nx - c);
                    // For nx = 2.5 the last column has fx = 0.5: u stops halfway between uMin and
                    // uMax, and x1 lies 2.5 tiles from the section's left edge.
                    const float uRight = uMax * fx + uMin * (1.0f - fx);
                    const float x0 = s.destinationPosition.x + c * tile.x, y0 = s.destinationPosition.y + r * tile.y;
                    const float x1 = s.destinationPosition.x + (c + fx) * tile.x, y1 = s.destinationPosition.y + (r + fy) * tile.y;
                    WriteVertex(positions.pointer, positions.stride, uvs.pointer, uvs.stride, k, x0, y0, uMin, vMin);
                    WriteVertex(positions.pointer, positions.stride, uvs.pointer, uvs.stride, k + 1, x1, y0, uRight, vMin);
                    WriteVertex(positions.pointer, positions.stride, uvs.pointer, uvs.stride, k + 2, x1, y1, uRight, vTop);
                    WriteVertex(positions.pointer, positions.stride, uvs.pointer, uvs.stride, k + 3, x0, y1, uMin, vTop);
                    // The caller caps the vertex count at 0xFFFE before it uses this fill, so k
                    // fits in 16 bits.
                    const uint16_t base = static_cast<uint16_t>(k);
                    const uint16_t quad[6] = {base, static_cast<uint16_t>(base + 2), static_cast<uint16_t>(base + 1), base,
                        static_cast<uint16_t>(base + 3), static_cast<uint16_t>(base + 2)};
                    std::memcpy(indices + at, quad, sizeof(quad));
                    k += 4;
                    at += 6;
                }
            }
        }
    // Reached also when a buffer was missing or the loop broke off. The mesh is released first
    // because its pointer is read from the record.
    MeshSharedDataRelease(job.mesh);
    OrvixDelete(&job, kMemTempJobAlloc);
}

// Replaces any earlier submeshes with one triangle list over the whole buffers; the bounds are set
// to zero, not computed.
void SetSingleSubMesh(SharedMeshData& mesh, uint32_t indexCount, uint32_t vertexCount)
{
    SubMesh sub;
    sub.firstByte = 0;
    sub.indexCount = indexCount;
    sub.topology = kMeshTopologyTriangles;
    sub.firstVertex = 0;
    sub.vertexCount = vertexCount;
    sub.localAABB = ZeroAABB;
    mesh.subMeshes.clear();
    mesh.subMeshes.push_back(sub);
}
} // namespace

void SharedMeshDataResizePositionUV(SharedMeshData& mesh, uint32_t vertexCount)
{
    const uint32_t keep = (1u << kShaderChannelVertex) | (1u << kShaderChannelTexCoord0);
    mesh.vertexData.CreateChannels(vertexCount, keep, kShaderChannelsAll & ~keep, kVertexStreamsDefault, GetDefaultChannelFormats());
}

// Slices each axis on its own and combines the spans row by row from the bottom. The sections are
// packed without gaps, and there are none when an axis has no span, as with a size of zero.
uint32_t SliceSpriteRect(const Vector4f& borders, const Vector2f& origin, const Vector2f& size, const Vector2f& rectSize,
    SpriteSection sections[kMaxSpriteSections])
{
    AxisSpan columns[3], rows[3];
    const uint32_t columnCount = SliceAxis(borders.x, borders.z, rectSize.x, size.x, columns);
    const uint32_t rowCount = SliceAxis(borders.y, borders.w, rectSize.y, size.y, rows);
    // A negative size grows the grid from origin + size towards origin, unmirrored.
    const Vector2f shift(size.x < 0.0f ? size.x : 0.0f, size.y < 0.0f ? size.y : 0.0f);
    uint32_t count = 0;
    for (uint32_t r = 0; r < rowCount; ++r)
        for (uint32_t c = 0; c < columnCount; ++c)
        {
            SpriteSection& s = sections[count++];
            // With a left border only, the columns are 0 and 1 and the single row is 1, which
            // gives cells 3 and 4.
            s.cell = columns[c].index + 3 * rows[r].index;
            s.sourcePosition = Vector2f(columns[c].sourcePosition, rows[r].sourcePosition);
            s.sourceSize = Vector2f(columns[c].sourceSize, rows[r].sourceSize);
            s.destinationSize = Vector2f(columns[c].destinationSize, rows[r].destinationSize);
            // With size.x = -4 and a pivot of 0.5 the origin is 2 and the shift -4, so the columns
            // run from -2 to 2, just as for a size of 4.
            s.destinationPosition = Vector2f(origin.x + columns[c].destinationPosition + shift.x, origin.y + rows[r].destinationPosition + shift.y);
        }
    return count;
}

// The sums are floats so that an extreme tile count grows large and does not wrap to a small one
// that would pass the limits. Floats hold whole numbers exactly up to 16777216, far above both
// limits.
void CountSlicedOrTiledGeometry(float threshold, int32_t drawMode, bool adaptive, const SpriteSection* sections, uint32_t count,
    uint32_t& vertexCount, uint32_t& indexCount)
{
    float vertices = 0.0f, indices = 0.0f;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (drawMode != kSpriteDrawModeTiled)
        {
            vertices += 4.0f;
            indices += 6.0f;
            continue;
        }
        float nx = 1.0f, ny = 1.0f;
        TileCounts(sections[i], threshold, adaptive, nx, ny);
        const float tiles = nx * ny;
        vertices = std::trunc(vertices + 4.0f * tiles);
        indices = std::trunc(indices + 6.0f * tiles);
    }
    // Huge layouts overflow the limits, not the conversion.
    vertexCount = vertices >= 4294967040.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(vertices);
    // From the largest float below 2^32 on, the count becomes 0xFFFFFFFF, which exceeds both
    // limits and so leads to the single quad.
    indexCount = indices >= 4294967040.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(indices);
}

bool GenerateSlicedOrTiledMesh(JobCompletionFence& fence, SharedMeshData* mesh, const Vector2f& size, int32_t drawMode, bool adaptive,
    const Sprite& sprite, float threshold)
{
    const float p = sprite.GetPixelsToUnits();
    const Rectf& rect = sprite.GetRect();
    const Vector2f& pivot = sprite.GetPivot();
    const Vector4f& b = sprite.GetBorder();
    const Vector4f borders(b.x / p, b.y / p, b.z / p, b.w / p);
    const Vector2f rectSize(rect.width / p, rect.height / p);
    // This comes to minus pivot times size: a pivot of 0.5 and a size of 4 put the left edge at
    // -2, with the pivot at zero.
    const Vector2f origin(-(rect.width * pivot.x * size.x) / rect.width, -(rect.height * pivot.y * size.y) / rect.height);

    // Allocated before the counts are known because the sections are built inside it, so the
    // fallback path has to delete it too.
    SlicedJobData* job = OrvixNew<SlicedJobData>(kMemTempJobAlloc);
    job->sectionCount = static_cast<int32_t>(SliceSpriteRect(borders, origin, size, rectSize, job->sections));
    uint32_t vertexCount = 0, indexCount = 0;
    CountSlicedOrTiledGeometry(threshold, drawMode, adaptive, job->sections, static_cast<uint32_t>(job->sectionCount), vertexCount, indexCount);

    // The full rectangle's texture coordinates, from the sprite's own render data.
    float corners[2][3] = {{-pivot.x * rect.width / p, -pivot.y * rect.height / p, 0.0f},
        {(rect.width - pivot.x * rect.width) / p, (rect.height - pivot.y * rect.height) / p, 0.0f}};
    // Without a texture these stay zero and the mesh is still built.
    float uv[2][2] = {{0.0f, 0.0f}, {0.0f, 0.0f}};
    if (const Texture2D* texture = sprite.GetRenderData().texture.Get())
        ComputeSpriteUVs(&corners[0][0], sizeof(corners[0]), &uv[0][0], sizeof(uv[0]), 2, *texture, pivot, rect, sprite.GetRenderData());
    const float ua = uv[0][0], va = uv[0][1], ub = uv[1][0], vb = uv[1][1];

    if (vertexCount >= 1 && vertexCount <= kMaxSlicedVertices && indexCount >= 1 && indexCount <= kMaxSlicedIndices)
    {
        job->ua = ua;
        job->va = va;
        job->ub = ub;
        job->vb = vb;
        for (float& t : job->threshold)
            t = threshold;
        job->rectSize = rectSize;
        job->mesh = mesh;
        job->drawMode = drawMode;
        job->adaptive = adaptive;
        // The buffers get their final size before the fill is scheduled, since the fill only
        // writes into what is there. Index storage is sized in bytes, two per index.
        SharedMeshDataResizePositionUV(*mesh, vertexCount);
        mesh->indexBuffer.resize(static_cast<size_t>(indexCount) * 2, 0);
        SetSingleSubMesh(*mesh, indexCount, vertexCount);
        // The fence may still stand for earlier work, which has to finish before ScheduleJob
        // reuses it.
        SyncFence(fence);
        // Without a job system (tools, tests) the mesh is written here.
        if (!IsJobQueueCreated() || !ScheduleJob(fence, &FillSlicedOrTiledMesh, job))
            FillSlicedOrTiledMesh(job);
        // Also returned when the fill ran on this thread. Either way the record and the mesh
        // reference now belong to the fill, so nothing here may use them.
        return true;
    }
    if (vertexCount != 0 && indexCount != 0)
        ErrorString(FormatString("Cannot generate 9 slice most likely because the size is too big. Requires %d vertices and %d indices",
            static_cast<int>(vertexCount), static_cast<int>(indexCount))
                        .c_str());
    SharedMeshDataResizePositionUV(*mesh, 4);
    // The corners run bottom-left, top-left, top-right, bottom-right, unlike those of the tiles,
    // which is why the index pattern below differs as well.
    const float quad[4][4] = {{origin.x, origin.y, ua, va}, {origin.x, origin.y + size.y, ua, vb}, {origin.x + size.x, origin.y + size.y, ub, vb},
        {origin.x + size.x, origin.y, ub, va}};
    const StrideIterator positions = mesh->vertexData.GetChannelIterator(kShaderChannelVertex);
    const StrideIterator uvs = mesh->vertexData.GetChannelIterator(kShaderChannelTexCoord0);
    if (positions.pointer && uvs.pointer)
        for (uint32_t i = 0; i < 4; ++i)
            WriteVertex(positions.pointer, positions.stride, uvs.pointer, uvs.stride, i, quad[i][0], quad[i][1], quad[i][2], quad[i][3]);
    const uint16_t indices[6] = {0, 1, 3, 1, 2, 3};
    mesh->indexBuffer.resize_uninitialized(sizeof(indices));
    std::memcpy(mesh->indexBuffer.data(), indices, sizeof(indices));
    SetSingleSubMesh(*mesh, 6, 4);
    // No fill has taken over the reference or the record on this path, so both are given up here,
    // after the last write to the mesh.
    MeshSharedDataRelease(mesh);
    OrvixDelete(job, kMemTempJobAlloc);
    return false;
}
