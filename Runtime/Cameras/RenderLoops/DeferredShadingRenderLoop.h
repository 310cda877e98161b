#pragma once
// The deferred shading loop: the opaque objects that have a "DEFERRED" pass write their surfaces into a
// G-buffer of up to five targets over the camera target's depth, marking the stencil with their lighting
// kind and light layer; each visible light is then drawn once, as a full-screen quad or as a volume mesh
// limited by the stencil, into the light target; a final pass copies that into the camera target when
// it is a separate buffer. Objects the loop cannot draw go back as leftovers for the forward loop.
//
// Threads: main thread; the entry sort and the classification run on jobs, the G-buffer draws through the
// device's job execution.
#include <cstdint>

#include "Runtime/Cameras/RenderLoops/ForwardShaderRenderLoop.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"

class Camera;
class CameraStackState;
class GfxDevice;
class Mesh;
class RenderNodeQueue;
class RenderTexture;
class ShaderPropertySheet;
struct CullingResults;
struct SharedRenderData;
struct RenderNode;

// The property names both deferred loops set (G-buffer, light buffer, light and reflection values). Those
// that are no built-in value name entries of the registry: all are made at start-up, and made again in a
// later start's new registry. Code that runs without a start-up gets them on first use.
struct DeferredRenderPropertyNames
{
    ShaderPropertyName gbuffer[5];
    ShaderPropertyName depth, lastDepth, normals, lastNormals, lightBuffer, lightPos, lightDir, lightColor, lightAsQuad, lightTexture0,
        lightTextureB0, worldToLight, srcBlend, dstBlend, stencilNonBackground, depthNormals, lastDepthNormals, reflectionsTexture,
        lightmapDecode, realtimeLightmapDecode, ambient;
    ShaderPropertyName specCube, specCubeHDR, specCubeBoxMin, specCubeBoxMax, specCubePosition, secondSpecCubePosition;
};
const DeferredRenderPropertyNames& GetDeferredRenderPropertyNames();

// Stencil bits 3, 2, 1, 0 for the first four layers (lowest first) that some light leaves out.
struct LightLayerStencilTable
{
    uint32_t mask = 0;
    int32_t bits[32];
    int32_t count = 0;
};
// 0 without lights that bake a shadow mask; else 1 when the device has five colour targets (the G-buffer
// keeps the mask), 2 when not (lightmapped objects draw forward).
int32_t DeferredGBuffer4Mode(const DeferredLight* lights, int32_t count, int32_t simultaneousTargets);
void BuildLightLayerStencilTable(LightLayerStencilTable& table, uint32_t mask);
// The layers some light with a non-zero culling mask leaves out (0 without lights).
uint32_t CombineLightCullingMasks(const uint32_t* cullingMasks, int32_t count);
// The stencil bits of the layers outside the culling mask that have one.
uint32_t LightStencilReadBits(uint32_t cullingMask, const LightLayerStencilTable& table);

// The objects that receive shadows within the shadow distance, as both deferred paths collect them for
// the lights' shadows; leftovers is set when one of them is drawn forward later.
struct ShadowReceiverBounds
{
    AABB bounds;
    bool grown = false;
    bool leftovers = false;
    // An entry's node nearer than the distance (the entry's view depth less the node's extents towards the
    // view) that receives shadows grows the bounds; true when it did.
    bool Add(const RenderNode& node, float viewDepth, const Matrix4x4f& view, float shadowDistance, bool leftover);
    // The bounds padded by 0.01 on every side; null when nothing receives.
    const AABB* Padded(AABB& out) const;
};

// Every pass of lightMode in the sub-shader an entry draws (null shader: its material's active one), in pass
// order, however many the sub-shader has: the list grows until it holds them all. Returns how many.
int32_t FindDeferredPasses(int32_t materialID, Shader* shader, int32_t subShader, int32_t lightMode, dynamic_array<int32_t>& passes);

// The G-buffer order: sorting key, queue, static batches first, then (front to back) coarse depth,
// lightmaps, batch key, geometry (larger first) and nearer first.
bool DeferredEntryLess(const RenderObjectEntry& a, const RenderObjectEntry& b, const RenderNodeQueue& queue, bool frontToBack);

// How one light is drawn: a full-screen quad, or its volume with the raster and depth it needs.
enum DeferredLightGeometry : int32_t
{
    kDeferredLightQuad = 0,
    kDeferredLightPyramid = 1,
    kDeferredLightIcosphere = 2,
    kDeferredLightIcosahedron = 3,
};
struct DeferredLightDraw
{
    int32_t geometry;
    bool stencilPrePass;
    // Cull mode (1 front, 2 back) and depth compare (4 less-equal, 5 greater) of the lighting draw.
    int32_t cullMode;
    int32_t depthCompare;
    // Stencil of the lighting draw.
    uint32_t stencilReference, stencilReadMask;
};
// Which lights bake part of their light, as each path's light draw tells them apart: deferred shading
// any light with a baked part; the legacy path only a light of dynamic objects (baked-lighting value 1),
// and it marks the volumes of all but baked-only lights (value 2).
enum DeferredLightBakeRule : int32_t
{
    kDeferredShadingBakeRule = 0,
    kLegacyDeferredBakeRule = 1,
};
DeferredLightDraw ChooseDeferredLightDraw(const DeferredLight& light, const LightLayerStencilTable& table, DeferredLightBakeRule rule = kDeferredShadingBakeRule);
// The light's world-to-light matrix as the lighting shader reads it (cookie space for directional lights,
// projected cookie space for spots).
Matrix4x4f DeferredWorldToLight(const DeferredLight& light);

class Material;
// One light into lightTarget over the camera target's depth with a pass of the lighting material: its
// values, an optional stencil pre-pass marking the pixels inside its volume, then the lit geometry
// limited by the stencil. setBlend picks the material's blend for HDR or LDR light. stencilBits join
// the references of the mark and of the lit draw (the legacy path's reserved bits), not what they read.
// valuesOnMaterial: the light's position, direction, colour and quad flag go on the material (the legacy
// path's) rather than into the globals.
void DrawDeferredLight(Camera& camera, const DeferredLight& light, Material& material, int32_t passIndex, bool setBlend, RenderTexture* lightTarget,
    RenderTexture* target, const LightLayerStencilTable& table, bool hdr, GfxDevice& device, ShaderPropertySheet& globals, uint32_t stencilBits = 0,
    bool valuesOnMaterial = false, DeferredLightBakeRule rule = kDeferredShadingBakeRule);

// Looks the light volumes up among the built-in resources before the lights draw (a missing one is
// reported once).
void LoadDeferredLightMeshes();

// Probes draw lowest importance first, and at equal importance the larger box first.
void SortDeferredReflectionProbes(dynamic_array<DeferredReflectionProbe>& probes);
// How a probe's box is drawn: as a full-screen quad when it crosses both clip planes, from inside (front
// faces culled, depth greater) when it crosses the near one, with a stencil pre-pass when it crosses none.
struct ReflectionProbeDraw
{
    bool asQuad;
    bool crossesNear;
    bool stencilPrePass;
};
ReflectionProbeDraw ChooseReflectionProbeDraw(const DeferredReflectionProbe& probe, const Vector3f& cameraPosition, const Vector3f& viewDirection,
    float nearPlane, float farPlane);
// The reflections buffer: the default reflection over every pixel that has an object, then each active probe
// blended over it (one out of view clips away or weighs nothing); null when the buffer cannot be made. The
// composite adds it onto the light target.
RenderTexture* RenderDeferredReflections(Camera& camera, CameraStackState& stack, RenderTexture* target, Material& material, RenderNodeQueue& queue,
    GfxDevice& device, ShaderPropertySheet& globals);
void CompositeDeferredReflections(Camera& camera, RenderTexture* reflections, RenderTexture* lightTarget, Material& material, bool hdr,
    GfxDevice& device, ShaderPropertySheet& globals);

// "orvix_Ambient" for the screen-space paths: the ambient colour, its red, green and blue taken to
// linear when the project renders in linear space; alpha as it is.
Vector4f DeferredAmbientValue(const Vector4f& ambient, bool linear);
// Sets it from lighting's ambient, on the device and in the globals (nothing without lighting).
void SetDeferredAmbient(GfxDevice& device, ShaderPropertySheet& globals);

struct DeferredOutputs
{
    // G-buffer 0 (the camera's depth lives with it); null when the loop drew nothing.
    RenderTexture* depthTexture = nullptr;
    RenderTexture* depthNormalsTexture = nullptr;
    // Deferred shading: depthTexture is the "Deferred Depth" copy.
    bool depthResolved = false;
    // Legacy deferred: depthTexture is the base pass's own depth (OpenGL ES 2.0).
    bool depthFromBasePass = false;
    // The forward objects' depth goes into depthTexture with its own depth buffer, not the camera's.
    bool DepthBufferFlag(int32_t renderingPath) const { return renderingPath == kRenderingPathLegacyDeferred ? depthFromBasePass : depthResolved; }
};
// Sorts and classifies the opaque list, fills the G-buffer, lights it and hands the leftovers back in
// sorted order. target is the camera target (null: the back buffer). Without the deferred shading
// material (at least two passes) nothing is drawn here and every object goes back as a leftover.
void RunDeferredShadingLoop(Camera& camera, CameraStackState& stack, RenderTexture* target, CullingResults& results,
    const dynamic_array<RenderObjectEntry>& opaque, dynamic_array<RenderObjectEntry>& leftovers, GfxDevice& device, ShaderPropertySheet& globals,
    DeferredOutputs& outputs);

// Shared with the other screen-space paths. The depth copy "Deferred Depth" on the OpenGL kinds (null
// elsewhere or when it cannot be made); the depth-normals texture combined from the G-buffer by
// "Hidden/Internal-CombineDepthNormals" (null without that shader); the leftovers' shadow-caster passes
// into colorTarget over the camera target's depth (all of them, or only the shadow receivers).
RenderTexture* ResolveDeferredDepth(GfxDevice& device, CameraStackState& stack, RenderTexture* target);
RenderTexture* CombineDepthNormals(CameraStackState& stack, GfxDevice& device, ShaderPropertySheet& globals);
// shared: the render data the queue belongs to, held by the depth pass while the device may draw it.
void RenderLeftoverDepth(Camera& camera, RenderTexture* target, const dynamic_array<RenderObjectEntry>& leftovers, const RenderNodeQueue& queue,
    RenderTexture* colorTarget, bool allObjects, GfxDevice& device, const ShaderPropertySheet& globals, SharedRenderData* shared = nullptr);
