#pragma once
// The shader "Hidden/VideoDecode" that turns decoded planes into RGBA on the graphics device, its table
// of named passes (built by name, once, and again after its material is destroyed) and the blits through
// them. Main thread only.
#include <cstdint>

class Material;
class RenderTexture;
class Texture;

struct VideoDecodePassEntry
{
    int32_t pass = -1;
    Material* material = nullptr;
};

enum : int32_t
{
    kVideoDecodePassCount = 13,
};

const VideoDecodePassEntry& GetVideoDecodePass(int32_t index);
const VideoDecodePassEntry& GetCompositePass();
bool IsVideoDecodeShaderAvailable();
bool VideoDecodeBlit(int32_t pass, Texture* source, RenderTexture* target);
bool VideoDecodeBlitPlanes(int32_t pass, Texture* luma, Texture* chroma, RenderTexture* target);
bool VideoDecodeBlitThreePlanes(int32_t pass, Texture* luma, Texture* blueDifference, Texture* redDifference, RenderTexture* target);
// Draws the texture as a quad over (x0, y0)-(x1, y1) with the composite pass.
bool VideoCompositeQuad(Texture* texture, float x0, float y0, float x1, float y1, float z, float u0, float v0, float u1, float v1, float alpha);
void InitVideoDecodeShaders();
void ReleaseVideoDecodeShaders();
void ResetPlatformDecodePasses();
void ClearVideoDecodePassTable();
