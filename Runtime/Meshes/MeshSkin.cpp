/*
 * Turns stored bone weights, blend shapes and triangle strips into the forms a deformer or index
 * builder consumes. Reduced bone weights are cached in the mesh's shared data and rebuilt when
 * their count no longer matches. Blend-shape evaluation picks one or two frames for a channel's
 * weight and lets ApplyShape add their scaled offsets to four vertices at a time. Strip conversion
 * counts first and writes second, so both steps must reject the same triangles.
 */
#include "Runtime/Meshes/MeshSkin.h"

#include <algorithm>

#include "Runtime/Meshes/Mesh.h"

namespace
{
// Weights and factors at or below this count as zero.
constexpr float kBlendWeightEpsilon = 0.0001f;

void ApplyShape(const BlendShapeData& data, uint32_t shapeIndex, float factor, bool normals, const uint32_t vertexIndices[4], float* positions,
    float* normalsOut)
{
    // Written as a negated comparison so that a NaN factor is turned away too.
    if (!(factor > kBlendWeightEpsilon) || shapeIndex >= data.shapes.size())
        return;
    factor = std::min(factor, 1.0f);
    const BlendShape& shape = data.shapes[shapeIndex];
    // Summed in 64 bits, so a large first vertex and count cannot wrap round and pass the test.
    if (static_cast<uint64_t>(shape.firstVertex) + shape.vertexCount > data.vertices.size())
        return;
    const BlendShapeVertex* first = data.vertices.data() + shape.firstVertex;
    const BlendShapeVertex* last = first + shape.vertexCount;
    for (int column = 0; column < 4; ++column)
    {
        // The binary search needs a shape's vertices sorted by rising index. A vertex the shape
        // does not list is simply not moved.
        const BlendShapeVertex* found = std::lower_bound(first, last, vertexIndices[column],
            [](const BlendShapeVertex& v, uint32_t index) { return v.index < index; });
        if (found == last || found->index != vertexIndices[column])
            continue;
        // Column 2, for example, has its x at 2, y at 6 and z at 10.
        positions[column] += found->vertex.x * factor;
        positions[4 + column] += found->vertex.y * factor;
        positions[8 + column] += found->vertex.z * factor;
        if (normals && shape.hasNormals && normalsOut)
        {
            normalsOut[column] += found->normal.x * factor;
            normalsOut[4 + column] += found->normal.y * factor;
            normalsOut[8 + column] += found->normal.z * factor;
        }
    }
}

// The output must have room for three times CountTrianglesInStrip indices.
template<class Index>
void WriteStripTriangles(const uint16_t* s, uint32_t n, Index* out)
{
    // Adding 2 to j, rather than taking 2 from n, keeps strips shorter than three from wrapping
    // below zero.
    for (uint32_t j = 0; j + 2 < n; ++j)
    {
        const uint16_t a = s[j], b = s[j + 1], c = s[j + 2];
        // A skipped triangle still advances j, so the flip follows the position in the strip. The
        // strip 0 1 2 3 gives 0 1 2, then 2 1 3.
        if (a == b || b == c || a == c)
            continue;
        *out++ = (j & 1) ? b : a;
        *out++ = (j & 1) ? a : b;
        *out++ = c;
    }
}
} // namespace

const void* MeshGetBoneWeights(Mesh& mesh, int32_t bonesPerVertex)
{
    SharedMeshData& data = mesh.GetSharedData();
    if (data.boneWeights.empty())
        return nullptr;
    switch (bonesPerVertex)
    {
    case 4: return data.boneWeights.data();
    case 2:
        // Size is the sole test of freshness: weights edited without changing their count need the
        // cache dropped by whoever edits them.
        if (data.twoBoneCache.size() != data.boneWeights.size())
        {
            data.twoBoneCache.resize_uninitialized(data.boneWeights.size());
            for (size_t v = 0; v < data.boneWeights.size(); ++v)
            {
                const BoneWeights4& w = data.boneWeights[v];
                // The third and fourth weights are left out and the rest scaled to sum to 1: 0.5
                // and 0.3 become 0.625 and 0.375.
                const float sum = w.weight[0] + w.weight[1];
                // Two weights of zero would give non-finite weights: the first bone takes it all.
                data.twoBoneCache[v] = sum > 0.0f ? BoneWeights2{{w.weight[0] / sum, w.weight[1] / sum}, {w.boneIndex[0], w.boneIndex[1]}}
                                                  : BoneWeights2{{1.0f, 0.0f}, {w.boneIndex[0], w.boneIndex[1]}};
            }
        }
        return data.twoBoneCache.data();
    case 1:
        if (data.oneBoneCache.size() != data.boneWeights.size())
        {
            data.oneBoneCache.resize_uninitialized(data.boneWeights.size());
            for (size_t v = 0; v < data.boneWeights.size(); ++v)
                data.oneBoneCache[v] = data.boneWeights[v].boneIndex[0];
        }
        return data.oneBoneCache.data();
    default: return nullptr;
    }
}

// Cleared together because channels, shapes and vertices refer to one another by index.
void MeshClearBlendShapes(Mesh& mesh)
{
    BlendShapeData& shapes = mesh.GetBlendShapeData();
    shapes.vertices.clear();
    shapes.shapes.clear();
    shapes.channels.clear();
    shapes.fullWeights.clear();
}

void BlendShapesEvaluate(const BlendShapeEvaluation& state, const uint32_t vertexIndices[4], float positions[12], float normals[12])
{
    const BlendShapeData& data = *state.shapes;
    const int32_t channels = std::min<int32_t>(state.channelCount, static_cast<int32_t>(data.channels.size()));
    for (int32_t c = 0; c < channels; ++c)
    {
        const float w = state.channelWeights[c];
        if (!(w > kBlendWeightEpsilon))
            continue;
        const BlendShapeChannel& channel = data.channels[static_cast<size_t>(c)];
        const int32_t f0 = channel.frameIndex, n = channel.frameCount;
        // Skips a channel without frames or whose frames reach outside the stored full weights.
        if (n < 1 || f0 < 0 || static_cast<size_t>(f0) + static_cast<size_t>(n) > data.fullWeights.size())
            continue;
        auto W = [&](int32_t k) { return data.fullWeights[static_cast<size_t>(f0 + k)]; };
        // Below the first full weight the first shape fades in from nothing. With full weights 50
        // and 100, a weight of 25 applies it at 0.5.
        if (n == 1 || w < W(0))
        {
            ApplyShape(data, static_cast<uint32_t>(f0), w / W(0), state.normals, vertexIndices, positions, normals);
            continue;
        }
        int32_t k = 0;
        // Expects rising full weights; stops at the last frame whose successor is not below w.
        while (k + 1 < n && W(k + 1) < w)
            ++k;
        if (k + 1 >= n)
        {
            // Past the last frame's full weight: the last frame, fully.
            ApplyShape(data, static_cast<uint32_t>(f0 + n - 1), 1.0f, state.normals, vertexIndices, positions, normals);
            continue;
        }
        // Blends two neighbouring frames: with full weights 50 and 100, a weight of 75 gives t =
        // 0.5, so both apply by half.
        const float t = (w - W(k)) / (W(k + 1) - W(k));
        ApplyShape(data, static_cast<uint32_t>(f0 + k), 1.0f - t, state.normals, vertexIndices, positions, normals);
        ApplyShape(data, static_cast<uint32_t>(f0 + k + 1), t, state.normals, vertexIndices, positions, normals);
    }
}

// Uses the same degenerate test as WriteStripTriangles, which makes the result exact for sizing
// its output.
int32_t CountTrianglesInStrip(const uint16_t* s, uint32_t n)
{
    int32_t count = 0;
    for (uint32_t j = 0; j + 2 < n; ++j)
        if (s[j] != s[j + 1] && s[j + 1] != s[j + 2] && s[j] != s[j + 2])
            ++count;
    return count;
}

void StripToTriangles(const uint16_t* strip, uint32_t count, uint16_t* triangles)
{
    WriteStripTriangles(strip, count, triangles);
}

void StripToTriangles32(const uint16_t* strip, uint32_t count, uint32_t* triangles)
{
    WriteStripTriangles(strip, count, triangles);
}

void StripAppendTriangles32(const uint16_t* strip, uint32_t count, dynamic_array<uint32_t>& triangles)
{
    const size_t start = triangles.size();
    triangles.resize_uninitialized(start + 3 * static_cast<size_t>(CountTrianglesInStrip(strip, count)));
    // The pointer is taken after the resize, which may move the storage.
    StripToTriangles32(strip, count, triangles.data() + start);
}
