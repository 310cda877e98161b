#include "Runtime/Cameras/RenderLoops/ForwardShaderRenderLoop.h"

#include <algorithm>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraRendering.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Cameras/RenderLoops/BatchRenderer.h"
#include "Runtime/Cameras/RenderLoops/DepthReplacementPasses.h"
#include "Runtime/Cameras/RenderLoops/PerObjectState.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Shaders/ShaderTags.h"

namespace
{
enum
{
    kMaxPassesPerEntry = 8,
};

enum TransparencySortMode : int32_t
{
    kSortDefault = 0,
    kSortPerspective = 1,
    kSortOrthographic = 2,
    kSortCustomAxis = 3,
};

// Larger is nearer: minus the squared distance, the view-space z, or minus the distance along the axis.
float SortDistance(const Vector3f& cameraPosition, const Vector3f& viewDirection, int32_t mode, const Vector3f& axis, const AABB& bounds)
{
    const Vector3f centre = bounds.m_Center;
    if (mode == kSortOrthographic)
        return -Dot(centre - cameraPosition, viewDirection);
    if (mode == kSortCustomAxis)
        return -Dot(centre, axis);
    return -SqrMagnitude(centre - cameraPosition);
}
} // namespace

void BuildRenderObjectEntries(Camera& camera, CullingResults& results, dynamic_array<RenderObjectEntry>& opaque,
    dynamic_array<RenderObjectEntry>& transparent)
{
    const RenderMaterialOps* materials = GetRenderMaterialOps();
    if (!materials)
        return;
    const Matrix4x4f cameraToWorld = camera.GetCameraToWorldMatrix();
    const Vector3f position = cameraToWorld.GetPosition();
    const Vector3f forward = -cameraToWorld.GetAxisZ();
    // The project's transparency sort as it is now; the default follows the camera's projection.
    int32_t mode = GraphicsSettingsExists() ? GetGraphicsSettings().m_TransparencySortMode : kSortDefault;
    const Vector3f axis = GraphicsSettingsExists() ? GetGraphicsSettings().m_TransparencySortAxis : Vector3f(0, 0, 1);
    if (mode < kSortPerspective || mode > kSortCustomAxis)
        mode = camera.GetOrthographic() ? kSortOrthographic : kSortPerspective;
    const RenderNodeQueue& queue = results.GetQueue();
    ReplacementRecord replacement;
    replacement.shader = results.replacementShader;
    replacement.tagName = results.replacementTag;
    const RenderReplacementOps* replacementOps = replacement.shader ? GetRenderReplacementOps() : nullptr;
    if (replacement.shader && !replacementOps)
        return;
    for (size_t i = 0; i < queue.GetNodeCount(); ++i)
    {
        const RenderNode& node = queue.GetNode(i);
        // Shadows-only renderers cast into shadow maps and draw nothing in the picture.
        if (node.rendererFlags.castShadows == 3)
            continue;
        const float distance = SortDistance(position, forward, mode, axis, node.worldBounds);
        for (uint32_t slot = 0; slot < node.materialCount; ++slot)
        {
            const RenderNodeMaterial& m = queue.GetMaterial(node, slot);
            if (m.materialID == 0)
                continue;
            int32_t subShader = -1;
            int32_t renderQueue;
            if (replacement.shader)
            {
                // A material without a matching sub-shader is not drawn by a replacement render.
                subShader = ChooseReplacementSubShader(m.materialID, replacement);
                if (subShader < 0)
                    continue;
                renderQueue = replacementOps->getReplacementQueue(m.materialID, replacement.shader, subShader);
            }
            else
                renderQueue = materials->getRenderQueue(m.materialID);
            if (renderQueue < 0)
                continue;
            RenderObjectEntry entry{m.materialID, static_cast<uint32_t>(i), renderQueue, static_cast<uint16_t>(m.subMeshIndex),
                static_cast<uint16_t>(slot), distance, replacement.shader, subShader};
            (renderQueue <= kRenderQueueOpaqueLast ? opaque : transparent).push_back(entry);
        }
    }
}

void SortRenderObjectEntries(dynamic_array<RenderObjectEntry>& entries, bool opaque)
{
    // Opaque: few state changes first, then near to far for early depth rejection. Transparent: far to
    // near so blending composes. Ties keep scene order through the node index, without the stable
    // sort's buffer.
    std::sort(entries.begin(), entries.end(), [opaque](const RenderObjectEntry& a, const RenderObjectEntry& b) {
        if (a.renderQueue != b.renderQueue)
            return a.renderQueue < b.renderQueue;
        if (opaque)
        {
            if (a.materialID != b.materialID)
                return a.materialID < b.materialID;
            if (a.sortDistance != b.sortDistance)
                return a.sortDistance > b.sortDistance;
        }
        else if (a.sortDistance != b.sortDistance)
            return a.sortDistance < b.sortDistance;
        if (a.nodeIndex != b.nodeIndex)
            return a.nodeIndex < b.nodeIndex;
        return a.materialSlot < b.materialSlot;
    });
}

void RunForwardShaderLoop(Camera& camera, CullingResults& results, dynamic_array<RenderObjectEntry>& entries, GfxDevice& device,
    ShaderPropertySheet& globals, bool vertexLit)
{
    const RenderMaterialOps* materials = GetRenderMaterialOps();
    if (!materials)
        return;
    (void)camera;
    const ForwardLightingOps* lighting = GetForwardLightingOps();
    BatchRenderer batches(results.GetQueue(), device, true, true);
    LightmapSTState lightmapST;
    LightmapSTStateInit(lightmapST, batches);
    ObjectLightingState objectLighting;
    ObjectLightingStateInit(objectLighting, batches);
    const RenderReplacementOps* replacementOps = GetRenderReplacementOps();
    int32_t batchMaterial = 0, batchPass = -1;
    const Shader* batchShader = nullptr;
    // The instancing bits of the nodes the pass was applied for: they choose its variant.
    uint64_t batchInstancing = 0;
    // The entry's passes of a light mode: its replacement sub-shader's, else its material's.
    auto findPasses = [&](const RenderObjectEntry& entry, int32_t lightMode, int32_t* passes) {
        if (entry.replacementShader == nullptr)
            return materials->findPasses(entry.materialID, lightMode, passes, kMaxPassesPerEntry);
        return replacementOps ? replacementOps->findShaderPasses(entry.replacementShader, entry.replacementSubShader, lightMode, passes, kMaxPassesPerEntry)
                              : 0;
    };
    auto drawSingle = [&](const RenderObjectEntry& entry, int32_t pass) {
        if (entry.replacementShader)
            batches.DrawSingleShaderPass(entry.materialID, entry.replacementShader, entry.replacementSubShader, pass, globals, entry.nodeIndex,
                entry.subsetIndex);
        else
            batches.DrawSingle(entry.materialID, pass, globals, entry.nodeIndex, entry.subsetIndex);
    };
    for (const RenderObjectEntry& entry : entries)
    {
        const RenderNode& node = results.GetQueue().GetNode(entry.nodeIndex);
        if (!node.drawCallback)
            continue;
        int32_t passes[kMaxPassesPerEntry];
        int32_t count = findPasses(entry, vertexLit ? kLightModeVertex : kLightModeForwardBase, passes);
        const bool lit = count > 0;
        if (!lit)
            count = findPasses(entry, kLightModeAlways, passes);
        if (count <= 0)
            continue;
        SetNodeLightmapST(lightmapST, node);
        SetNodeReflectionProbes(objectLighting.reflections, node);
        SetNodeProbeVolume(objectLighting.volume, objectLighting.probes, node);
        if (lit && lighting && lighting->setupBasePass)
        {
            // The object's lights land in the globals and keywords, which a pass reads as it is applied:
            // a lit object applies its own passes.
            batches.Flush();
            SphericalHarmonicsL2 sh;
            lighting->setupBasePass(node, objectLighting.probes, globals, sh);
            SetObjectSHValue(objectLighting.sh, sh);
            for (int32_t p = 0; p < count; ++p)
                drawSingle(entry, passes[p]);
            batchPass = -1;
            continue;
        }
        // Passes that read no light set see zero SH.
        SetObjectSHValue(objectLighting.sh, SphericalHarmonicsL2());
        // A node that may draw instanced keeps its own values in an instanced run (the batch renderer keeps
        // runs of differing values apart).
        bool instancedWithOwnValues = false;
        if (node.propertySheet && (node.batchingFlags & 2u) && !entry.replacementShader && count == 1)
        {
            if (entry.materialID != batchMaterial || passes[0] != batchPass || batchShader != nullptr || (node.batchingFlags & 6u) != batchInstancing)
            {
                batches.BeginPass(entry.materialID, passes[0], globals, false, node.batchingFlags);
                batchMaterial = entry.materialID;
                batchPass = passes[0];
                batchShader = nullptr;
                batchInstancing = node.batchingFlags & 6u;
            }
            instancedWithOwnValues = batches.GetInstancingLayout() != nullptr;
        }
        if (node.propertySheet && !instancedWithOwnValues)
        {
            // Its own values override the pass's: it draws alone, and the pass is applied afresh after it.
            batches.Flush();
            for (int32_t p = 0; p < count; ++p)
                drawSingle(entry, passes[p]);
            batchPass = -1;
            continue;
        }
        for (int32_t p = 0; p < count; ++p)
        {
            if (entry.materialID != batchMaterial || passes[p] != batchPass || entry.replacementShader != batchShader ||
                (node.batchingFlags & 6u) != batchInstancing)
            {
                // Replacement sub-shaders draw without instancing: their variants are not the material's.
                if (entry.replacementShader)
                    batches.BeginShaderPass(entry.materialID, entry.replacementShader, entry.replacementSubShader, passes[p], globals, false);
                else
                    batches.BeginPass(entry.materialID, passes[p], globals, false, node.batchingFlags);
                batchMaterial = entry.materialID;
                batchPass = passes[p];
                batchShader = entry.replacementShader;
                batchInstancing = node.batchingFlags & 6u;
            }
            batches.Add(entry.nodeIndex, entry.subsetIndex);
        }
    }
    batches.Flush();
}
