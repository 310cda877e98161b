#pragma once
// A VR camera's render: both eyes from one shared culling pass or one cull per eye, each eye bracketed by
// the VR device and drawn with the eye's own matrices.
#include <cstdint>

#include "Runtime/Cameras/Camera.h"

class GfxDevice;
struct CullingResults;
struct ShaderPassContext;

// The render manager calls it for every camera that renders stereo, with render flags 4 and its
// DefaultPerformEyeRenderFunction, which renders each eye with its culling results.
void CameraRenderStereo(Camera& camera, uint32_t renderFlags, uint32_t extraCullingFlags, Camera::PerformEyeRenderFunction& performEyeRender);
// Whether the camera draws both eyes from one culling pass.
bool CameraRendersEyesFromOneCull(const Camera& camera);
// 0 multi-pass, 1 single-pass (double-wide), 2 instanced.
int32_t CameraGetSinglePassStereoMode(const Camera& camera);

// With render flag 2 (double-wide) or 0x100 (instanced): the device's single-pass mode and keyword, and
// each target eye's matrices and viewport on the device. scaleByRenderScale undoes the eye viewport scale
// (the depth texture passes). Otherwise nothing.
void CameraSetupStereoMatrices(Camera& camera, GfxDevice& device, ShaderPassContext& context, uint32_t renderFlags, bool scaleByRenderScale);
void CameraEndStereo(GfxDevice& device, ShaderPassContext& context, uint32_t renderFlags);
// The keyword of the device's single-pass stereo mode (1 double-wide, 2 instanced, 3 multiview).
int32_t GetSinglePassStereoKeyword(int32_t mode);
