#include "Modules/UI/CanvasBatching.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <map>
#include <utility>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/LabelledAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Meshes/MeshRenderData.h"
#include "Runtime/Objects/Core/BaseObject.h"

namespace
{
// A build's instructions, records and grid live in temporary job memory, freed by the job that ends the build.
template<class T>
using JobVector = std::vector<T, LabelledAllocator<T, kMemTempJobAlloc>>;

const float kInf = std::numeric_limits<float>::infinity();
const int32_t kMinEntriesPerBlock = 1024;
const int32_t kMaxBlocks = 16;
const size_t kMinVerticesPerFillPart = 4096;
const size_t kMaxFillParts = 8;
const size_t kFillPrefetch = 8;
// Cells per axis one box may span: the cell size grows to keep every finite box within it; a box of
// infinite extent is only registered in the first ones, so that it cannot fill the grid.
const int32_t kMaxCellsPerAxis = 1024;

bool RegistryMaterialAlive(int32_t instanceID) { return instanceID != 0 && FindRegisteredObject(instanceID) != nullptr; }
std::atomic<CanvasMaterialAliveQuery> s_MaterialAlive{&RegistryMaterialAlive};

struct CanvasSheetNames
{
    ShaderPropertyName mainTex = kShaderPropertyNameUnset;
    ShaderPropertyName texelSize = kShaderPropertyNameUnset;
    ShaderPropertyName alphaTex = kShaderPropertyNameUnset;
    ShaderPropertyName sampleAdd = kShaderPropertyNameUnset;
    ShaderPropertyName useClipRect = kShaderPropertyNameUnset;
    ShaderPropertyName clipRect = kShaderPropertyNameUnset;

    void Register()
    {
        ShaderPropertyNameInit(mainTex, "_MainTex");
        ShaderPropertyNameInit(texelSize, "_MainTex_TexelSize");
        ShaderPropertyNameInit(alphaTex, "_AlphaTex");
        ShaderPropertyNameInit(sampleAdd, "_TextureSampleAdd");
        ShaderPropertyNameInit(useClipRect, "_UseClipRect");
        ShaderPropertyNameInit(clipRect, "_ClipRect");
    }
};
// Registered once at start-up, before any build's jobs read them; forgotten with the registry at shutdown,
// so that a runtime started again registers them in its own registry.
CanvasSheetNames s_SheetNames;
void RegisterCanvasSheetNames(void*) { s_SheetNames.Register(); }
void ForgetCanvasSheetNames(void*) { s_SheetNames = CanvasSheetNames(); }
RuntimeInitializeAndCleanupRegistrar s_SheetNamesRegistrar(&RegisterCanvasSheetNames, &ForgetCanvasSheetNames, 1);
const CanvasSheetNames& SheetNames() { return s_SheetNames; }

struct DrawRecord
{
    SharedMeshData* geometry;
    uint32_t sourceFirstVertex;
    uint32_t vertexCount;
    uint32_t sourceFirstIndexByte;
    uint32_t indexCount;
    Matrix4x4f matrix;
    uint32_t subBatchFirstVertex;
    Vector4f tint;
};

// One instruction in draw order as batching placed it; the fill reads the rest from the instruction, in
// parts on the job threads rather than in the serial batching step.
struct RecordRef
{
    CanvasRenderInstruction* instruction;
    int32_t index;
    uint32_t subBatchFirstVertex;
    // Where its vertices and indices go in the buffers, so parts of the fill run apart.
    uint32_t outFirstVertex;
    uint32_t outFirstIndex;
    uint32_t vertexCount;
    uint32_t indexCount;
};

struct SortRecord
{
    int32_t index;
    int32_t depth;
    int32_t material;
    int32_t texture;
};

// What the depth step reads of an instruction, written beside it by generation: one cache line where the
// instruction takes five.
struct DepthKey
{
    float minX, minY, maxX, maxY; // of the box
    Vector4f overlapMin;
    Vector4f overlapMax;
    int32_t material;
    int32_t texture;
    bool barrier; // not flat, or a nested-canvas marker
    // The rest is what batching compares.
    bool marker;
    bool clipping;
    bool alphaOnly;
    Rectf clipRect;
    uint32_t vertexCount;
    uint32_t indexCount;
};

struct GenerationBlock
{
    int32_t first = 0;
    int32_t count = 0;
    JobVector<CanvasRenderInstruction> instructions;
    JobVector<DepthKey> keys;
    JobVector<int32_t> oversized;
    // The mesh references taken, one per run of instructions sharing a mesh: released from here, the
    // instructions are not walked again.
    JobVector<std::pair<SharedMeshData*, int32_t>> meshRuns;
    CanvasBox box = CanvasBox::Empty();
};

// Everything one build's jobs share; the geometry job (or the main thread when there is none) frees it.
struct CanvasBuildContext
{
    GeometryJobOutput output = {}; // first: the device hands the job this address
    CanvasBatchData* data = nullptr;
    const CanvasRenderEntry* entries = nullptr;
    int32_t entryCount = 0;
    float groupAlpha = 1.0f;
    CanvasBatchParams params;
    bool linear = false;
    uint32_t stride = 24;

    int32_t blockCount = 0;
    GenerationBlock blocks[kMaxBlocks];
    // The blocks' instructions stay where generation wrote them; this indexes them in entry order.
    JobVector<CanvasRenderInstruction*> instructions;
    CanvasBox box = CanvasBox::Empty();
    JobVector<int32_t> oversized;

    JobVector<SortRecord> order;
    JobVector<const DepthKey*> keys; // beside `instructions`
    JobVector<RecordRef> records;
    Vector4f tint = Vector4f(1, 1, 1, 1);
    JobCompletionFence batchingFence = {};
    // The fill runs in parts on the job threads when the build does.
    bool splitFill = false;
    uint32_t fillParts = 1;
    size_t fillRecordCount = 0;
};

float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

int32_t CellCoordinate(float value)
{
    const float limit = 1073741824.0f;
    if (!(value > -limit))
        return -1073741824;
    if (!(value < limit))
        return 1073741824;
    return static_cast<int32_t>(value);
}

void BuildInstruction(const CanvasRenderEntry& entry, int32_t slot, bool notWorld, GenerationBlock& out)
{
    if (entry.nestedMarker)
    {
        CanvasRenderInstruction& in = out.instructions.emplace_back();
        in.matrix = entry.matrix;
        in.overlapMin = entry.overlapMin;
        in.overlapMax = entry.overlapMax;
        in.box = entry.canvasBox;
        in.flat = entry.flat;
        in.index = entry.entryIndex;
        in.nestedMarker = true;
        in.emitted = true;
        return;
    }
    if (entry.cull || entry.geometry == nullptr || slot >= entry.usedSlotCount)
        return;
    if (notWorld && (!(entry.canvasBox.min.x < entry.canvasBox.max.x) || !(entry.canvasBox.min.y < entry.canvasBox.max.y)))
        return;
    if (!(entry.groupAlpha > 0.0f) || !(entry.color.w > 0.0f))
        return;
    const SubMesh& sub = entry.subMeshes[slot];
    if (sub.indexCount == 0 || sub.vertexCount == 0)
        return;
    // Reading the source through this range must stay inside the mesh.
    const SharedMeshData& mesh = *entry.geometry;
    if (uint64_t(sub.firstVertex) + sub.vertexCount > mesh.vertexData.GetVertexCount()
        || uint64_t(sub.firstByte) / 2 + sub.indexCount > mesh.GetIndexCount())
        return;
    if (!s_MaterialAlive.load(std::memory_order_relaxed)(entry.materialIDs[slot]))
        return;
    if (sub.vertexCount > uint32_t(kCanvasMaxBatchVertices))
    {
        out.oversized.push_back(entry.entryIndex);
        return;
    }
    // Built in place: the record is large and a copy through the stack doubled its cost.
    CanvasRenderInstruction& in = out.instructions.emplace_back();
    in.matrix = entry.matrix;
    in.overlapMin = entry.overlapMin;
    in.overlapMax = entry.overlapMax;
    in.box = entry.canvasBox;
    in.flat = entry.flat;
    in.index = entry.entryIndex;
    in.materialID = entry.materialIDs[slot];
    in.textureID = entry.textureID;
    in.alphaTextureID = entry.alphaTextureID;
    in.deviceTextureID = entry.deviceTextureID;
    in.deviceAlphaTextureID = entry.deviceAlphaTextureID;
    in.texelSize = entry.texelSize;
    in.alphaOnly = entry.alphaOnly;
    in.clipping = entry.clipping;
    in.clipRect = entry.clipRect;
    in.color = entry.color;
    in.groupAlpha = entry.groupAlpha;
    in.subMesh = sub;
    in.vertexCount = static_cast<int32_t>(sub.vertexCount);
    // The reference is taken by the caller, one atomic add per run of instructions sharing a mesh.
    in.geometry = entry.geometry;
    in.emitted = true;
}

void GenerateBlock(void* userData, uint32_t blockIndex)
{
    CanvasBuildContext& c = *static_cast<CanvasBuildContext*>(userData);
    GenerationBlock& block = c.blocks[blockIndex];
    // Room for every slot of every entry: a block never grows while it generates.
    block.instructions.reserve(size_t(block.count) * kCanvasMaxSubMeshSlots);
    block.keys.reserve(size_t(block.count) * kCanvasMaxSubMeshSlots);
    CanvasBox box = CanvasBox::Empty();
    // Entries usually share meshes: counting references per run keeps the blocks off one contended line.
    SharedMeshData* runMesh = nullptr;
    int32_t runRefs = 0;
    for (int32_t e = block.first; e < block.first + block.count; ++e)
    {
        const CanvasRenderEntry& entry = c.entries[e];
        const int32_t slots = entry.nestedMarker ? 1 : std::min<int32_t>(entry.usedSlotCount, kCanvasMaxSubMeshSlots);
        for (int32_t k = 0; k < slots; ++k)
        {
            const size_t before = block.instructions.size();
            BuildInstruction(entry, k, c.params.notWorld, block);
            if (block.instructions.size() == before)
                continue;
            const CanvasRenderInstruction& in = block.instructions.back();
            if (!in.nestedMarker)
                box.Encapsulate(in.box);
            block.keys.push_back(DepthKey{in.box.min.x, in.box.min.y, in.box.max.x, in.box.max.y, in.overlapMin, in.overlapMax,
                in.materialID, in.textureID, !in.flat || in.nestedMarker, in.nestedMarker, in.clipping, in.alphaOnly, in.clipRect,
                uint32_t(in.vertexCount), in.subMesh.indexCount});
            SharedMeshData* mesh = in.geometry;
            if (mesh == nullptr)
                continue;
            if (mesh != runMesh)
            {
                if (runMesh)
                {
                    runMesh->refCount.fetch_add(runRefs);
                    block.meshRuns.emplace_back(runMesh, runRefs);
                }
                runMesh = mesh;
                runRefs = 0;
            }
            ++runRefs;
        }
    }
    if (runMesh)
    {
        runMesh->refCount.fetch_add(runRefs);
        block.meshRuns.emplace_back(runMesh, runRefs);
    }
    block.box = box;
}

void CombineBlocks(void* userData)
{
    CanvasBuildContext& c = *static_cast<CanvasBuildContext*>(userData);
    size_t total = 0;
    for (int32_t b = 0; b < c.blockCount; ++b)
        total += c.blocks[b].instructions.size();
    // Indexed rather than concatenated: copying the wide records cost more than every later pass
    // reading them through one more pointer.
    c.instructions.resize(total);
    c.keys.resize(total);
    CanvasRenderInstruction** out = c.instructions.data();
    const DepthKey** keys = c.keys.data();
    CanvasBox box = c.box;
    for (int32_t b = 0; b < c.blockCount; ++b)
    {
        GenerationBlock& block = c.blocks[b];
        for (CanvasRenderInstruction& in : block.instructions)
            *out++ = &in;
        for (const DepthKey& key : block.keys)
            *keys++ = &key;
        c.oversized.insert(c.oversized.end(), block.oversized.begin(), block.oversized.end());
        box.Encapsulate(block.box);
    }
    c.box = box;
}

// The boxes placed in one cell, as overlap vectors split by component: a box overlaps another strictly
// when every component of its (min x, min y, -max x, -max y) is below the other's (max x, max y, -min x,
// -min y). Split arrays let the overlap scan run as one vector pass over the cell.
const size_t kCellGroup = 16;

struct Cell
{
    JobVector<float> minX, minY, negMaxX, negMaxY;
    JobVector<int32_t> index;
    JobVector<int32_t> depth; // relative to the base depth of the grid
    // Per group of kCellGroup boxes, the least of each component: a box whose vector is not above all
    // four overlaps none of the group, which lets a scan step over most of a crowded cell. A NaN
    // component, which never compares below, is left out of the least.
    JobVector<Vector4f> groupLeast;

    void Clear()
    {
        minX.clear();
        minY.clear();
        negMaxX.clear();
        negMaxY.clear();
        index.clear();
        depth.clear();
        groupLeast.clear();
    }
    void Add(const Vector4f& v, int32_t instruction, int32_t itemDepth)
    {
        if (index.size() % kCellGroup == 0)
            groupLeast.emplace_back(kInf, kInf, kInf, kInf);
        Vector4f& least = groupLeast.back();
        for (int k = 0; k < 4; ++k)
            least[k] = v[k] < least[k] ? v[k] : least[k];
        minX.push_back(v.x);
        minY.push_back(v.y);
        negMaxX.push_back(v.z);
        negMaxY.push_back(v.w);
        index.push_back(instruction);
        depth.push_back(itemDepth);
    }
};

// Whether any box of the cell overlaps the one with overlap-max vector `om`.
bool CellHasOverlap(const Cell& cell, const Vector4f& om)
{
    const size_t n = cell.index.size();
    const float* ax = cell.minX.data();
    const float* ay = cell.minY.data();
    const float* az = cell.negMaxX.data();
    const float* aw = cell.negMaxY.data();
    for (size_t g = 0; g < cell.groupLeast.size(); ++g)
    {
        const Vector4f& least = cell.groupLeast[g];
        if (!((least.x < om.x) & (least.y < om.y) & (least.z < om.z) & (least.w < om.w)))
            continue;
        const size_t first = g * kCellGroup;
        const size_t last = std::min(n, first + kCellGroup);
        uint32_t any = 0;
        size_t k0 = first;
#if defined(__SSE__)
        {
            const __m128 mx = _mm_set1_ps(om.x), my = _mm_set1_ps(om.y), mz = _mm_set1_ps(om.z), mw = _mm_set1_ps(om.w);
            __m128 hits = _mm_setzero_ps();
            for (; k0 + 4 <= last; k0 += 4)
            {
                const __m128 a = _mm_and_ps(_mm_cmplt_ps(_mm_loadu_ps(ax + k0), mx), _mm_cmplt_ps(_mm_loadu_ps(ay + k0), my));
                const __m128 b = _mm_and_ps(_mm_cmplt_ps(_mm_loadu_ps(az + k0), mz), _mm_cmplt_ps(_mm_loadu_ps(aw + k0), mw));
                hits = _mm_or_ps(hits, _mm_and_ps(a, b));
            }
            any = uint32_t(_mm_movemask_ps(hits));
        }
#endif
        for (size_t k = k0; k < last; ++k)
            any |= uint32_t((ax[k] < om.x) & (ay[k] < om.y) & (az[k] < om.z) & (aw[k] < om.w));
        if (any != 0)
            return true;
    }
    return false;
}

typedef std::pair<int32_t, int32_t> CellKey; // (x, y), ordered by x then y

// The cells of one depth step, keyed by their integer coordinates.
struct DepthGrid
{
    std::map<CellKey, int32_t, std::less<CellKey>, LabelledAllocator<std::pair<const CellKey, int32_t>, kMemTempJobAlloc>> lookup;
    JobVector<Cell> cells;
    int32_t used = 0;
    // Neighbouring elements mostly fall in the cell of the one before: the last cell found answers
    // them without a lookup.
    CellKey lastKey = CellKey(0, 0);
    int32_t lastCell = -1;

    void Clear()
    {
        lookup.clear();
        for (int32_t k = 0; k < used; ++k)
            cells[size_t(k)].Clear();
        used = 0;
        lastCell = -1;
    }
    const Cell* Find(const CellKey& key)
    {
        if (lastCell >= 0 && key == lastKey)
            return &cells[size_t(lastCell)];
        auto found = lookup.find(key);
        if (found == lookup.end())
            return nullptr;
        lastKey = key;
        lastCell = found->second;
        return &cells[size_t(found->second)];
    }
    Cell& Get(const CellKey& key)
    {
        if (lastCell >= 0 && key == lastKey)
            return cells[size_t(lastCell)];
        auto [at, added] = lookup.try_emplace(key, used);
        lastKey = key;
        lastCell = at->second;
        if (!added)
            return cells[size_t(at->second)];
        if (size_t(used) == cells.size())
            cells.emplace_back();
        return cells[size_t(used++)];
    }
};

// Sorts by (depth, material, unsigned texture) keeping the index order within equal keys: least
// significant byte first, skipping the bytes every record shares.
void SortRecords(JobVector<SortRecord>& order, JobVector<SortRecord>& scratch)
{
    const size_t n = order.size();
    if (n < 2)
        return;
    scratch.resize(n);
    auto keyByte = [](const SortRecord& r, int b) -> uint32_t {
        uint32_t word;
        if (b < 4)
            word = uint32_t(r.texture);
        else if (b < 8)
            word = uint32_t(r.material) ^ 0x80000000u;
        else
            word = uint32_t(r.depth) ^ 0x80000000u;
        return (word >> ((b & 3) * 8)) & 0xffu;
    };
    SortRecord* src = order.data();
    SortRecord* dst = scratch.data();
    // Bytes every record shares are found first by one AND and OR over the keys, and only the others
    // are counted: counting a shared byte makes one long chain of increments on a single counter.
    uint32_t all[3] = {~0u, ~0u, ~0u}, any[3] = {0, 0, 0};
    for (size_t i = 0; i < n; ++i)
        for (int w = 0; w < 3; ++w)
        {
            const uint32_t word = keyByte(src[i], w * 4) | (keyByte(src[i], w * 4 + 1) << 8) | (keyByte(src[i], w * 4 + 2) << 16)
                | (keyByte(src[i], w * 4 + 3) << 24);
            all[w] &= word;
            any[w] |= word;
        }
    for (int b = 0; b < 12; ++b)
    {
        if ((((all[b / 4] ^ any[b / 4]) >> ((b & 3) * 8)) & 0xffu) == 0)
            continue;
        uint32_t counts[256] = {};
        for (size_t i = 0; i < n; ++i)
            ++counts[keyByte(src[i], b)];
        uint32_t sum = 0;
        for (uint32_t& count : counts)
        {
            const uint32_t here = count;
            count = sum;
            sum += here;
        }
        for (size_t i = 0; i < n; ++i)
            dst[counts[keyByte(src[i], b)]++] = src[i];
        std::swap(src, dst);
    }
    if (src != order.data())
        std::memcpy(order.data(), src, n * sizeof(SortRecord));
}

void ComputeDepthsAndSort(void* userData)
{
    CanvasBuildContext& c = *static_cast<CanvasBuildContext*>(userData);
    const JobVector<CanvasRenderInstruction*>& ins = c.instructions;
    int64_t bucket;
    if (!c.box.IsEmpty())
    {
        const float size = std::max(c.box.max.x - c.box.min.x, c.box.max.y - c.box.min.y) * c.params.normalizedBucketSize;
        const float capped = std::min(size, 2147483520.0f);
        bucket = std::max<int64_t>(c.params.rectBucketSize, capped > 0.0f ? static_cast<int64_t>(capped) : 0);
    }
    else
        bucket = std::max<int32_t>(c.params.rectBucketSize, 120);
    float fBucket = static_cast<float>(std::max<int64_t>(bucket, 1));
    // A small bucket fraction can make a wide element span more cells than the grid keeps per axis. The
    // depths do not depend on the cell size (overlapping boxes always share a cell), so the cells grow
    // until every element fits rather than leaving part of one out of the overlap tests.
    float widest = 0.0f;
    for (size_t i = 0; i < ins.size(); ++i)
        if (const DepthKey& in = *c.keys[i]; !in.barrier)
        {
            const float extent = std::max(in.maxX - in.minX, in.maxY - in.minY);
            if (std::isfinite(extent) && extent > widest)
                widest = extent;
        }
    fBucket = std::max(fBucket, widest / float(kMaxCellsPerAxis - 2));

    DepthGrid grid;
    int32_t base = 0;
    int32_t running = -1;
    bool inBarrier = false;
    c.order.resize(ins.size());
    for (size_t i = 0; i < ins.size(); ++i)
    {
        const DepthKey& in = *c.keys[i];
        SortRecord& record = c.order[i];
        record.index = static_cast<int32_t>(i);
        record.material = in.material;
        record.texture = in.texture;
        if (in.barrier)
        {
            record.depth = ++running;
            inBarrier = true;
            continue;
        }
        if (inBarrier)
        {
            grid.Clear();
            base = running + 1;
            inBarrier = false;
        }
        const int32_t x0 = CellCoordinate(std::floor(in.minX / fBucket));
        const int32_t y0 = CellCoordinate(std::floor(in.minY / fBucket));
        const int32_t x1 = std::clamp(CellCoordinate(std::ceil(in.maxX / fBucket)) - 1, x0, x0 + kMaxCellsPerAxis - 1);
        const int32_t y1 = std::clamp(CellCoordinate(std::ceil(in.maxY / fBucket)) - 1, y0, y0 + kMaxCellsPerAxis - 1);
        int32_t depth = 0;
        const Vector4f& om = in.overlapMax;
        for (int32_t x = x0; x <= x1; ++x)
            for (int32_t y = y0; y <= y1; ++y)
            {
                const Cell* found = grid.Find(CellKey(x, y));
                if (found == nullptr)
                    continue;
                const Cell& cell = *found;
                // Most boxes overlap nothing in their cell: a quick test first, before the ordered walk
                // that weighs depths and merges.
                if (!CellHasOverlap(cell, om))
                    continue;
                const size_t n = cell.index.size();
                const float* ax = cell.minX.data();
                const float* ay = cell.minY.data();
                const float* az = cell.negMaxX.data();
                const float* aw = cell.negMaxY.data();
                int32_t greatest = -1;
                bool fails = false;
                for (size_t k = 0; k < n; ++k)
                {
                    if (!((ax[k] < om.x) & (ay[k] < om.y) & (az[k] < om.z) & (aw[k] < om.w)))
                        continue;
                    const int32_t itemDepth = cell.depth[k];
                    if (itemDepth < greatest)
                        continue;
                    const bool itemFails = CanvasInstructionsMergeTest(*ins[size_t(cell.index[k])], *ins[i]) != 0;
                    if (itemDepth > greatest)
                    {
                        greatest = itemDepth;
                        fails = itemFails;
                    }
                    else
                        fails = fails || itemFails;
                }
                const int32_t cellDepth = greatest < 0 ? 0 : (fails ? greatest + 1 : greatest);
                depth = std::max(depth, cellDepth);
            }
        record.depth = depth + base;
        for (int32_t x = x0; x <= x1; ++x)
            for (int32_t y = y0; y <= y1; ++y)
            {
                grid.Get(CellKey(x, y)).Add(in.overlapMin, static_cast<int32_t>(i), depth);
            }
        running = std::max(running, record.depth);
    }
    JobVector<SortRecord> scratch;
    SortRecords(c.order, scratch);
}

bool SameSubBatch(const DepthKey& first, const DepthKey& other)
{
    if (other.marker || other.material != first.material || other.clipping != first.clipping || other.texture != first.texture
        || other.alphaOnly != first.alphaOnly)
        return false;
    if (first.clipping)
    {
        const Rectf& a = first.clipRect;
        const Rectf& b = other.clipRect;
        if (std::fabs(a.x - b.x) > 1e-6f || std::fabs(a.y - b.y) > 1e-6f || std::fabs(a.width - b.width) > 1e-6f
            || std::fabs(a.height - b.height) > 1e-6f)
            return false;
    }
    return true;
}

Vector4f TintFor(const CanvasBuildContext& c, const Vector4f& tint, const CanvasRenderInstruction& in)
{
    Vector4f out;
    for (int k = 0; k < 3; ++k)
    {
        const float t = c.linear ? CanvasGammaToLinear(tint[k]) : tint[k];
        const float v = c.linear ? CanvasGammaToLinear(in.color[k]) : in.color[k];
        out[k] = t * v;
    }
    out.w = tint.w * in.color.w * in.groupAlpha;
    return out;
}

ShaderPropertySheet* SheetFor(const CanvasRenderInstruction& in, JobVector<ShaderPropertySheet*>& reusable)
{
    ShaderPropertySheet* sheet;
    if (!reusable.empty())
    {
        sheet = reusable.back();
        reusable.pop_back();
        sheet->Clear(true);
    }
    else
        sheet = OrvixNew<ShaderPropertySheet>(kMemShader, kMemShader);
    const CanvasSheetNames& names = SheetNames();
    sheet->SetTextureId(names.mainTex, in.deviceTextureID, 2, 0);
    sheet->SetVector(names.texelSize, in.texelSize, 0);
    sheet->SetTextureId(names.alphaTex, in.deviceAlphaTextureID, 2, 0);
    sheet->SetVector(names.sampleAdd, in.alphaOnly ? Vector4f(1, 1, 1, 0) : Vector4f(0, 0, 0, 0), 0);
    sheet->SetFloat(names.useClipRect, 0, in.clipping ? 1.0f : 0.0f);
    const Rectf& r = in.clipRect;
    sheet->SetVector(names.clipRect, in.clipping ? Vector4f(r.x, r.y, r.x + r.width, r.y + r.height) : Vector4f(-kInf, -kInf, kInf, kInf), 0);
    return sheet;
}

void BatchInstructions(void* userData)
{
    CanvasBuildContext& c = *static_cast<CanvasBuildContext*>(userData);
    CanvasBatchData& data = *c.data;
    // Sheets only this canvas still holds are reused rather than made again.
    JobVector<ShaderPropertySheet*> reusable;
    for (CanvasSubBatch& sub : data.subBatches)
    {
        if (sub.sheet && sub.sheet->GetRefCount() == 1)
            reusable.push_back(sub.sheet);
        else if (sub.sheet)
            sub.sheet->Release();
    }
    data.subBatches.clear();
    data.batches.clear();

    const float alphaByte = static_cast<float>(static_cast<uint8_t>(Clamp01(c.groupAlpha) * 255.0f + 0.5f)) / 255.0f;
    c.tint = Vector4f(1, 1, 1, alphaByte);
    const JobVector<CanvasRenderInstruction*>& ins = c.instructions;
    const JobVector<const DepthKey*>& keys = c.keys;
    const size_t n = c.order.size();
    c.records.reserve(n);
    uint32_t vertexCursor = 0;
    uint32_t indexCursor = 0;
    size_t i = 0;
    while (i < n)
    {
        const DepthKey& head = *keys[c.order[i].index];
        if (head.marker)
        {
            ins[c.order[i].index]->index = c.order[i].index;
            data.batches.push_back(CanvasBatch{kCanvasBatchNestedMarker, 0, static_cast<int32_t>(data.subBatches.size()), 0});
            ++i;
            continue;
        }
        CanvasBatch batch{kCanvasBatchDraw, head.material, static_cast<int32_t>(data.subBatches.size()), 0};
        while (i < n)
        {
            const int32_t firstIndex = c.order[i].index;
            const DepthKey& first = *keys[firstIndex];
            if (first.marker || first.material != batch.materialID)
                break;
            const uint32_t subFirstVertex = vertexCursor;
            const uint32_t subFirstIndex = indexCursor;
            uint32_t subVertices = 0;
            uint32_t subIndices = 0;
            while (i < n)
            {
                const int32_t index = c.order[i].index;
                const DepthKey& in = *keys[index];
                if (!SameSubBatch(first, in) || (subVertices != 0 && subVertices + in.vertexCount > uint32_t(kCanvasMaxBatchVertices)))
                    break;
                c.records.push_back(RecordRef{ins[index], index, subFirstVertex, vertexCursor + subVertices, indexCursor + subIndices, in.vertexCount, in.indexCount});
                subVertices += in.vertexCount;
                subIndices += in.indexCount;
                ++i;
            }
            CanvasSubBatch sub;
            sub.sheet = SheetFor(*ins[firstIndex], reusable);
            sub.range = DrawBuffersRange{kMeshTopologyTriangles, subFirstIndex * 2, subIndices, subFirstVertex, 0, subVertices, 0, 0};
            data.subBatches.push_back(sub);
            ++batch.subBatchCount;
            vertexCursor += subVertices;
            indexCursor += subIndices;
        }
        data.batches.push_back(batch);
    }
    for (ShaderPropertySheet* sheet : reusable)
        sheet->Release();
    // Every instruction but a marker is batched, so the bounds are the united box of generation.
    data.bounds = c.box;
    data.oversizedInstructions = static_cast<int32_t>(c.oversized.size());
    data.oversizedEntries.assign(c.oversized.begin(), c.oversized.end());
}

uint32_t PackByte(float v) { return static_cast<uint32_t>(Clamp01(v) * 255.0f + 0.5f); }

// Drops the references of one block, all but the last of a run in one subtraction: the last one still
// held keeps the count above zero until the final release, which may free the mesh.
void ReleaseBlockGeometry(GenerationBlock& block)
{
    for (const auto& [mesh, refs] : block.meshRuns)
    {
        if (refs > 1)
            mesh->refCount.fetch_sub(refs - 1);
        MeshSharedDataRelease(mesh);
    }
    block.meshRuns.clear();
}

// Every build has a context of its own in temporary job memory; the job that ends the build frees it.
CanvasBuildContext* AcquireContext() { return OrvixNew<CanvasBuildContext>(kMemTempJobAlloc); }

void ReleaseContext(CanvasBuildContext* c)
{
    for (int32_t b = 0; b < c->blockCount; ++b)
        ReleaseBlockGeometry(c->blocks[b]);
    OrvixDelete(c, kMemTempJobAlloc);
}

// The source channels of one mesh, looked up once per run of records sharing it.
struct SourceChannels
{
    StrideIterator pos, nrm, col, tan;
    StrideIterator uv[4];
    uint8_t colFormat = 0;
    uint8_t colDim = 0;

    explicit SourceChannels(const VertexData& vd)
    {
        pos = vd.GetChannelChecked(kShaderChannelVertex, kVertexFormatFloat32, 3);
        nrm = vd.GetChannelChecked(kShaderChannelNormal, kVertexFormatFloat32, 3);
        col = vd.GetChannelIterator(kShaderChannelColor, 0);
        colFormat = vd.HasChannel(kShaderChannelColor) ? vd.GetChannel(kShaderChannelColor).format : 0;
        colDim = vd.HasChannel(kShaderChannelColor) ? vd.GetChannel(kShaderChannelColor).dimension : 0;
        for (int k = 0; k < 4; ++k)
            uv[k] = vd.GetChannelChecked(kShaderChannelTexCoord0 + k, kVertexFormatFloat32, 2);
        tan = vd.GetChannelChecked(kShaderChannelTangent, kVertexFormatFloat32, 4);
    }
};

// Byte colours through one tint, by table: a run of records sharing a tint converts each vertex with four
// lookups instead of the float round trip. The table is only built once a run is long enough to pay.
struct ColorTable
{
    Vector4f tint = Vector4f(0, 0, 0, 0);
    Vector4f lastTint = Vector4f(0, 0, 0, 0);
    int32_t run = 0;
    bool valid = false;
    uint8_t bytes[4][256];

    static bool Same(const Vector4f& a, const Vector4f& b) { return std::memcmp(&a, &b, sizeof(Vector4f)) == 0; }
    // The table for the tint, or null while the tint has not repeated enough.
    const uint8_t (*For(const Vector4f& t, bool linear))[256]
    {
        if (valid && Same(t, tint))
            return bytes;
        run = Same(t, lastTint) ? run + 1 : 0;
        lastTint = t;
        if (run < 8)
            return nullptr;
        for (int b = 0; b < 256; ++b)
        {
            const float x = b / 255.0f;
            const float cx = linear ? GammaByteToLinear(b) : x;
            for (int k = 0; k < 3; ++k)
                bytes[k][b] = static_cast<uint8_t>(PackByte(cx * t[k]));
            bytes[3][b] = static_cast<uint8_t>(PackByte(x * t.w));
        }
        tint = t;
        valid = true;
        return bytes;
    }
    static float GammaByteToLinear(int b)
    {
        static const std::vector<float> table = [] {
            std::vector<float> v(256);
            for (int k = 0; k < 256; ++k)
                v[size_t(k)] = CanvasGammaToLinear(k / 255.0f);
            return v;
        }();
        return table[size_t(b)];
    }
};

void FillRecord(const CanvasBuildContext& c, const SourceChannels& ch, const DrawRecord& r, uint8_t* vertices, uint16_t* indices,
    uint32_t& vertexCursor, uint32_t& indexCursor, ColorTable& colors)
{
    const uint32_t bits = c.params.channelBits;
    const StrideIterator& pos = ch.pos;
    const StrideIterator& nrm = ch.nrm;
    const StrideIterator& col = ch.col;
    const uint8_t colFormat = ch.colFormat;
    const uint8_t colDim = ch.colDim;
    const StrideIterator* uv = ch.uv;
    const StrideIterator& tan = ch.tan;
    const bool linear = c.linear;
    uint8_t* out = vertices + size_t(vertexCursor) * c.stride;
    const uint8_t(*table)[256] = col.pointer && colFormat == kVertexFormatColor32 ? colors.For(r.tint, linear) : nullptr;
    for (uint32_t v = 0; v < r.vertexCount; ++v)
    {
        const uint32_t s = r.sourceFirstVertex + v;
        uint8_t* o = out + size_t(v) * c.stride;
        Vector3f p(0, 0, 0);
        if (pos.pointer)
            std::memcpy(&p, pos.pointer + size_t(s) * pos.stride, 12);
        const Vector3f wp = r.matrix.MultiplyPoint3(p);
        std::memcpy(o, &wp, 12);
        o += 12;
        if (bits & kCanvasChannelNormal)
        {
            Vector3f n(0, 0, -1);
            if (nrm.pointer)
                std::memcpy(&n, nrm.pointer + size_t(s) * nrm.stride, 12);
            const Vector3f wn = r.matrix.MultiplyVector3(n);
            std::memcpy(o, &wn, 12);
            o += 12;
        }
        if (table)
        {
            const uint8_t* b = col.pointer + size_t(s) * col.stride;
            const uint32_t packed = uint32_t(table[0][b[0]]) | (uint32_t(table[1][b[1]]) << 8) | (uint32_t(table[2][b[2]]) << 16)
                | (uint32_t(table[3][b[3]]) << 24);
            std::memcpy(o, &packed, 4);
        }
        else
        {
            float rgba[4] = {1, 1, 1, 1};
            if (col.pointer && colFormat == kVertexFormatColor32)
            {
                const uint8_t* b = col.pointer + size_t(s) * col.stride;
                for (int k = 0; k < 4; ++k)
                    rgba[k] = b[k] / 255.0f;
            }
            else if (col.pointer && colFormat == kVertexFormatFloat32 && colDim >= 4)
            {
                // Float colours go through their bytes first, as byte colours do: out-of-range values clamp
                // before the tint, not after it.
                std::memcpy(rgba, col.pointer + size_t(s) * col.stride, 16);
                for (float& value : rgba)
                    value = float(PackByte(value)) / 255.0f;
            }
            for (int k = 0; k < 3; ++k)
                rgba[k] = (linear ? CanvasGammaToLinear(rgba[k]) : rgba[k]) * r.tint[k];
            rgba[3] *= r.tint.w;
            const uint32_t packed = PackByte(rgba[0]) | (PackByte(rgba[1]) << 8) | (PackByte(rgba[2]) << 16) | (PackByte(rgba[3]) << 24);
            std::memcpy(o, &packed, 4);
        }
        o += 4;
        for (int k = 0; k < 4; ++k)
        {
            if (k > 0 && !(bits & (1u << (k - 1))))
                continue;
            float t[2] = {0, 0};
            if (uv[k].pointer)
                std::memcpy(t, uv[k].pointer + size_t(s) * uv[k].stride, 8);
            std::memcpy(o, t, 8);
            o += 8;
        }
        if (bits & kCanvasChannelTangent)
        {
            float t[4] = {1, 0, 0, -1};
            if (tan.pointer)
                std::memcpy(t, tan.pointer + size_t(s) * tan.stride, 16);
            const Vector3f wt = r.matrix.MultiplyVector3(Vector3f(t[0], t[1], t[2]));
            const float w[4] = {wt.x, wt.y, wt.z, t[3]};
            std::memcpy(o, w, 16);
            o += 16;
        }
    }
    const uint16_t* source = r.geometry->GetIndices() + r.sourceFirstIndexByte / 2;
    uint16_t* dest = indices + indexCursor;
    const uint32_t offset = vertexCursor - r.subBatchFirstVertex;
    for (uint32_t k = 0; k < r.indexCount; ++k)
    {
        // Indices outside the source range would read another element's vertices: they go to its first.
        const uint32_t local = source[k] >= r.sourceFirstVertex && source[k] < r.sourceFirstVertex + r.vertexCount ? source[k] - r.sourceFirstVertex : 0;
        dest[k] = static_cast<uint16_t>(offset + local);
    }
    vertexCursor += r.vertexCount;
    indexCursor += r.indexCount;
}

// Records in [first, last) of the fill; every record knows where its output goes.
void FillRecords(const CanvasBuildContext& c, size_t first, size_t last)
{
    uint8_t* vertices = static_cast<uint8_t*>(c.output.vertices);
    uint16_t* indices = static_cast<uint16_t*>(c.output.indices);
    const SharedMeshData* mesh = nullptr;
    std::optional<SourceChannels> channels;
    ColorTable colors;
    for (size_t k = first; k < last; ++k)
    {
        // Draw order defeats the hardware prefetch over the wide instructions.
        if (k + kFillPrefetch < last)
        {
            const char* ahead = reinterpret_cast<const char*>(c.records[k + kFillPrefetch].instruction);
            for (size_t line = 0; line < sizeof(CanvasRenderInstruction); line += 64)
                __builtin_prefetch(ahead + line);
        }
        const RecordRef& ref = c.records[k];
        CanvasRenderInstruction& in = *ref.instruction;
        in.index = ref.index; // numbered in entry order here, where the record is read anyway
        DrawRecord r;
        r.geometry = in.geometry;
        r.sourceFirstVertex = in.subMesh.firstVertex;
        r.vertexCount = ref.vertexCount;
        r.sourceFirstIndexByte = in.subMesh.firstByte;
        r.indexCount = ref.indexCount;
        r.matrix = in.matrix;
        r.subBatchFirstVertex = ref.subBatchFirstVertex;
        r.tint = TintFor(c, c.tint, in);
        if (r.geometry != mesh)
        {
            mesh = r.geometry;
            channels.emplace(mesh->vertexData);
        }
        uint32_t vertexCursor = ref.outFirstVertex;
        uint32_t indexCursor = ref.outFirstIndex;
        FillRecord(c, *channels, r, vertices, indices, vertexCursor, indexCursor, colors);
    }
}

void FillPart(void* userData, uint32_t part)
{
    const CanvasBuildContext& c = *static_cast<const CanvasBuildContext*>(userData);
    const size_t count = c.fillRecordCount;
    FillRecords(c, count * part / c.fillParts, count * (part + 1) / c.fillParts);
}

void FillGeometry(void* userData)
{
    CanvasBuildContext* c = static_cast<CanvasBuildContext*>(userData);
    SyncFenceByValue(c->batchingFence);
    if (c->output.vertices && c->output.indices)
    {
        // The output ranges grow with the records: the fill stops at the first one the buffers cannot hold.
        const size_t vertexCapacity = c->output.vertexSize / c->stride;
        const size_t indexCapacity = c->output.indexSize / 2;
        size_t count = 0;
        for (const RecordRef& r : c->records)
        {
            if (r.outFirstVertex + size_t(r.vertexCount) > vertexCapacity || r.outFirstIndex + size_t(r.indexCount) > indexCapacity)
                break;
            ++count;
        }
        c->fillRecordCount = count;
        const size_t vertices = count == 0 ? 0 : c->records[count - 1].outFirstVertex + size_t(c->records[count - 1].vertexCount);
        c->fillParts = c->splitFill ? uint32_t(std::clamp<size_t>(vertices / kMinVerticesPerFillPart, 1, kMaxFillParts)) : 1;
        JobCompletionFence parts = {};
        if (c->fillParts > 1 && ScheduleJobForEach(parts, &FillPart, c, c->fillParts))
            SyncFence(parts);
        else
            FillRecords(*c, 0, count);
    }
    ReleaseContext(c);
}

// The serial steps after generation run in the generation's combine, on the thread whose cache holds
// the instructions, rather than as jobs of their own waiting on each other.
void CombineDepthAndBatch(void* userData)
{
    CombineBlocks(userData);
    ComputeDepthsAndSort(userData);
    BatchInstructions(userData);
}

SharedGfxBuffer* HoldCanvasBuffer(GfxBuffer* buffer)
{
    if (buffer == nullptr)
        return nullptr;
    SharedGfxBuffer* holder = OrvixNew<SharedGfxBuffer>(kMemRenderer);
    holder->label = kMemRenderer;
    holder->buffer = buffer;
    return holder;
}

void DropCanvasBuffers(CanvasBatchData& data)
{
    SharedGfxBufferRelease(data.vertexHolder);
    SharedGfxBufferRelease(data.indexHolder);
    data.vertexHolder = data.indexHolder = nullptr;
    data.vertexBuffer = data.indexBuffer = nullptr;
}

CanvasBuildContext* BeginBuild(CanvasBatchData& data, const CanvasRenderEntry* entries, int32_t entryCount, uint32_t vertexTotal,
    uint32_t indexTotal, float groupAlpha, const CanvasBatchParams& params)
{
    EndCanvasGeometry(data);
    data.batches.clear();
    data.bounds = CanvasBox::Empty();
    data.oversizedInstructions = 0;
    data.oversizedEntries.clear();
    DropCanvasBuffers(data);
    GfxDevice* device = GetGfxDevicePtr();
    data.stride = CanvasVertexStride(params.channelBits);
    data.channelMask = CanvasChannelMask(params.channelBits);
    if (device)
    {
        if (vertexTotal != 0)
            data.vertexBuffer = device->CreateBuffer(GfxBufferDesc{data.stride * vertexTotal, kGfxBufferVertex, 1, data.stride}, nullptr, 0);
        if (indexTotal != 0)
            data.indexBuffer = device->CreateBuffer(GfxBufferDesc{2 * indexTotal, kGfxBufferIndex, 1, 0}, nullptr, 0);
        data.vertexHolder = HoldCanvasBuffer(data.vertexBuffer);
        data.indexHolder = HoldCanvasBuffer(data.indexBuffer);
        VertexChannelsInfo channels = {};
        uint8_t offset = 0;
        const struct
        {
            int32_t channel;
            uint32_t bit;
            uint8_t format, dimension, size;
        } layout[8] = {{kShaderChannelVertex, 0, kVertexFormatFloat32, 3, 12}, {kShaderChannelNormal, kCanvasChannelNormal, kVertexFormatFloat32, 3, 12},
            {kShaderChannelColor, 0, kVertexFormatColor32, 4, 4}, {kShaderChannelTexCoord0, 0, kVertexFormatFloat32, 2, 8},
            {kShaderChannelTexCoord1, kCanvasChannelTexCoord1, kVertexFormatFloat32, 2, 8}, {kShaderChannelTexCoord2, kCanvasChannelTexCoord2, kVertexFormatFloat32, 2, 8},
            {kShaderChannelTexCoord3, kCanvasChannelTexCoord3, kVertexFormatFloat32, 2, 8}, {kShaderChannelTangent, kCanvasChannelTangent, kVertexFormatFloat32, 4, 16}};
        for (const auto& l : layout)
        {
            if (l.bit != 0 && !(params.channelBits & l.bit))
                continue;
            channels.channels[l.channel] = VertexChannelDesc{0, offset, l.format, l.dimension};
            offset = static_cast<uint8_t>(offset + l.size);
        }
        data.declaration = device->GetVertexDeclaration(channels);
    }
    if (entryCount <= 0 || vertexTotal == 0 || indexTotal == 0 || entries == nullptr)
    {
        for (CanvasSubBatch& sub : data.subBatches)
            if (sub.sheet)
                sub.sheet->Release();
        data.subBatches.clear();
        return nullptr;
    }
    CanvasBuildContext* c = AcquireContext();
    c->data = &data;
    c->entries = entries;
    c->entryCount = entryCount;
    c->groupAlpha = groupAlpha;
    c->params = params;
    c->linear = IsActiveColorSpaceLinear();
    c->stride = data.stride;
    BlockRange ranges[kMaxBlocks];
    const int32_t blocks = std::min(ConfigureBlockRanges(ranges, entryCount, kMinEntriesPerBlock), kMaxBlocks);
    c->blockCount = std::max(blocks, 1);
    if (blocks <= 0)
    {
        c->blocks[0].first = 0;
        c->blocks[0].count = entryCount;
    }
    else
    {
        for (int32_t b = 0; b < blocks; ++b)
        {
            c->blocks[b].first = ranges[b].startIndex;
            c->blocks[b].count = ranges[b].rangeSize;
        }
        // Whatever the splitter left beyond the last block goes to it.
        GenerationBlock& last = c->blocks[blocks - 1];
        last.count = entryCount - last.first;
    }
    return c;
}

void ScheduleGeometry(CanvasBatchData& data, CanvasBuildContext* c)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr || data.vertexBuffer == nullptr || data.indexBuffer == nullptr)
    {
        SyncFenceByValue(c->batchingFence);
        ReleaseContext(c);
        return;
    }
    data.geometryJob = GfxDeviceAllocGeometryJobHandle();
    GeometryJobInstruction job;
    job.fence = data.geometryJob;
    job.vertexBuffer = data.vertexBuffer;
    job.vertexOffset = 0;
    job.vertexSize = data.vertexBuffer->GetBufferSize();
    job.indexBuffer = data.indexBuffer;
    job.indexOffset = 0;
    job.indexSize = data.indexBuffer->GetBufferSize();
    job.output = &c->output;
    device->ScheduleGeometryJobs(&FillGeometry, &job, 1);
}
} // namespace

CanvasBox CanvasBox::Empty() { return CanvasBox{Vector3f(kInf, kInf, kInf), Vector3f(-kInf, -kInf, -kInf)}; }

void CanvasBox::Encapsulate(const CanvasBox& other)
{
    if (other.IsEmpty())
        return;
    min = Vector3f(std::min(min.x, other.min.x), std::min(min.y, other.min.y), std::min(min.z, other.min.z));
    max = Vector3f(std::max(max.x, other.max.x), std::max(max.y, other.max.y), std::max(max.z, other.max.z));
}

CanvasBox TransformCanvasBox(const Matrix4x4f& matrix, const CanvasBox& box)
{
    CanvasBox out = CanvasBox::Empty();
    if (box.IsEmpty())
        return out;
    for (int corner = 0; corner < 8; ++corner)
    {
        const Vector3f p((corner & 1) ? box.max.x : box.min.x, (corner & 2) ? box.max.y : box.min.y, (corner & 4) ? box.max.z : box.min.z);
        const Vector3f q = matrix.MultiplyPoint3(p);
        out.Encapsulate(CanvasBox{q, q});
    }
    return out;
}

void CanvasRenderEntry::UpdateCanvasBox()
{
    canvasBox = TransformCanvasBox(matrix, localBox);
    overlapMin = Vector4f(canvasBox.min.x, canvasBox.min.y, -canvasBox.max.x, -canvasBox.max.y);
    overlapMax = Vector4f(canvasBox.max.x, canvasBox.max.y, -canvasBox.min.x, -canvasBox.min.y);
    flat = std::fabs(canvasBox.min.z) <= 0.001f && std::fabs(canvasBox.max.z) <= 0.001f;
}

void CanvasRenderEntry::ReleaseGeometry()
{
    if (geometry)
        MeshSharedDataRelease(geometry);
    geometry = nullptr;
}

uint32_t CanvasInstructionsMergeTest(const CanvasRenderInstruction& earlier, const CanvasRenderInstruction& later)
{
    if (!later.flat)
        return kCanvasMergeNotFlat;
    if (later.nestedMarker)
        return kCanvasMergeMarker;
    if (earlier.materialID != later.materialID)
        return kCanvasMergeMaterial;
    if (earlier.clipping != later.clipping)
        return kCanvasMergeClipping;
    if (earlier.textureID != later.textureID)
        return kCanvasMergeTexture;
    if (earlier.alphaOnly != later.alphaOnly)
        return kCanvasMergeAlphaOnly;
    if (earlier.clipping && later.clipping)
    {
        const Rectf& a = earlier.clipRect;
        const Rectf& b = later.clipRect;
        if (std::fabs(a.x - b.x) > 1e-6f || std::fabs(a.y - b.y) > 1e-6f || std::fabs(a.width - b.width) > 1e-6f
            || std::fabs(a.height - b.height) > 1e-6f)
            return kCanvasMergeClipRect;
    }
    return 0;
}

uint32_t CanvasVertexStride(uint32_t bits)
{
    uint32_t stride = 24;
    if (bits & kCanvasChannelNormal)
        stride += 12;
    for (uint32_t bit : {kCanvasChannelTexCoord1, kCanvasChannelTexCoord2, kCanvasChannelTexCoord3})
        if (bits & bit)
            stride += 8;
    if (bits & kCanvasChannelTangent)
        stride += 16;
    return stride;
}

uint32_t CanvasChannelMask(uint32_t bits)
{
    uint32_t mask = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0);
    if (bits & kCanvasChannelNormal)
        mask |= 1u << kShaderChannelNormal;
    if (bits & kCanvasChannelTexCoord1)
        mask |= 1u << kShaderChannelTexCoord1;
    if (bits & kCanvasChannelTexCoord2)
        mask |= 1u << kShaderChannelTexCoord2;
    if (bits & kCanvasChannelTexCoord3)
        mask |= 1u << kShaderChannelTexCoord3;
    if (bits & kCanvasChannelTangent)
        mask |= 1u << kShaderChannelTangent;
    return mask;
}

void SetCanvasMaterialAliveQueryForTests(CanvasMaterialAliveQuery query)
{
    s_MaterialAlive.store(query ? query : &RegistryMaterialAlive, std::memory_order_relaxed);
}

float CanvasGammaToLinear(float value)
{
    if (value <= 0.04045f)
        return value / 12.92f;
    if (value < 1.0f)
        return std::pow((value + 0.055f) / 1.055f, 2.4f);
    if (value == 1.0f)
        return 1.0f;
    return std::pow(value, 2.2f);
}

void BuildCanvasBatches(CanvasBatchData& data, const CanvasRenderEntry* entries, int32_t entryCount, uint32_t vertexTotal, uint32_t indexTotal,
    float groupAlpha, const CanvasBatchParams& params)
{
    CanvasBuildContext* c = BeginBuild(data, entries, entryCount, vertexTotal, indexTotal, groupAlpha, params);
    if (c == nullptr)
        return;
    if (!ScheduleJobForEach(data.fence, &GenerateBlock, c, uint32_t(c->blockCount), &CombineDepthAndBatch))
    {
        for (int32_t b = 0; b < c->blockCount; ++b)
            GenerateBlock(c, uint32_t(b));
        CombineDepthAndBatch(c);
        data.fence = {};
    }
    c->batchingFence = data.fence;
    c->splitFill = true;
    ScheduleGeometry(data, c);
}

void BuildCanvasBatchesOnThisThread(CanvasBatchData& data, const CanvasRenderEntry* entries, int32_t entryCount, uint32_t vertexTotal,
    uint32_t indexTotal, float groupAlpha, const CanvasBatchParams& params)
{
    CanvasBuildContext* c = BeginBuild(data, entries, entryCount, vertexTotal, indexTotal, groupAlpha, params);
    if (c == nullptr)
        return;
    for (int32_t b = 0; b < c->blockCount; ++b)
        GenerateBlock(c, uint32_t(b));
    CombineBlocks(c);
    ComputeDepthsAndSort(c);
    BatchInstructions(c);
    data.fence = {};
    c->batchingFence = {};
    GfxDevice* device = GetGfxDevicePtr();
    if (device && data.vertexBuffer && data.indexBuffer)
    {
        c->output.vertices = device->BeginBufferWrite(data.vertexBuffer, 0, data.vertexBuffer->GetBufferSize());
        c->output.vertexSize = data.vertexBuffer->GetBufferSize();
        c->output.indices = device->BeginBufferWrite(data.indexBuffer, 0, data.indexBuffer->GetBufferSize());
        c->output.indexSize = data.indexBuffer->GetBufferSize();
        FillGeometry(c);
        device->EndBufferWrite(data.vertexBuffer, data.vertexBuffer->GetBufferSize());
        device->EndBufferWrite(data.indexBuffer, data.indexBuffer->GetBufferSize());
    }
    else
        ReleaseContext(c);
}

void EndCanvasGeometry(CanvasBatchData& data)
{
    SyncFence(data.fence);
    if (data.geometryJob != 0)
    {
        if (GfxDevice* device = GetGfxDevicePtr())
            device->PutGeometryJobFence(data.geometryJob);
        GfxDeviceFreeGeometryJobHandle(data.geometryJob);
        data.geometryJob = 0;
    }
}

void ReleaseCanvasBatchData(CanvasBatchData& data)
{
    EndCanvasGeometry(data);
    for (CanvasSubBatch& sub : data.subBatches)
        if (sub.sheet)
            sub.sheet->Release();
    // Freed, not only emptied: a released canvas (removed, or its device reset) keeps no batch storage.
    dynamic_array<CanvasSubBatch>(kMemRenderer).swap(data.subBatches);
    dynamic_array<CanvasBatch>(kMemRenderer).swap(data.batches);
    dynamic_array<int32_t>(kMemRenderer).swap(data.oversizedEntries);
    data.oversizedInstructions = 0;
    data.bounds = CanvasBox::Empty();
    DropCanvasBuffers(data);
    data.declaration = nullptr;
}
