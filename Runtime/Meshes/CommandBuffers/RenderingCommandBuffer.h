#pragma once
// A recorded list of rendering commands, replayed when a camera or light reaches the event it is attached
// to. Objects are held by instance id in per-buffer lists and resolved once per execution, so a buffer
// survives its objects and is recorded once for many frames. Shared by every event list that holds it and
// by its managed wrapper: the reference count is atomic, everything else is main-thread only.
#include <atomic>
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Cameras/RenderNode.h"
#include "Runtime/Textures/RenderTexture.h"

class ComputeShader;
struct ComputeBuffer;
class Material;
class RenderTexture;
class Shader;
class ShaderPropertySheet;
class Texture;
struct ShaderPassContext;

enum RenderTargetType : int32_t
{
    kRTTypeTemporary = 0,
    kRTTypeActive = 1,
    kRTTypeCameraTarget = 2,
    kRTTypeBuiltinCount = 20,
    // Only for texture arguments: the texture of the texture index itself.
    kRTTypeTextureItself = -1,
};

// type, property name id (temporaries; -1 none), instance id of an explicit texture (0 none).
struct RenderTargetIdentifier
{
    int32_t type = kRTTypeTemporary;
    int32_t nameID = -1;
    int32_t instanceID = 0;
};

enum RenderCommandID : uint32_t
{
    kRCDrawRenderer = 0,
    kRCDrawMesh,
    kRCDrawProcedural,
    kRCDrawProceduralIndirect,
    kRCDrawMeshInstanced,
    kRCDrawMeshInstancedIndirect,
    kRCSetComputeValueParam,
    kRCSetComputeTextureParam,
    kRCSetComputeBufferParam,
    kRCDispatchCompute,
    kRCCopyBufferCounter,
    kRCSetRenderTarget,
    kRCSetRenderTargetMulti,
    kRCSetRandomWriteTarget,
    kRCSetRandomWriteBuffer,
    kRCClearRandomWriteTargets,
    kRCSetViewport,
    kRCTextureCopy,
    kRCBlit,
    kRCClearRenderTarget,
    kRCTakeTemporaryRenderTexture,
    kRCReleaseTemporaryRenderTexture,
    kRCSetGlobalFloat,
    kRCSetGlobalVector,
    kRCSetGlobalMatrix,
    kRCSetGlobalTexture,
    kRCSetGlobalBuffer,
    kRCSetGlobalFloatArray,
    kRCSetGlobalVectorArray,
    kRCSetGlobalMatrixArray,
    kRCSetGlobalKeyword,
    kRCSetViewAndProjection,
    kRCSetGlobalDepthBias,
    kRCSetShadowSampling,
    kRCPluginEvent,
    kRCReservedPointer35,
    kRCReservedPointer36,
    kRCPluginEventWithData,
    kRCPluginCustomBlit,
    kRCPluginTextureUpdate,
    kRCCommandCount
};

enum : uint32_t
{
    kDrawEntryInstanced = 1,
};

// The recorder's parameter words of the two instanced draws, in stream order.
struct InstancedDrawWords
{
    int32_t material;
    uint32_t subMeshAndPass;
    int32_t block, entry;
};
struct InstancedIndirectDrawWords
{
    int32_t material;
    uint32_t subMeshAndPass;
    int32_t argsBuffer;
    uint32_t argsOffset;
    int32_t block, entry;
};

struct CommandBufferDrawEntry
{
    int32_t renderer = 0; // instance ids
    int32_t mesh = 0;
    int32_t material = -1; // index into the material list
    uint32_t flags = 0;
};

struct TemporaryTargetPair
{
    int32_t nameID;
    RenderTexture* texture;
};
typedef dynamic_array<TemporaryTargetPair> TemporaryTargetList;

// What an execution writes into and draws with: the render context's sheet and keywords, and the queue that
// receives the nodes of drawn renderers.
struct CommandBufferContext
{
    ShaderPassContext* pass;
    ShaderPropertySheet* globals;
    RenderNodeQueue* queue;
};

typedef void (*CommandBufferPluginEvent)(int32_t eventId);
typedef void (*CommandBufferPluginEventWithData)(int32_t eventId, void* data);

class RenderingCommandBuffer
{
public:
    explicit RenderingCommandBuffer(MemoryLabel label);
    // Every list copied, each property block shared once more; nothing resolved, count 1.
    RenderingCommandBuffer(MemoryLabel label, const RenderingCommandBuffer& source);
    ~RenderingCommandBuffer();
    RenderingCommandBuffer(const RenderingCommandBuffer&) = delete;
    RenderingCommandBuffer& operator=(const RenderingCommandBuffer&) = delete;

    MemoryLabel GetMemoryLabel() const { return m_Label; }
    void AddRef() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
    // Destroys and frees the buffer with its label at 0.
    void Release();
    int32_t GetRefCount() const { return m_RefCount.load(std::memory_order_acquire); }

    const CoreString& GetName() const { return m_Name; }
    void SetName(const char* name) { m_Name = name; }
    size_t GetSizeInBytes() const { return m_Stream.size(); }
    bool WasCleared() const { return m_Cleared; }

    // Reference lists; each returns the new entry's index.
    int32_t AddTexture(int32_t instanceID);
    int32_t AddMaterial(int32_t instanceID);
    int32_t AddRenderTexture(int32_t instanceID);
    // Takes a reference on the block; -1 for none.
    int32_t AddPropertyBlock(ShaderPropertySheet* block);
    int32_t AddDrawEntry(const CommandBufferDrawEntry& entry);

    // Recording. Passes of -1 mean every pass of the material's shader.
    void DrawRenderer(int32_t rendererID, int32_t materialID, int32_t subMesh, int32_t pass);
    void DrawMesh(int32_t meshID, const Matrix4x4f& matrix, int32_t materialID, int32_t subMesh, int32_t pass, ShaderPropertySheet* block);
    void DrawProcedural(const Matrix4x4f& matrix, int32_t materialID, int32_t pass, int32_t topology, int32_t vertexCount, int32_t instanceCount,
        ShaderPropertySheet* block);
    void DrawProceduralIndirect(const Matrix4x4f& matrix, int32_t materialID, int32_t pass, int32_t topology, int32_t argsBuffer, uint32_t argsOffset,
        ShaderPropertySheet* block);
    // The block's "orvix_ObjectToWorldArray" gives one matrix per instance; without it nothing is drawn.
    void DrawMeshInstanced(int32_t meshID, int32_t subMesh, int32_t materialID, int32_t pass, ShaderPropertySheet* block);
    // The instance count and the rest of the draw's arguments are in the arguments buffer.
    void DrawMeshInstancedIndirect(int32_t meshID, int32_t subMesh, int32_t materialID, int32_t pass, int32_t argsBuffer, uint32_t argsOffset,
        ShaderPropertySheet* block);
    // Compute shaders are held by address: whoever records one keeps it alive while the buffer holds it.
    void SetComputeValueParam(ComputeShader* shader, int32_t nameID, const void* data, uint32_t byteCount);
    // A texture by instance id (0: the target identifier names it).
    void SetComputeTextureParam(ComputeShader* shader, uint32_t kernel, int32_t nameID, int32_t textureID, const RenderTargetIdentifier& target);
    void SetComputeBufferParam(ComputeShader* shader, uint32_t kernel, int32_t nameID, int32_t buffer);
    // An arguments buffer other than 0 makes the dispatch indirect.
    void DispatchCompute(ComputeShader* shader, uint32_t kernel, uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ, int32_t argsBuffer = 0,
        uint32_t argsOffset = 0);
    // Compute buffers are recorded by value (kind and handle): the counter commands touch only the kinds
    // that carry a counter.
    void CopyBufferCounter(const ComputeBuffer& source, const ComputeBuffer& destination, uint32_t offset);
    void SetRenderTarget(const RenderTargetIdentifier& target, int32_t mipLevel = 0, int32_t cubeFace = -1, int32_t depthSlice = 0);
    void SetRenderTargetMulti(const RenderTargetIdentifier* colors, int32_t colorCount, const RenderTargetIdentifier& depth, int32_t mipLevel = 0,
        int32_t cubeFace = -1, int32_t depthSlice = 0);
    void SetRandomWriteTarget(int32_t slot, int32_t renderTextureID);
    void SetRandomWriteBuffer(int32_t slot, const ComputeBuffer& buffer, bool keepCounter);
    void ClearRandomWriteTargets();
    void SetViewport(float x, float y, float width, float height);
    // Variant 1 whole textures, 2 one element, 3 one element and mip, 4 a region.
    void CopyTexture(const RenderTargetIdentifier& source, int32_t sourceElement, int32_t sourceMip, int32_t x, int32_t y, int32_t width,
        int32_t height, const RenderTargetIdentifier& destination, int32_t destinationElement, int32_t destinationMip, int32_t destinationX,
        int32_t destinationY, int32_t variant);
    void Blit(const RenderTargetIdentifier& source, const RenderTargetIdentifier& destination, int32_t materialID, int32_t pass,
        const Vector4f& scaleOffset);
    void ClearRenderTarget(uint32_t clearFlags, const ColorRGBA& color, float depth, int32_t stencil);
    void GetTemporaryRT(int32_t nameID, const RenderTextureDesc& desc, bool useDeviceAntiAliasing, int32_t filterMode);
    void ReleaseTemporaryRT(int32_t nameID);
    void SetGlobalFloat(int32_t nameID, float value);
    void SetGlobalVector(int32_t nameID, const Vector4f& value);
    void SetGlobalMatrix(int32_t nameID, const Matrix4x4f& value);
    void SetGlobalTexture(int32_t nameID, const RenderTargetIdentifier& texture);
    void SetGlobalBuffer(int32_t nameID, int32_t buffer);
    void SetGlobalFloatArray(int32_t nameID, const float* values, int32_t count);
    void SetGlobalVectorArray(int32_t nameID, const Vector4f* values, int32_t count);
    void SetGlobalMatrixArray(int32_t nameID, const Matrix4x4f* values, int32_t count);
    void SetGlobalKeyword(int32_t keyword, bool enable);
    void SetViewProjectionMatrices(const Matrix4x4f* view, const Matrix4x4f* projection);
    void SetGlobalDepthBias(float bias, float slopeBias);
    void SetShadowSamplingMode(const RenderTargetIdentifier& shadowMap, int32_t mode);
    void IssuePluginEvent(CommandBufferPluginEvent callback, int32_t eventId);
    void IssuePluginEventAndData(CommandBufferPluginEventWithData callback, int32_t eventId, void* data);
    // The device describes the texture to the callback, which may hand it mip 0's pixels.
    void IssuePluginCustomTextureUpdate(CommandBufferPluginEventWithData callback, uint32_t eventId, uint32_t textureId);
    // Raw words, for commands that have no recorder here (and for tests of damaged streams).
    void AppendWord(uint32_t word);

    // Execution. The temporaries are the caller's list, else the buffer's own.
    void Execute(const CommandBufferContext& context, bool keepState, TemporaryTargetList* temporaries);
    TemporaryTargetPair* FindTempRTPair(int32_t nameID);
    // After a frame: the buffer's own temporaries go back to the pool and resolved references are dropped.
    void ReleaseResolved();
    void Clear();

    // Resolution, for tests and for callers that look at a target before it is used. False, with a message
    // logged once, when it does not resolve; the texture is null for the back buffer or no target.
    bool ResolveRenderTarget(const RenderTargetIdentifier& target, const char* context, RenderTexture*& result);

private:
    struct MeshNode;
    class Reader;
    // Appends the words of a plain-old-data value; pointer-sized values start on 8 bytes.
    void WriteWords(const void* data, size_t bytes);
    void WritePointer(const void* pointer);
    void WriteTarget(const RenderTargetIdentifier& target) { WriteWords(&target, sizeof(target)); }
    int32_t MaterialIndexFor(int32_t materialID);

    void Resolve();
    MeshNode* NewMeshNode();
    void PrepareDrawEntries(RenderNodeQueue& queue);
    bool RunCommand(uint32_t id, Reader& reader, const CommandBufferContext& context);
    // Applies pass (or each pass for -1) and calls draw after each that applied.
    template<class Draw>
    void ForEachPass(int32_t materialIndex, int32_t pass, const char* command, const CommandBufferContext& context, Draw&& draw);
    bool RunInstancedDraw(uint32_t id, Reader& reader, const CommandBufferContext& context);
    bool RunComputeCommand(uint32_t id, Reader& reader);
    bool ResolveTexture(int32_t textureIndex, const RenderTargetIdentifier& target, const char* context, Texture*& result);
    void ReportOnce(const char* message);
    void ReleaseOwnTemporaries();

    MemoryLabel m_Label;
    std::atomic<int32_t> m_RefCount{1};
    dynamic_array<uint8_t> m_Stream;
    dynamic_array<ShaderPropertySheet*> m_PropertyBlocks;
    dynamic_array<CommandBufferDrawEntry> m_DrawEntries;
    dynamic_array<int32_t> m_TextureIDs, m_MaterialIDs, m_RenderTextureIDs;
    CoreString m_Name;
    bool m_Cleared = false;

    // Per execution.
    dynamic_array<Texture*> m_Textures;
    dynamic_array<Material*> m_Materials;
    dynamic_array<RenderTexture*> m_RenderTextures;
    // Node index per draw entry: >= 0 a node of the queue, <= -2 mesh node -(n + 2), -1 unresolved.
    dynamic_array<int32_t> m_ResolvedEntries;
    dynamic_array<MeshNode*> m_MeshNodes;
    // The scratch blocks the mesh nodes are carved from, kept from one execution to the next.
    dynamic_array<void*> m_MeshNodeBlocks;
    RenderTexture* m_BuiltinTargets[kRTTypeBuiltinCount] = {};
    TemporaryTargetList m_OwnTemporaries;
    TemporaryTargetList* m_ActiveTempRTs = nullptr;
    RenderNodeQueue* m_Queue = nullptr;
    bool m_TargetsChanged = false;
    RenderTexture* m_ShadowSamplingTexture = nullptr;
    int32_t m_ShadowSamplingFilter = 0;
};

// One process-wide record of the texts already reported, so a message that would repeat every frame
// reaches the log once.
bool CommandBufferReportOnce(const char* message);
void CommandBufferForgetReports();
