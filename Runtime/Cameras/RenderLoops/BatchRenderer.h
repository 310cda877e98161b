#pragma once
// Between a loop's walk over its sorted nodes and the nodes' draw callbacks: a pass is applied once for
// a run of nodes that share it, their callbacks and their batch key, and the run reaches the first
// node's multi-draw callback in one call. A node that cannot batch draws alone through its single draw.
// With instancing allowed (and the device able to), a material and pass that take instancing are applied
// as their instancing variant for nodes that allow it, and the run reaches the multi-draw with the pass's
// per-instance layout. One per draw walk, on its stack.
#include <cstdint>

#include "Runtime/Cameras/RenderNode.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/GfxDevice/GfxDeviceInstancing.h"
#include "Runtime/GfxDevice/DynamicPropertySheet.h"

class GfxDevice;
class Shader;
struct DeviceStencilState;
struct InstancedPassResult;

// The shader's "DisableBatching" tag.
enum MaterialBatchingMode : int32_t
{
    kMaterialBatchingOn = 0,
    kMaterialBatchingOff = 1,
    kMaterialBatchingOffWhileLODFading = 2,
};

// "orvix_WorldTransformParams".w: -1 for a world matrix with an odd number of negative scales (the
// shaders flip what they derive from the winding), else 1.
void SetOddNegativeScaleSign(GfxDevice& device, bool oddNegative);

// Values that change between draws and where they go: the device (whose built-in store the per-object
// caches write as well) and a sheet handed over before the next draw. The batch renderer holds one; other
// drawing code may keep its own.
struct DrawPropertyContext
{
    GfxDevice* device = nullptr;
    // Per-object vectors join it unmerged; it is merged once before it goes to the device.
    DynamicPropertySheet sheet{kMemTempAlloc};
};
void DrawPropertyContextInit(DrawPropertyContext& context, GfxDevice& device);
// Hands the sheet's values (if any) to the device and empties it, keeping its storage.
void DrawPropertyContextApply(DrawPropertyContext& context);

// Why a node may not join the current batch.
enum BatchBreakReason : int32_t
{
    kBatchBreakInstancingBits = 1,
    kBatchBreakOtherValues = 12,
    kBatchBreakValuesOutsideLayout = 13,
};

class BatchRenderer
{
public:
    // graphicsJobs: the graphics-jobs byte of the pass context the walk draws with.
    BatchRenderer(
        const RenderNodeQueue& queue, GfxDevice& device, bool dynamicBatching, bool instancing = false, bool graphicsJobs = false);
    // What follows the walk (full-screen passes and the like) draws unmirrored.
    ~BatchRenderer();
    BatchRenderer(const BatchRenderer&) = delete;
    BatchRenderer& operator=(const BatchRenderer&) = delete;

    // Draws what is pending, then applies the pass for the nodes that follow; false when it cannot draw,
    // and every Add until the next pass draws nothing. noBatch draws each node alone. nodeFlags: the
    // batching flags of the nodes that follow (bit 1 lets them draw instanced).
    bool BeginPass(int32_t materialID, int32_t passIndex, const ShaderPropertySheet& globals, bool noBatch, uint64_t nodeFlags = 0);
    void Add(uint32_t nodeIndex, uint32_t subset);
    void Flush();
    // The same, ending the batch for a loop's own reason (non-zero); the last one that ended pending
    // nodes stays readable until the next.
    void Flush(int32_t reason)
    {
        if (!m_Pending.empty())
            m_BreakReason = reason;
        Flush();
    }
    int32_t GetLastBreakReason() const { return m_BreakReason; }
    // One node now with a pass of its own. With a stencil reference of 0 or more the stencil state is set
    // once the pass is applied (which sets the pass's own) and before the node draws. With customDraw a
    // node that has a custom draw (drawData) draws through it.
    void DrawSingle(int32_t materialID, int32_t passIndex, const ShaderPropertySheet& globals, uint32_t nodeIndex, uint32_t subset,
        const DeviceStencilState* stencil = nullptr, int32_t stencilRef = -1, bool customDraw = false);
    // The same with a pass of another shader's sub-shader (a replacement shader) over the material's values.
    bool BeginShaderPass(int32_t materialID, Shader* shader, int32_t subShader, int32_t passIndex, const ShaderPropertySheet& globals, bool noBatch,
        uint64_t nodeFlags = 0);
    void DrawSingleShaderPass(int32_t materialID, Shader* shader, int32_t subShader, int32_t passIndex, const ShaderPropertySheet& globals,
        uint32_t nodeIndex, uint32_t subset, const DeviceStencilState* stencil = nullptr, int32_t stencilRef = -1, bool customDraw = false);
    // One more node with the pass the last single draw applied, nothing having been applied since and that
    // node having had no values of its own; false (nothing drawn) otherwise. Per-draw values go first.
    bool DrawAgain(uint32_t nodeIndex, uint32_t subset);
    // Values that change between draws (the per-object caches write them): applied before the next node.
    // Merged, so that setters and lookups see every value written so far.
    ShaderPropertySheet& GetPerDrawProperties()
    {
        m_DrawProperties.sheet.Flush();
        return m_DrawProperties.sheet;
    }
    GfxDevice& GetDevice() { return m_Device; }
    // A per-object value changing: the pending nodes draw with the old one first. It goes to the device's
    // built-in store (read when a pass is applied) and to the per-draw values (for the nodes of a batch
    // whose pass is already applied). A negative builtin index writes the per-draw value only.
    void SetPerObjectVector(int32_t builtin, int32_t name, const Vector4f& value);
    bool HasValidPass() const { return m_PassValid; }
    // The batch-break test's instancing rule: a node may not join a batch applied as an instancing pass
    // when its instancing bits (1-2 of flags) differ from those the batch began with.
    bool BreaksInstancedBatch(uint64_t nodeFlags) const { return m_Instanced && ((nodeFlags ^ m_BatchInstancingBits) & 6u) != 0; }
    // The whole batch-break test the loops ask before adding a node (nodeFlags: the batching flags it is
    // tested with): 0 when it may join the current batch, else why not (kBatchBreak...). Nodes of the
    // batch's property-sheet key always join; other values join only an instanced batch whose layout
    // carries them. A change of per-instance property count re-tests the fit and keeps it for the batch.
    int32_t BreaksBatch(const RenderNode& node, uint64_t nodeFlags);
    int32_t GetPendingCount() const { return static_cast<int32_t>(m_Pending.size()); }
    // The current pass's per-instance layout; null when the nodes that follow do not draw instanced.
    const InstancingProps* GetInstancingLayout() const { return m_HasLayout ? &m_Instancing : nullptr; }

private:
    // nodeFlags bit 2: the nodes place their instances themselves (the procedural variant).
    bool ApplyPass(int32_t materialID, Shader* shader, int32_t subShader, int32_t passIndex, const ShaderPropertySheet& globals, uint64_t nodeFlags = 0);
    void Draw(const RenderNodeDrawEntry* entries, int32_t count);
    // The node's world matrix with its winding and sign.
    void SetNodeTransform(const RenderNode& node);
    // shader: the one whose pass was applied when it is not the material's own (its tag decides).
    void BeginBatchState(int32_t materialID, Shader* shader, bool noBatch);
    // shader null: the material's own active sub-shader.
    bool BeginAnyPass(int32_t materialID, Shader* shader, int32_t subShader, int32_t passIndex, const ShaderPropertySheet& globals, bool noBatch,
        uint64_t nodeFlags);
    void UseLayout(const InstancedPassResult& pass);
    void DropLayout();

    const RenderNodeQueue& m_Queue;
    GfxDevice& m_Device;
    DrawPropertyContext m_DrawProperties;
    dynamic_array<RenderNodeDrawEntry> m_Pending{kMemTempAlloc};
    RenderNodeDrawFunction m_DrawCallback = nullptr;
    RenderNodeDrawBatchFunction m_DrawBatchCallback = nullptr;
    uint64_t m_BatchKey = 0;
    // Property-sheet key of the batch's first node (or of the last node drawn alone).
    uint32_t m_PropertyKey = 0;
    // The per-instance property count the batch was last tested with, and whether those values fit the
    // layout (a node whose values do not fit has them applied to the device as per-draw values).
    int32_t m_InstancePropertyCount = 0;
    bool m_FitsLayout = false;
    int32_t m_BatchingMode = kMaterialBatchingOn;
    // Materials' own shaders' batching modes met in this walk, by material id: a walk begins many passes of
    // a few materials, and a shader's tag does not change while one runs. Id 0 is no material and is never
    // kept.
    struct BatchingModeSlot
    {
        int32_t material = 0;
        int32_t mode = kMaterialBatchingOn;
    };
    static constexpr uint32_t kBatchingModeSlots = 16;
    BatchingModeSlot m_BatchingModes[kBatchingModeSlots];
    bool m_DynamicBatching;
    bool m_PassValid = false;
    bool m_PassBatches = false;
    // The device holds the last single draw's pass with no node's own values over it.
    bool m_SinglePassHeld = false;
    bool m_NoBatch = false;
    bool m_InstancingAllowed;
    bool m_GraphicsJobs;
    // The current pass is the material's instancing pass (whether or not its nodes take the variant), and
    // the instancing bits of the nodes it began with.
    bool m_Instanced = false;
    uint64_t m_BatchInstancingBits = 0;
    // The programs the layout was built from: a pass applying the same ones keeps it.
    const GpuProgramParameters* m_LayoutStages[6] = {};
    InstancingProps m_Instancing;
    bool m_HasLayout = false;
    // A mirrored node was drawn: the device's winding and sign are put back at the end.
    bool m_DrewMirrored = false;
    // The values the pending instanced run was drawn with beyond its arrays (0: none).
    uint64_t m_RunValuesKey = 0;
    int32_t m_BreakReason = 0;
};
