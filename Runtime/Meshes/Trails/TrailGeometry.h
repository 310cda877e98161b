#pragma once
// Per-camera trail geometry: after culling, every visible trail with points gets one geometry job into a
// single dynamic vertex buffer chunk for the camera; the jobs lay the points out newest first and build the
// ribbon with the line builder. Each trail's render node then draws its range of that chunk.
#include <cstdint>

#include "Runtime/Foundation/Math/Matrix4x4.h"

class BaseRenderer;
class TrailRenderer;
struct CameraRenderData;

void TrailRendererPrepareCameraGeometry(BaseRenderer* const* renderers, int32_t count, const CameraRenderData& camera);

// The matrices the ribbon is widened in: the camera's for the view alignment, else the plane across the
// renderer's Z axis (a usable inverse even for degenerate axes).
void TrailAlignmentMatrices(TrailRenderer& trail, const Matrix4x4f& worldToCamera, const Matrix4x4f& cameraToWorld, Matrix4x4f& view,
    Matrix4x4f& inverseView);
