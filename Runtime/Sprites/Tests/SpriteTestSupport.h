#pragma once
// What the sprite tests share: a trace device made current over capabilities that sample and render
// every format, textures of a chosen size, and the objects a test made, destroyed after it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Testing/DrawingTraceDevice.h"
#include "Runtime/Objects/Core/BaseObject.h"

class Texture2D;
struct SharedMeshData;
struct Vector3f;

// Positions and texture coordinates for the vertices, and one triangle-list sub-mesh over the indices.
void SetSpriteGeometry(SharedMeshData& mesh, const std::vector<Vector3f>& positions, const std::vector<uint16_t>& indices);

// Chunks in plain memory, kept for the test to read after the draw.
class RecordingDynamicVBO final : public DynamicVBO
{
public:
    bool GetChunk(uint32_t stride, uint32_t vertexCount, uint32_t indexCount, int32_t, DynamicVBOChunkHandle* handle) override
    {
        if (vertexCount > maxVertices)
            return false;
        vertices.assign(static_cast<size_t>(stride) * vertexCount, 0);
        indices.assign(indexCount, 0);
        handle->vertices = vertices.data();
        handle->indices = indices.data();
        handle->chunk = 0;
        chunkStride = stride;
        return true;
    }
    void ReleaseChunk(DynamicVBOChunkHandle&, uint32_t, uint32_t) override {}
    void DrawChunk(DynamicVBOChunkHandle&, uint32_t requiredChannels, uint32_t availableChannels, VertexDeclaration* declaration,
        const DynamicVBODrawRange*, int32_t) override
    {
        drawnChannels.push_back(requiredChannels);
        declarations.push_back(declaration);
        availableChannelsDrawn.push_back(availableChannels);
        if (onDraw)
            onDraw();
    }
    void ResetFrameUsage(uint32_t) override {}
    void* AllocateVertexSpace(uint32_t, const DynamicVBOChunkHandle&) override { return nullptr; }
    void* AllocateIndexSpace(uint32_t, const DynamicVBOChunkHandle&) override { return nullptr; }
    void DrawChunkRanges(const DynamicVBOChunkHandle&, uint32_t, uint32_t, VertexDeclaration*, DrawBuffersRange*, int32_t, uint32_t) override {}
    void ReleaseChunkSpace(const DynamicVBOChunkHandle&, uint32_t, uint32_t) override {}

    std::vector<uint8_t> vertices;
    std::vector<uint16_t> indices;
    uint32_t chunkStride = 0;
    std::vector<uint32_t> drawnChannels, availableChannelsDrawn;
    std::vector<VertexDeclaration*> declarations;
    // Reads the device's state as each chunk is drawn.
    std::function<void()> onDraw;
    // Chunks of more vertices are refused.
    uint32_t maxVertices = 0xFFFFFFFFu;
};

class SpriteTraceDevice final : public DrawingTraceDevice
{
public:
    DynamicVBO* CreateDynamicVBO() override { return &vbo; }
    void DrawBuffers(GfxBuffer* indices, const VertexStreamSource* streams, int32_t streamCount, const DrawBuffersRange* ranges, int32_t count,
        VertexDeclaration* declaration, uint32_t channels) override
    {
        DrawingTraceDevice::DrawBuffers(indices, streams, streamCount, ranges, count, declaration, channels);
        for (int32_t i = 0; i < count; ++i)
            draws.push_back(BufferDraw{indices, streamCount ? streams[0].buffer : nullptr, ranges[i]});
    }
    // A pass applied leaves its vertex program active, as immediate-mode drawing asks.
    void SetShadersMainThread(const ShaderPrograms& programs, const ShaderPropertySheet* localProps, const ShaderPropertySheet* globalProps) override
    {
        DrawingTraceDevice::SetShadersMainThread(programs, localProps, globalProps);
        shadersSet = true;
    }
    bool IsShaderActive(int32_t shaderType) override { return shadersSet && shaderType == kShaderVertex; }
    // A device that cannot draw now counts the recoveries it is asked for.
    bool IsValidState() override { return validState; }
    bool HandleInvalidState() override
    {
        ++recoveries;
        return false;
    }
    bool validState = true;
    int32_t recoveries = 0;
    // Instance sheets are released right after they are handed over: their values are copied here.
    void SetShaderPropertiesShared(const ShaderPropertySheet& sheet) override
    {
        DrawingTraceDevice::SetShaderPropertiesShared(sheet);
        sharedSheets.push_back(sheet);
    }
    void SetShaderPropertiesCopied(const ShaderPropertySheet& sheet) override
    {
        DrawingTraceDevice::SetShaderPropertiesCopied(sheet);
        copiedSheets.push_back(sheet);
    }
    // Stencil states are records of their description, and the one applied last is kept with its reference.
    const DeviceStencilState* CreateStencilState(const GfxStencilStateDesc& desc) override
    {
        DrawingTraceDevice::CreateStencilState(desc);
        stencilStates.push_back(std::make_unique<DeviceStencilState>(DeviceStencilState{desc}));
        return stencilStates.back().get();
    }
    void SetStencilState(const DeviceStencilState* state, int32_t stencilRef) override
    {
        DrawingTraceDevice::SetStencilState(state, stencilRef);
        appliedStencil = state;
        appliedStencilRef = stencilRef;
    }
    struct BufferDraw
    {
        GfxBuffer* indices;
        GfxBuffer* vertices;
        DrawBuffersRange range;
    };
    RecordingDynamicVBO vbo;
    bool shadersSet = false;
    std::vector<BufferDraw> draws;
    std::vector<ShaderPropertySheet> sharedSheets, copiedSheets;
    std::vector<std::unique_ptr<DeviceStencilState>> stencilStates;
    const DeviceStencilState* appliedStencil = nullptr;
    int32_t appliedStencilRef = -1;
};

class SpriteDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    template<class T>
    T* Keep(T* object)
    {
        m_Made.push_back(object);
        return object;
    }
    Texture2D* MakeTexture(int32_t width, int32_t height);
    // Calls of the operation logged since the last ClearLog.
    int CountCalls(const char* operation) const;

    SpriteTraceDevice m_Device;
    std::vector<Object*> m_Made;
};
