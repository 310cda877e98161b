#pragma once
// Projector rendering: a projector casts its material onto the queued renderers inside its frustum, as
// one extra render node that draws each of them again with the projector matrices set. This player has no
// projector component; the routines take the projector's values as a record.
#include <cstdint>

#include "Runtime/Foundation/Math/Matrix4x4.h"

class Camera;
class GfxDevice;
class Material;
class RenderNodeQueue;
class SharedMaterialData;
struct RenderNode;

struct ProjectorSettings
{
    Matrix4x4f worldToLocal = Matrix4x4f::identity;
    uint32_t layer = 0;
    float nearClipPlane = 0.1f;
    float farClipPlane = 100.0f;
    float fieldOfView = 60.0f; // degrees
    float aspectRatio = 1.0f;
    bool orthographic = false;
    float orthographicSize = 10.0f;
    uint32_t ignoreLayers = 0;
    int32_t materialID = 0;
};

// In the queue's pages; the affected node indices follow it.
struct ProjectorDrawData
{
    SharedMaterialData* sharedMaterial;
    Matrix4x4f projectorMatrix;
    Matrix4x4f distanceMatrix;
    Matrix4x4f clipMatrix;
    Matrix4x4f frustumMatrix;
    int32_t materialID;
    int32_t zero;
    int32_t passCount;
    int32_t nodeCount;
    const RenderNodeQueue* queue;
    const uint32_t* nodes;
};

Matrix4x4f ProjectorProjection(const ProjectorSettings& projector);
void ComputeProjectorMatrices(const ProjectorSettings& projector, Material& material, ProjectorDrawData& out);
// Sets up freeNode (a node the queue preparation set aside) as the projector's node over every queued node
// it touches; false, with the node untouched, when nothing is projected onto.
bool AddProjectorRenderNode(uint32_t projectorKey, RenderNode& freeNode, const ProjectorSettings& projector, RenderNodeQueue& queue, const Camera& camera);
// Puts the projector into the render manager's projector map under its key (a key given again replaces
// it): each camera's node preparation then lets it append its node. The record must outlive its entry.
void RegisterProjector(uint32_t projectorKey, const ProjectorSettings& projector);
void UnregisterProjector(uint32_t projectorKey);
// The node's callbacks: draws every affected node with each pass of the material; drops the material data.
void DrawProjectorNode(const RenderNode& node, int32_t subset, GfxDevice& device);
void ReleaseProjectorNode(RenderNode& node);
