/*
 * Draws a projector's material over the renderers inside its frustum. A registered projector is
 * reached through a callback that calls AddProjectorRenderNode, which computes the matrices,
 * collects the indices of the touched nodes and stores both in the queue's memory behind one
 * callback node. DrawProjectorNode later reads that record, sets the projector matrices for each
 * touched node and calls the node's own draw callback again. ReleaseProjectorNode gives back the
 * material data the record holds.
 */
#include "Runtime/Lighting/Projectors.h"

#include <cstring>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraRendering.h"
#include "Runtime/GfxDevice/utilities/GeometryTests.h"
#include "Runtime/Cameras/RenderLoops/BatchRenderer.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Cameras/RenderNode.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/RendererSceneHelpers.h"
#include "Runtime/Objects/Transform/TransformHierarchy.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/Shader.h"

namespace
{
Matrix4x4f Scale(float x, float y, float z)
{
    Matrix4x4f m;
    Matrix4x4SetScale(m, Vector3f(x, y, z));
    return m;
}

Matrix4x4f Translate(float x, float y, float z)
{
    Matrix4x4f m;
    Matrix4x4SetTranslate(m, Vector3f(x, y, z));
    return m;
}

// Products applied right to left: the last factor acts first.
Matrix4x4f Product(std::initializer_list<Matrix4x4f> factors)
{
    // Starts from identity and multiplies on the right in list order, so in {A, B, C} a point
    // passes through C, then B, then A.
    Matrix4x4f out = Matrix4x4f::identity;
    for (const Matrix4x4f& f : factors)
        Matrix4x4MultiplyInPlace(out, f);
    return out;
}

// Identity whose first row reads local z.
Matrix4x4f DepthToX()
{
    Matrix4x4f d = Matrix4x4f::identity;
    // Maps (x, y, z) to (z, y, z), so a shader finds the depth in the x coordinate of the result.
    d.Get(0, 0) = 0.0f;
    d.Get(0, 2) = 1.0f;
    return d;
}

struct ProjectorMatrixIndices
{
    int32_t projector = -1, distance = -1, clip = -1;
};

const ProjectorMatrixIndices& MatrixIndices()
{
    // Looked up once, on first use. An index that stays -1 makes SetBuiltin skip that matrix.
    static const ProjectorMatrixIndices indices = [] {
        ProjectorMatrixIndices i;
        FindBuiltinMatrix("orvix_Projector", &i.projector);
        FindBuiltinMatrix("orvix_ProjectorDistance", &i.distance);
        FindBuiltinMatrix("orvix_ProjectorClip", &i.clip);
        return i;
    }();
    return indices;
}

// A missing material, shader or runtime form counts as not ignoring, so such a slot is still
// drawn.
bool IgnoresProjectors(int32_t materialID)
{
    Material* material = dynamic_object_cast<Material>(ResolveInstanceIdFast(materialID));
    Shader* shader = material ? MaterialGetShader(*material) : nullptr;
    const RoziroVerShader* form = shader ? shader->GetRuntimeForm() : nullptr;
    return form && form->ignoreProjector;
}

void SetBuiltin(GfxDevice& device, int32_t index, const Matrix4x4f& m)
{
    if (index >= 0)
        device.SetBuiltinMatrix(index, m);
}
} // namespace

Matrix4x4f ProjectorProjection(const ProjectorSettings& p)
{
    Matrix4x4f m;
    if (p.orthographic)
    {
        // The orthographic size is half the height. Size 10 with aspect ratio 2 covers -20 to 20
        // across and -10 to 10 upwards.
        const float s = p.orthographicSize;
        Matrix4x4SetOrtho(m, -s * p.aspectRatio, s * p.aspectRatio, -s, s, p.nearClipPlane, p.farClipPlane);
    }
    else
        Matrix4x4SetPerspective(m, p.fieldOfView, p.aspectRatio, p.nearClipPlane, p.farClipPlane);
    return m;
}

void ComputeProjectorMatrices(const ProjectorSettings& p, Material& material, ProjectorDrawData& out)
{
    const Matrix4x4f& w = p.worldToLocal;
    const Matrix4x4f projection = ProjectorProjection(p);
    // Halving x and y before the projection and adding 0.5 after it turns the -1 to 1 range into 0
    // to 1 texture coordinates: the right edge becomes 0.5 + 0.5 = 1. Local depth runs along +z,
    // as the two matrices below read it, so z is negated for the projection.
    out.projectorMatrix = Product({Translate(0.5f, 0.5f, 0.0f), projection, Scale(1, 1, -1), Scale(0.5f, 0.5f, 1), w});
    const float far = p.farClipPlane;
    // Depth as a fraction of the far distance: with a far plane of 100, a point 25 ahead reads
    // 0.25.
    out.distanceMatrix = Product({DepthToX(), Scale(1.0f / far, 1.0f / far, 1.0f / far), w});
    const float depth = 1.0f / (p.farClipPlane - p.nearClipPlane);
    const float n = p.nearClipPlane;
    // Depth between the planes as 0 to 1: with near 10 and far 110, a point 60 ahead gives (60 -
    // 10) / 100 = 0.5.
    out.clipMatrix = Product({DepthToX(), Scale(depth, depth, depth), Translate(-n, -n, -n), w});
    // The same projection without the shift to texture coordinates, since the frustum planes are
    // extracted from the plain -1 to 1 form.
    out.frustumMatrix = Product({projection, Scale(1, 1, -1), w});
    out.materialID = material.GetInstanceID();
    out.zero = 0;
    out.passCount = MaterialGetPassCount(material);
}

bool AddProjectorRenderNode(uint32_t projectorKey, RenderNode& freeNode, const ProjectorSettings& p, RenderNodeQueue& queue, const Camera& camera)
{
    Material* material = dynamic_object_cast<Material>(ResolveInstanceIdFast(p.materialID));
    if (!material)
        return false;
    // Cameras here render no single scene: the layer decides, and a camera that replaces its shaders gets
    // no projections.
    if ((camera.GetCullingMask() & (1u << (p.layer & 31))) == 0 || camera.GetReplacementShader())
        return false;
    ProjectorDrawData data = {};
    ComputeProjectorMatrices(p, *material, data);
    Plane planes[6];
    ExtractFrustumPlanes(data.frustumMatrix, planes);

    // Collected in a temporary array first, because the number of touched nodes must be known
    // before the queue memory is requested.
    dynamic_array<uint32_t> hits(kMemTempJobAlloc);
    for (size_t i = 0; i < queue.GetNodeCount(); ++i)
    {
        const RenderNode& node = queue.GetNode(i);
        // The free node and earlier projectors' nodes sit in the queue too, blank bounds at the origin:
        // only renderers are projected onto.
        if (&node == &freeNode || node.nodeKind != kRenderNodeFromRenderer)
            continue;
        // The projector's ignore mask is tested before the bounds. Masking the layer with 31 keeps
        // the shift within the 32-bit mask.
        if ((p.ignoreLayers & (1u << (node.layer & 31))) == 0 && AABBInsideFrustum(node.worldBounds, planes))
            hits.push_back(static_cast<uint32_t>(i));
    }
    if (hits.empty())
        return false;
    uint32_t* nodes = static_cast<uint32_t*>(queue.Allocate(hits.size() * sizeof(uint32_t)));
    ProjectorDrawData* stored = static_cast<ProjectorDrawData*>(queue.Allocate(sizeof(ProjectorDrawData)));
    if (!nodes || !stored)
        return false;
    // The record keeps indices into the queue and a pointer to it, so the nodes must keep their
    // positions until the projector has been drawn.
    std::memcpy(nodes, hits.data(), hits.size() * sizeof(uint32_t));
    // Fetched after the last early return, because ReleaseProjectorNode, which releases it, is
    // attached only to a completed node.
    data.sharedMaterial = MaterialGetSharedData(*material);
    data.nodeCount = static_cast<int32_t>(hits.size());
    data.queue = &queue;
    data.nodes = nodes;
    *stored = data;

    // The node is overwritten only once everything has succeeded. It starts from a default node,
    // so nothing left in it from earlier use survives.
    freeNode = RenderNode();
    freeNode.nodeKind = kRenderNodeCallback;
    freeNode.worldMatrix = Matrix4x4f::identity;
    freeNode.layer = projectorKey;
    freeNode.drawCallback = &DrawProjectorNode;
    freeNode.cleanupCallback = &ReleaseProjectorNode;
    freeNode.customData = stored;
    freeNode.lightmapIndex = freeNode.realtimeLightmapIndex = 0xFFFF;
    return true;
}

namespace
{
// Gives AddProjectorRenderNode the signature the render manager calls and turns the untyped
// pointer back into the settings record.
bool AddRegisteredProjectorNode(void* projector, uint32_t key, RenderNode& freeNode, RenderNodeQueue& queue, const Camera& camera)
{
    return AddProjectorRenderNode(key, freeNode, *static_cast<const ProjectorSettings*>(projector), queue, camera);
}
} // namespace

void RegisterProjector(uint32_t projectorKey, const ProjectorSettings& projector)
{
    // The cast only satisfies the untyped parameter, and the callback restores the const. The
    // address is handed over, not a copy, so later changes to the record show in the next node
    // preparation.
    GetRenderManager().AddProjector(projectorKey, &AddRegisteredProjectorNode, const_cast<ProjectorSettings*>(&projector));
}

void UnregisterProjector(uint32_t projectorKey) { GetRenderManager().RemoveProjector(projectorKey); }

void DrawProjectorNode(const RenderNode& projectorNode, int32_t, GfxDevice& device)
{
    const ProjectorDrawData& d = *static_cast<const ProjectorDrawData*>(projectorNode.customData);
    const RenderMaterialOps* materials = GetRenderMaterialOps();
    if (!materials || !materials->setPass)
        return;
    // The world and view matrices are saved because the nodes' draws below replace the world
    // matrix, and their callbacks may set more. Both are put back at the end.
    const ProjectorMatrixIndices& names = MatrixIndices();
    const Matrix4x4f savedWorld = device.GetWorldMatrix();
    const Matrix4x4f savedView = device.GetBuiltinMatrix(kBuiltinMatrixView);
    bool drewMirrored = false;
    for (int32_t i = 0; i < d.nodeCount; ++i)
    {
        const RenderNode& node = d.queue->GetNode(d.nodes[i]);
        // Each projector matrix starts from world space, so multiplying by the node's world matrix
        // lets the shader apply it to object-space vertices.
        Matrix4x4f m = d.projectorMatrix;
        Matrix4x4MultiplyInPlace(m, node.worldMatrix);
        SetBuiltin(device, names.projector, m);
        m = d.distanceMatrix;
        Matrix4x4MultiplyInPlace(m, node.worldMatrix);
        SetBuiltin(device, names.distance, m);
        m = d.clipMatrix;
        Matrix4x4MultiplyInPlace(m, node.worldMatrix);
        SetBuiltin(device, names.clip, m);
        // As the render loops set a node's transform: a mirrored renderer flips its winding.
        const bool mirrored = (node.transformKind & kOddNegativeScaleTransform) != 0;
        device.SetWorldMatrixAndType(node.worldMatrix, static_cast<int32_t>(node.transformKind));
        SetOddNegativeScaleSign(device, mirrored);
        drewMirrored = drewMirrored || mirrored;
        if (!node.drawCallback)
            continue;
        // Passes form the outer loop, so the material is set once for each pass and node and then
        // used for the node's submeshes.
        for (int32_t pass = 0; pass < d.passCount; ++pass)
        {
            // The material seam adds the material's keywords to the pass and takes them off again.
            if (!materials->setPass(d.materialID, pass, device, GetCameraShaderProperties()))
                continue;
            for (uint32_t k = 0; k < node.materialCount; ++k)
            {
                const RenderNodeMaterial& slot = node.materials[k];
                if (!IgnoresProjectors(slot.materialID))
                    node.drawCallback(node, slot.subMeshIndex, device);
            }
        }
    }
    // The winding state is reset only if a mirrored node was drawn, as otherwise the last node
    // already left it unmirrored.
    if (drewMirrored)
    {
        device.SetMirroredWorld(false);
        SetOddNegativeScaleSign(device, false);
    }
    device.SetViewMatrix(savedView);
    device.SetWorldMatrix(savedWorld);
}

void ReleaseProjectorNode(RenderNode& node)
{
    ProjectorDrawData* d = static_cast<ProjectorDrawData*>(node.customData);
    if (d && d->sharedMaterial)
    {
        // Clearing the pointer makes a second call harmless. The record itself lies in the queue's
        // pages and is not freed here.
        d->sharedMaterial->Release();
        d->sharedMaterial = nullptr;
    }
}
