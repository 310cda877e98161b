#pragma once
// Particles and job records for the geometry tests, and a dynamic vertex buffer that keeps the bytes of
// its chunks and the draws it was asked for, so layouts and draw splits are checked without a GPU.
#include <cstring>
#include <vector>

#include "Modules/Particles/ParticleModules.h"
#include "Modules/Particles/ParticleStorage.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemGeometry.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/DynamicVBO.h"

// A storage and module set allocated as a system's are, so the last job's release frees them.
struct TestParticles
{
    ParticleStorage* storage;
    ParticleSystemModuleSet* modules;
    explicit TestParticles(size_t count)
    {
        storage = new (AllocateWithLabel(sizeof(ParticleStorage), 16, kMemParticles, 0, __FILE__, __LINE__)) ParticleStorage();
        storage->blockLabel = kMemParticles;
        modules = new (AllocateWithLabel(sizeof(ParticleSystemModuleSet), 16, kMemParticles, 0, __FILE__, __LINE__)) ParticleSystemModuleSet();
        storage->Reserve((count + 31) / 32 * 32 + 32);
        storage->Resize(count);
        for (size_t i = 0; i < count; ++i)
        {
            storage->positionX[i] = storage->positionY[i] = 0.0f;
            storage->positionZ[i] = -5.0f;
            storage->velocityX[i] = storage->velocityY[i] = storage->velocityZ[i] = 0.0f;
            storage->animatedVelocityX[i] = storage->animatedVelocityY[i] = storage->animatedVelocityZ[i] = 0.0f;
            storage->rotationZ[i] = 0.0f;
            storage->sizeX[i] = 1.0f;
            storage->color[i] = 0xFF804020u;
            storage->randomSeed[i] = static_cast<uint32_t>(i * 7919u);
            storage->ageNormalised[i] = 10.0f;
            storage->inverseStartLifetime[i] = 1.0f;
        }
    }
    // Drops the test's own reference (jobs drop theirs).
    void Release() { ReleaseParticleStorageAndModules(storage, modules); }
};



// A job record for a camera at the origin looking down -z, default settings, standard layout.
inline GeometryJobRecord MakeQuadRecord(TestParticles& p)
{
    GeometryJobRecord r;
    r.viewMatrix = r.cameraToWorld = r.simulationToWorld = r.simulationToCamera = r.systemRotation = Matrix4x4f::identity;
    r.cameraVelocity = Vector3f(0, 0, 0);
    r.depthRow[2] = 1.0f;
    // Clamps inactive: a huge maximum, no minimum.
    r.sizeClampConstant[0] = 0.0f;
    r.sizeClampConstant[1] = 1e9f;
    r.sheetWord = 1u | (1u << kSheetTilesYShift);
    r.storage = p.storage;
    r.modules = p.modules;
    r.layout = ParticleVertexLayout();
    uint8_t list[kParticleStreamListBytes];
    SetDefaultParticleStreams(list);
    BuildRendererVertexLayout(list, false, 0, ParticleMeshLayoutInfo(), r.layout);
    memcpy(r.settings.activeStreams, r.layout.activeStreams, kParticleStreamListBytes);
    return r;
}

// Runs one system's job on a copy of the record (the job takes its reference).
inline std::vector<uint8_t> RunQuadJob(const GeometryJobRecord& record, uint32_t slots)
{
    record.storage->AddReference();
    std::vector<uint8_t> bytes(static_cast<size_t>(slots) * 4 * record.layout.vertexStride + 64, 0xCD);
    GeometryJobRecord copy = record;
    RunParticleGeometryJob(&copy, bytes.data(), nullptr, 0, slots * 4);
    return bytes;
}

struct TestVertex
{
    float position[3];
    float normal[3];
    uint32_t color;
    float uv[2];
};
static_assert(sizeof(TestVertex) == 36, "the standard particle vertex");

inline TestVertex VertexAt(const std::vector<uint8_t>& bytes, size_t index)
{
    TestVertex v;
    memcpy(&v, bytes.data() + index * sizeof(TestVertex), sizeof(v));
    return v;
}

// Keeps each chunk's bytes and every draw.
class RecordingVBO : public DynamicVBO
{
public:
    struct Chunk
    {
        std::vector<uint8_t> vertices;
        std::vector<uint16_t> indices;
        uint32_t stride = 0;
        int32_t primitive = 0;
    };
    struct Draw
    {
        int32_t chunk;
        std::vector<DynamicVBODrawRange> items;
        uint32_t requiredChannels = 0;
        uint32_t availableChannels = 0;
    };
    bool GetChunk(uint32_t stride, uint32_t vertexCount, uint32_t indexCount, int32_t primitiveType, DynamicVBOChunkHandle* handle) override
    {
        chunks.emplace_back();
        Chunk& c = chunks.back();
        c.vertices.assign(static_cast<size_t>(stride) * vertexCount, 0);
        c.indices.assign(indexCount, 0xFFFF);
        c.stride = stride;
        c.primitive = primitiveType;
        handle->vertices = c.vertices.empty() ? nullptr : c.vertices.data();
        handle->indices = c.indices.empty() ? nullptr : c.indices.data();
        handle->chunk = static_cast<int32_t>(chunks.size() - 1);
        return true;
    }
    void ReleaseChunk(DynamicVBOChunkHandle&, uint32_t, uint32_t) override { ++released; }
    void DrawChunk(DynamicVBOChunkHandle& handle, uint32_t required, uint32_t available, VertexDeclaration*,
        const DynamicVBODrawRange* params, int32_t count) override
    {
        draws.push_back(Draw {handle.chunk, std::vector<DynamicVBODrawRange>(params, params + count), required, available});
    }
    void ResetFrameUsage(uint32_t) override {}
    void* AllocateVertexSpace(uint32_t, const DynamicVBOChunkHandle&) override { return nullptr; }
    void* AllocateIndexSpace(uint32_t, const DynamicVBOChunkHandle&) override { return nullptr; }
    void DrawChunkRanges(const DynamicVBOChunkHandle&, uint32_t, uint32_t, VertexDeclaration*, DrawBuffersRange*, int32_t, uint32_t) override {}
    void ReleaseChunkSpace(const DynamicVBOChunkHandle&, uint32_t, uint32_t) override {}
    // Chunks are never reallocated while jobs write them: reserve up front.
    RecordingVBO() { chunks.reserve(64); }
    std::vector<Chunk> chunks;
    std::vector<Draw> draws;
    int released = 0;
};
