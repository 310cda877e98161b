#pragma once
// What a canvas draws, built from its renderer entries: batches of draw ranges with one property sheet
// each, over one vertex and one index buffer. The build runs as jobs (instructions generated in blocks,
// whose combine does the depth by overlap, the sort and the batching; then the fill of the mapped buffers);
// the main thread only schedules it and waits on the fence in the batch data before it touches the
// entries or the batches again.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Foundation/Threads/JobQueue.h"
#include "Runtime/Meshes/Mesh.h"

class GfxBuffer;
struct SharedGfxBuffer;
class ShaderPropertySheet;
class VertexDeclaration;

// min > max on an axis means empty.
struct CanvasBox
{
    Vector3f min;
    Vector3f max;

    static CanvasBox Empty();
    bool IsEmpty() const { return min.x > max.x || min.y > max.y || min.z > max.z; }
    void Encapsulate(const CanvasBox& other);
};
// The box's eight corners through the matrix.
CanvasBox TransformCanvasBox(const Matrix4x4f& matrix, const CanvasBox& box);

enum : int32_t
{
    kCanvasMaxSubMeshSlots = 8,
    kCanvasMaxBatchVertices = 65535,
};

// Extra vertex channels of a canvas (its additional-shader-channels bits).
enum : uint32_t
{
    kCanvasChannelTexCoord1 = 1,
    kCanvasChannelTexCoord2 = 2,
    kCanvasChannelTexCoord3 = 4,
    kCanvasChannelNormal = 8,
    kCanvasChannelTangent = 16,
};

// One main entry, pop entry or nested-canvas marker of a canvas's renderer list.
struct CanvasRenderEntry
{
    int32_t materialIDs[kCanvasMaxSubMeshSlots] = {};
    SubMesh subMeshes[kCanvasMaxSubMeshSlots];
    int32_t usedSlotCount = 0;
    int32_t textureID = 0;
    int32_t alphaTextureID = 0;
    // The device's names of the two textures, which the sheets bind.
    int32_t deviceTextureID = 0;
    int32_t deviceAlphaTextureID = 0;
    Vector4f texelSize = Vector4f(0, 0, 0, 0);
    SharedMeshData* geometry = nullptr; // one reference held
    int32_t entryIndex = 0;
    Matrix4x4f matrix = Matrix4x4f::identity;
    CanvasBox localBox = CanvasBox::Empty();
    CanvasBox canvasBox = CanvasBox::Empty();
    // (min x, min y, -max x, -max y) and (max x, max y, -min x, -min y) of the canvas box.
    Vector4f overlapMin = Vector4f(0, 0, 0, 0);
    Vector4f overlapMax = Vector4f(0, 0, 0, 0);
    Vector4f color = Vector4f(1, 1, 1, 1);
    float groupAlpha = 1.0f;
    Rectf clipRect = Rectf(0, 0, 0, 0);
    bool alphaOnly = false;
    bool clipping = false;
    bool nestedMarker = false;
    bool flat = true;
    bool cull = false;

    // Canvas box, overlap vectors and flat flag from the matrix and the local box.
    void UpdateCanvasBox();
    void ReleaseGeometry();
};

struct CanvasBatch
{
    int32_t kind; // 0 draw, 1 nested-canvas marker
    int32_t materialID;
    int32_t firstSubBatch;
    int32_t subBatchCount;
};

enum : int32_t
{
    kCanvasBatchDraw = 0,
    kCanvasBatchNestedMarker = 1,
};

struct CanvasSubBatch
{
    ShaderPropertySheet* sheet; // one reference held
    DrawBuffersRange range;
};

struct CanvasBatchData
{
    dynamic_array<CanvasBatch> batches{kMemRenderer};
    dynamic_array<CanvasSubBatch> subBatches{kMemRenderer};
    CanvasBox bounds = CanvasBox::Empty();
    // The canvas's reference on each of its buffers: the batch renderers and their queued render nodes take
    // their own, so a rebuild or release leaves what they draw alive until the last of them lets go.
    SharedGfxBuffer* vertexHolder = nullptr;
    SharedGfxBuffer* indexHolder = nullptr;
    // The holders' buffers, which the build writes.
    GfxBuffer* vertexBuffer = nullptr;
    GfxBuffer* indexBuffer = nullptr;
    VertexDeclaration* declaration = nullptr;
    uint32_t channelMask = 0;
    uint32_t stride = 0;
    JobCompletionFence fence = {};
    uint32_t geometryJob = 0;
    // Instructions over 65535 vertices were refused in the last build (16-bit indices cannot draw them):
    // how many, and the entries they came from.
    int32_t oversizedInstructions = 0;
    dynamic_array<int32_t> oversizedEntries{kMemRenderer};
};

struct CanvasBatchParams
{
    bool notWorld = true;
    float normalizedBucketSize = 0.1f;
    int32_t rectBucketSize = 120;
    uint32_t channelBits = 0;
};

// Why an earlier and a later instruction cannot share a draw: the first reason that applies, 0 when
// they can.
enum : uint32_t
{
    kCanvasMergeNotFlat = 1,
    kCanvasMergeMarker = 2,
    kCanvasMergeMaterial = 4,
    kCanvasMergeClipping = 8,
    kCanvasMergeTexture = 16,
    kCanvasMergeAlphaOnly = 32,
    kCanvasMergeClipRect = 64,
};

struct CanvasRenderInstruction
{
    int32_t materialID;
    int32_t textureID;
    int32_t alphaTextureID;
    int32_t deviceTextureID;
    int32_t deviceAlphaTextureID;
    Vector4f texelSize;
    SharedMeshData* geometry; // one reference held
    SubMesh subMesh;
    int32_t vertexCount;
    int32_t index;
    Matrix4x4f matrix;
    Vector4f overlapMin;
    Vector4f overlapMax;
    CanvasBox box;
    Vector4f color;
    float groupAlpha;
    Rectf clipRect;
    bool alphaOnly;
    bool clipping;
    bool nestedMarker;
    bool flat;
    bool emitted;
};

uint32_t CanvasInstructionsMergeTest(const CanvasRenderInstruction& earlier, const CanvasRenderInstruction& later);

// Bytes per vertex of the canvas buffers for the channel bits, and the device channel mask.
uint32_t CanvasVertexStride(uint32_t channelBits);
uint32_t CanvasChannelMask(uint32_t channelBits);

// Whether a material instance ID stands for a live object; the build skips sub-meshes whose material is
// gone. Defaults to the object registry.
typedef bool (*CanvasMaterialAliveQuery)(int32_t instanceID);
// Test seam: lets the batching tests use material IDs without material objects.
void SetCanvasMaterialAliveQueryForTests(CanvasMaterialAliveQuery query);

// Schedules the build; entries must stay untouched until the fence in `data` has been waited on.
void BuildCanvasBatches(CanvasBatchData& data, const CanvasRenderEntry* entries, int32_t entryCount, uint32_t vertexTotal,
    uint32_t indexTotal, float groupAlpha, const CanvasBatchParams& params);
// The same steps on the calling thread, for comparison in the benchmark.
void BuildCanvasBatchesOnThisThread(CanvasBatchData& data, const CanvasRenderEntry* entries, int32_t entryCount, uint32_t vertexTotal,
    uint32_t indexTotal, float groupAlpha, const CanvasBatchParams& params);
// Waits for the jobs and ends the geometry job (the device unmaps the buffers); drawing calls it first.
void EndCanvasGeometry(CanvasBatchData& data);
void ReleaseCanvasBatchData(CanvasBatchData& data);

// The sRGB to linear conversion the batch tints and vertex colours go through in the linear colour space.
float CanvasGammaToLinear(float value);
