#pragma once
// The process-wide map from a device render surface to the render texture that owns it, so that the
// device's active targets lead back to their textures. Device creation makes it, device destruction frees
// it; the render-texture layer fills it. Main thread only.
#include <cstddef>

struct RenderSurfaceBase;
class RenderTexture;

// Once: a second call keeps the map that exists.
void CreateRenderSurfaceToTextureMap();
void DestroyRenderSurfaceToTextureMap();
bool IsRenderSurfaceToTextureMapCreated();

// Without the map nothing is entered and nothing is found. The map's two marker addresses (all bits set,
// and that minus one) are never entered.
void RenderSurfaceToTextureMapInsert(RenderSurfaceBase* surface, RenderTexture* texture);
void RenderSurfaceToTextureMapErase(RenderSurfaceBase* surface);
RenderTexture* RenderSurfaceToTextureMapFind(RenderSurfaceBase* surface);
size_t RenderSurfaceToTextureMapBucketCount();
size_t RenderSurfaceToTextureMapSize();
