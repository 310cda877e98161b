#pragma once
#include "Runtime/GfxDevice/ShaderPropertyNames.h"

// The camera render's own property names (its depth textures and reflection matrix) and those of the
// cubemap blend, copy and blur passes. None is a built-in value, so each names an entry of the registry:
// they are made at start-up, and made again in a later start's new registry. Code that runs without a
// start-up gets them on first use.
struct CameraRenderPropertyNames
{
    ShaderPropertyName depthTexture, depthNormalsTexture, lastDepthTexture, lastDepthNormalsTexture, reflection;
    ShaderPropertyName mainTex, texel, level, scale, radius, texA, texB, value;
};
const CameraRenderPropertyNames& GetCameraRenderPropertyNames();
