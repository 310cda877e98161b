#include "Runtime/Cameras/RenderLoops/BatchRenderer.h"

#include <cstring>

#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPass.h"

namespace
{
constexpr int32_t kPerDrawValueCount = 32;
// Transform kind bit of an odd number of negative scales.
constexpr uint32_t kOddNegativeScaleKind = 4;
// Follows INSTANCING_ON among the fixed keywords.
constexpr int32_t kProceduralInstancingKeyword = kKeywordInstancingOn + 1;
// Node batching flag of nodes whose instances a shader places itself.
constexpr uint64_t kNodeProceduralInstancing = 4;
}

namespace
{
// Inline in every node's transform, which writes it per draw.
__attribute__((always_inline)) inline void WriteOddNegativeScaleSign(GfxDevice& device, bool oddNegative)
{
    static const int32_t index = [] {
        int32_t i = -1;
        return FindBuiltinVector("orvix_WorldTransformParams", &i) ? i : -1;
    }();
    if (index < 0)
        return;
    Vector4fPacked value = device.GetBuiltinVector(index);
    const float sign = oddNegative ? -1.0f : 1.0f;
    if (value.w == sign)
        return;
    value.w = sign;
    device.SetBuiltinVector(index, value);
}
} // namespace

void SetOddNegativeScaleSign(GfxDevice& device, bool oddNegative) { WriteOddNegativeScaleSign(device, oddNegative); }

__attribute__((always_inline)) inline void BatchRenderer::SetNodeTransform(const RenderNode& node)
{
    const bool mirrored = (node.transformKind & kOddNegativeScaleKind) != 0;
    m_Device.SetWorldMatrixAndType(node.worldMatrix, static_cast<int32_t>(node.transformKind));
    WriteOddNegativeScaleSign(m_Device, mirrored);
    m_DrewMirrored = m_DrewMirrored || mirrored;
}

BatchRenderer::~BatchRenderer()
{
    Flush();
    if (m_DrewMirrored)
    {
        m_Device.SetMirroredWorld(false);
        SetOddNegativeScaleSign(m_Device, false);
    }
}

BatchRenderer::BatchRenderer(const RenderNodeQueue& queue, GfxDevice& device, bool dynamicBatching, bool instancing, bool graphicsJobs)
    : m_Queue(queue), m_Device(device), m_DynamicBatching(dynamicBatching),
      m_InstancingAllowed(instancing && IsInstancingSupported()), m_GraphicsJobs(graphicsJobs)
{
    m_Pending.reserve(128);
    // The walks' per-object values (SH, probes, volumes, lightmaps) fill the sheet once per render: room
    // for them up front spares a reallocation per value.
    DrawPropertyContextInit(m_DrawProperties, device);
    m_DrawProperties.sheet.Reserve(kPerDrawValueCount);
    m_DrawProperties.sheet.ReserveValues(kPerDrawValueCount * sizeof(Matrix4x4f));
    m_DrawProperties.sheet.ReservePending(kPerDrawValueCount);
}

// Inline where passes begin: a walk over interleaved materials begins one for nearly every object.
__attribute__((always_inline)) inline bool BatchRenderer::ApplyPass(int32_t materialID, Shader* shader, int32_t subShader, int32_t passIndex, const ShaderPropertySheet& globals,
    uint64_t nodeFlags)
{
    m_SinglePassHeld = false;
    SetAppliedPassChannels(kAppliedPassChannelsUnreported);
    // A pass applied without instancing never takes its instancing variant, whatever the global keywords say.
    ShaderPassContext& context = GetDefaultPassContext();
    const ShaderKeywordSet savedKeywords = context.keywords;
    context.keywords.Disable(kKeywordInstancingOn);
    context.keywords.Disable(kProceduralInstancingKeyword);
    if (nodeFlags & kNodeProceduralInstancing)
        context.keywords.Enable(kProceduralInstancingKeyword);
    bool applied = false;
    if (shader == nullptr)
    {
        const RenderMaterialOps* materials = GetRenderMaterialOps();
        applied = materials && materials->setPass(materialID, passIndex, m_Device, globals);
    }
    else
    {
        const RenderReplacementOps* shaders = GetRenderReplacementOps();
        applied = shaders && shaders->setShaderPass && shaders->setShaderPass(materialID, shader, subShader, passIndex, m_Device, globals);
    }
    context.keywords = savedKeywords;
    return applied;
}

void BatchRenderer::UseLayout(const InstancedPassResult& pass)
{
    if (!m_HasLayout || std::memcmp(m_LayoutStages, pass.stages, sizeof(m_LayoutStages)) != 0)
    {
        BuildInstancingProps(m_Instancing, pass.stages);
        std::memcpy(m_LayoutStages, pass.stages, sizeof(m_LayoutStages));
    }
    // Another material may share the programs: its values are the defaults.
    m_Instancing.defaultSheet = pass.materialSheet;
    // Programs without per-instance arrays give no layout, and the nodes draw as they would uninstanced.
    m_HasLayout = m_Instancing.maxInstances > 0;
    if (!m_HasLayout)
        std::memset(m_LayoutStages, 0, sizeof(m_LayoutStages));
}

void BatchRenderer::DropLayout()
{
    if (!m_HasLayout)
        return;
    ClearInstancingProps(m_Instancing);
    m_Instancing.defaultSheet = nullptr;
    std::memset(m_LayoutStages, 0, sizeof(m_LayoutStages));
    m_HasLayout = false;
}

bool BatchRenderer::BeginPass(int32_t materialID, int32_t passIndex, const ShaderPropertySheet& globals, bool noBatch, uint64_t nodeFlags)
{
    return BeginAnyPass(materialID, nullptr, -1, passIndex, globals, noBatch, nodeFlags);
}

bool BatchRenderer::BeginShaderPass(int32_t materialID, Shader* shader, int32_t subShader, int32_t passIndex, const ShaderPropertySheet& globals,
    bool noBatch, uint64_t nodeFlags)
{
    return BeginAnyPass(materialID, shader, subShader, passIndex, globals, noBatch, nodeFlags);
}

bool BatchRenderer::BeginAnyPass(int32_t materialID, Shader* shader, int32_t subShader, int32_t passIndex, const ShaderPropertySheet& globals,
    bool noBatch, uint64_t nodeFlags)
{
    const RenderMaterialOps* materials = GetRenderMaterialOps();
    const RenderReplacementOps* shaders = GetRenderReplacementOps();
    const bool canInstance =
        shader ? shaders != nullptr && shaders->setInstancedShaderPass != nullptr : materials != nullptr && materials->setInstancedPass != nullptr;
    if (!m_InstancingAllowed || !canInstance)
    {
        Flush();
        m_PassValid = ApplyPass(materialID, shader, subShader, passIndex, globals, nodeFlags);
        m_Instanced = false;
        DropLayout();
        BeginBatchState(materialID, shader, noBatch);
        return m_PassValid;
    }
    Flush();
    m_SinglePassHeld = false;
    SetAppliedPassChannels(kAppliedPassChannelsUnreported);
    InstancedPassResult pass;
    if (shader)
        shaders->setInstancedShaderPass(materialID, shader, subShader, passIndex, m_Device, globals, static_cast<uint32_t>(nodeFlags), true, pass);
    else
        materials->setInstancedPass(materialID, passIndex, m_Device, globals, static_cast<uint32_t>(nodeFlags), true, pass);
    m_PassValid = pass.applied;
    m_Instanced = pass.applied && pass.instanced;
    m_BatchInstancingBits = nodeFlags & 6u;
    if (pass.applied && pass.instanced && (nodeFlags & 2u))
        UseLayout(pass);
    else
        DropLayout();
    BeginBatchState(materialID, shader, noBatch);
    return m_PassValid;
}

__attribute__((always_inline)) inline void BatchRenderer::BeginBatchState(int32_t materialID, Shader* shader, bool noBatch)
{
    // Only a pass that reads positions lets its nodes batch: the rest draw one by one.
    const int32_t channels = GetAppliedPassChannels();
    m_PassBatches = m_PassValid && (channels == kAppliedPassChannelsUnreported || (channels >= 0 && (channels & 1) != 0));
    m_NoBatch = noBatch;
    MaterialBatchingModeFunction mode = GetMaterialBatchingModeFunction();
    BatchingModeSlot& slot = m_BatchingModes[static_cast<uint32_t>(materialID) % kBatchingModeSlots];
    if (mode == nullptr)
        m_BatchingMode = kMaterialBatchingOn;
    else if (shader != nullptr)
        // Another shader's pass batches by that shader's tag, which is read without finding the material.
        m_BatchingMode = mode(materialID, shader);
    else if (materialID != 0 && slot.material == materialID)
        m_BatchingMode = slot.mode;
    else
    {
        m_BatchingMode = mode(materialID, nullptr);
        if (materialID != 0)
            slot = BatchingModeSlot{materialID, m_BatchingMode};
    }
    m_DrawCallback = nullptr;
    m_DrawBatchCallback = nullptr;
    m_BatchKey = 0;
}

void DrawPropertyContextInit(DrawPropertyContext& context, GfxDevice& device) { context.device = &device; }

void DrawPropertyContextApply(DrawPropertyContext& context)
{
    context.sheet.Flush();
    if (context.sheet.GetCount() == 0)
        return;
    context.device->SetShaderPropertiesCopied(context.sheet);
    context.sheet.Clear(true);
}

void BatchRenderer::SetPerObjectVector(int32_t builtin, int32_t name, const Vector4f& value)
{
    Flush();
    if (builtin >= 0)
        m_Device.SetBuiltinVector(builtin, Vector4fPacked{value.x, value.y, value.z, value.w});
    m_DrawProperties.sheet.SetOrAddVector(name, value);
}

void BatchRenderer::Add(uint32_t nodeIndex, uint32_t subset)
{
    if (!m_PassValid)
    {
        m_DrawProperties.sheet.Clear(true);
        return;
    }
    const RenderNode& node = m_Queue.GetNode(nodeIndex);
    // Values written for this node change what the pending ones were drawn with: those go first.
    if (m_DrawProperties.sheet.GetCount() != 0 || m_DrawProperties.sheet.HasPendingProperties())
    {
        Flush();
        DrawPropertyContextApply(m_DrawProperties);
    }
    if (node.drawCallback != m_DrawCallback || node.drawBatchCallback != m_DrawBatchCallback || node.batchingFlags != m_BatchKey)
    {
        Flush();
        m_DrawCallback = node.drawCallback;
        m_DrawBatchCallback = node.drawBatchCallback;
        m_BatchKey = node.batchingFlags;
    }
    // An instancing variant reads its values from the per-instance arrays: its nodes go through the
    // multi-draw, one or many.
    const bool alone = !m_HasLayout && (!m_PassBatches || (node.batchingFlags & 1) == 0 || node.drawBatchCallback == nullptr || m_BatchingMode == kMaterialBatchingOff ||
                                           (m_BatchingMode == kMaterialBatchingOffWhileLODFading && node.lodFade != 0.0f));
    if (alone)
    {
        Flush();
        m_PropertyKey = node.propertySheetWords[0];
        const RenderNodeDrawEntry entry = {nodeIndex, subset};
        Draw(&entry, 1);
        return;
    }
    // Values of the run's first node that the arrays cannot carry hold for the whole run: a node whose
    // such values differ starts a run of its own.
    const bool ownValues = m_HasLayout && node.propertySheet && node.propertySheet->GetCount() != 0 &&
                           !IsSheetInstanceCompatible(m_Instancing, *node.propertySheet);
    const uint64_t valuesKey = ownValues ? (static_cast<uint64_t>(node.propertySheet->GetLayoutHash()) << 32 | node.propertySheet->GetHash()) : 0;
    if (!m_Pending.empty() && valuesKey != m_RunValuesKey)
        Flush();
    if (m_Pending.empty())
    {
        m_PropertyKey = node.propertySheetWords[0];
        if (m_HasLayout)
        {
            m_InstancePropertyCount = static_cast<int32_t>(node.propertySheetWords[1]);
            m_FitsLayout = !ownValues;
        }
        m_RunValuesKey = valuesKey;
        if (ownValues)
            m_Device.SetShaderPropertiesCopied(*node.propertySheet);
    }
    // Stored field by field: an entry assembled on the stack and copied whole stalls on the copy's load.
    m_Pending.push_back(RenderNodeDrawEntry{nodeIndex, subset});
}

int32_t BatchRenderer::BreaksBatch(const RenderNode& node, uint64_t nodeFlags)
{
    if (BreaksInstancedBatch(nodeFlags))
        return kBatchBreakInstancingBits;
    if (node.propertySheetWords[0] == m_PropertyKey)
        return 0;
    if (!m_HasLayout)
        return kBatchBreakOtherValues;
    const bool fitted = m_FitsLayout;
    const int32_t count = static_cast<int32_t>(node.propertySheetWords[1]);
    if (count == m_InstancePropertyCount)
        return fitted ? 0 : kBatchBreakValuesOutsideLayout;
    m_InstancePropertyCount = count;
    m_FitsLayout = count == 0 || (node.propertySheet != nullptr && IsSheetInstanceCompatible(m_Instancing, *node.propertySheet));
    return fitted && m_FitsLayout ? 0 : kBatchBreakValuesOutsideLayout;
}

void BatchRenderer::Flush()
{
    if (m_Pending.empty())
        return;
    Draw(m_Pending.data(), static_cast<int32_t>(m_Pending.size()));
    m_Pending.clear();
}

void BatchRenderer::DrawSingle(int32_t materialID, int32_t passIndex, const ShaderPropertySheet& globals, uint32_t nodeIndex, uint32_t subset,
    const DeviceStencilState* stencil, int32_t stencilRef, bool customDraw)
{
    DrawSingleShaderPass(materialID, nullptr, -1, passIndex, globals, nodeIndex, subset, stencil, stencilRef, customDraw);
}

void BatchRenderer::DrawSingleShaderPass(int32_t materialID, Shader* shader, int32_t subShader, int32_t passIndex, const ShaderPropertySheet& globals,
    uint32_t nodeIndex, uint32_t subset, const DeviceStencilState* stencil, int32_t stencilRef, bool customDraw)
{
    Flush();
    DropLayout();
    m_Instanced = false;
    const bool valid = ApplyPass(materialID, shader, subShader, passIndex, globals);
    if (valid && stencilRef >= 0)
        m_Device.SetStencilState(stencil, stencilRef);
    DrawPropertyContextApply(m_DrawProperties);
    // The next Add starts a batch of its own: the device no longer holds the batch's pass.
    m_PassValid = false;
    if (!valid)
        return;
    const RenderNode& node = m_Queue.GetNode(nodeIndex);
    if (customDraw && node.drawData)
    {
        SetNodeTransform(node);
        node.drawData(m_Queue, nodeIndex, static_cast<int32_t>(subset), m_Device);
        return;
    }
    const RenderNodeDrawEntry entry = {nodeIndex, subset};
    Draw(&entry, 1);
    m_SinglePassHeld = m_Queue.GetNode(nodeIndex).propertySheet == nullptr;
}

bool BatchRenderer::DrawAgain(uint32_t nodeIndex, uint32_t subset)
{
    const RenderNode& node = m_Queue.GetNode(nodeIndex);
    if (!m_SinglePassHeld || node.propertySheet != nullptr)
        return false;
    Flush();
    DrawPropertyContextApply(m_DrawProperties);
    // The held pass was applied for a single draw, without a per-instance layout: the node draws alone.
    if (node.drawCallback)
    {
        SetNodeTransform(node);
        node.drawCallback(node, static_cast<int32_t>(subset), m_Device);
    }
    return true;
}

void BatchRenderer::Draw(const RenderNodeDrawEntry* entries, int32_t count)
{
    const RenderNode& first = m_Queue.GetNode(entries[0].nodeIndex);
    if ((count == 1 && !m_HasLayout) || first.drawBatchCallback == nullptr)
    {
        for (int32_t i = 0; i < count; ++i)
        {
            const RenderNode& node = m_Queue.GetNode(entries[i].nodeIndex);
            if (node.drawCallback == nullptr)
                continue;
            SetNodeTransform(node);
            node.drawCallback(node, static_cast<int32_t>(entries[i].subset), m_Device);
        }
        return;
    }
    // The walks keep mirrored nodes out of unmirrored batches: the run's shaders take its first node's sign,
    // whatever the node drawn before it left.
    const bool mirrored = (first.transformKind & kOddNegativeScaleKind) != 0;
    WriteOddNegativeScaleSign(m_Device, mirrored);
    m_DrewMirrored = m_DrewMirrored || mirrored;
    const RenderNodeBatch batch = {
        entries, count, m_DynamicBatching && !m_NoBatch, 0, !m_GraphicsJobs && !m_NoBatch, m_HasLayout ? &m_Instancing : nullptr};
    first.drawBatchCallback(m_Queue, batch, m_Device);
}
