#pragma once
// Drawing services the render loops, command buffers and GUI share: a mesh's sub-mesh (with or without
// a matrix), procedural geometry, and the per-object binding of lightmaps and shadow masks before a lit
// pass draws a node.
#include <cstdint>

#include "Runtime/Foundation/Math/Matrix4x4.h"

class GfxDevice;
class Mesh;
class MeshVertexFormat;
struct MeshRenderData;
struct ShaderKeywordSet;
class ShaderPropertySheet;

// Sub-mesh clamped to the mesh's range; a range without indices draws nothing.
void DrawMeshSubMesh(GfxDevice& device, Mesh& mesh, uint32_t channels, int32_t subMesh);
// For callers that checked the index against the mesh's sub-mesh count already.
void DrawMeshSubMeshInRange(GfxDevice& device, Mesh& mesh, uint32_t channels, uint32_t subMesh);
void DrawMesh(GfxDevice& device, Mesh& mesh, uint32_t channels, int32_t subMesh);
// One sub-mesh of what a render node holds (an index past the last draws the last). The node's values,
// when it has any, go to the device once the draw's buffers are had.
void DrawMeshRenderData(GfxDevice& device, const MeshRenderData& data, uint32_t channels, int32_t subMesh, const ShaderPropertySheet* values = nullptr);
// subMesh -1 draws every sub-mesh in order; the device's world matrix is restored afterwards.
void DrawMeshWithMatrix(GfxDevice& device, Mesh& mesh, uint32_t channels, const Matrix4x4f& matrix, int32_t subMesh, int32_t transformKind = 1);
// A mesh copied whole into the device's dynamic vertex buffer and drawn from there, on the renderers that
// take it so (stride from the format's layout for the channels, 16-bit indices, the mesh's topology); any
// other renderer draws sub-mesh 0 from the mesh's own buffers. A mesh without indices draws nothing.
void DrawMeshThroughDynamicBuffer(GfxDevice& device, Mesh& mesh, uint32_t channels, MeshVertexFormat& format);
// False, with the error, when instancing is asked for and the device has none.
bool DrawProcedural(GfxDevice& device, int32_t topology, int32_t vertexCount, int32_t instanceCount);
bool DrawProceduralIndirect(GfxDevice& device, int32_t topology, uint32_t argsBuffer, uint32_t argsOffset);
// What the graphics capabilities must offer before any indirect procedural draw, on every device.
bool CanDrawProceduralIndirect();

// Texture ids of one lightmap: colour, direction, shadow mask; 0 for none.
struct LightmapTextureTriple
{
    uint32_t ids[3];
};
// What the binding reads of the lightmap settings (the lights fill it from their frozen frame data).
struct LightmapBindingData
{
    int32_t directionalMode = 0; // 1: directional
    int32_t lightmapsMode = 1;
    const LightmapTextureTriple* baked = nullptr;
    int32_t bakedCount = 0;
    const LightmapTextureTriple* realtime = nullptr;
    int32_t realtimeCount = 0;
    bool realtimeDirectional = false;
    // Used for an index past the tables, and the shadow mask of an entry without one.
    LightmapTextureTriple defaults = {{0, 0, 0}};
};
// {static index, realtime index}; 0xFFFE and 0xFFFF mean none.
struct LightmapIndices
{
    uint16_t staticIndex;
    uint16_t realtimeIndex;
};
struct LightBakingInfo
{
    int32_t occlusionMaskChannel = -1; // 0-3, else none
    bool bakesShadowMask = false;      // baking-flag bit 3
    bool realtimeOnly = true;          // the bake type is realtime
};

void BindObjectLightmaps(GfxDevice& device, const LightmapBindingData& data, LightmapIndices indices, ShaderKeywordSet& keywords);
void BindObjectShadowMask(GfxDevice& device, bool useShadowMask, const LightmapBindingData& data, LightmapIndices indices, ShaderKeywordSet& keywords);
void BindLightOcclusionChannel(GfxDevice& device, bool mixedLighting, const LightBakingInfo& light, ShaderKeywordSet& keywords);
void BindObjectLightingForLight(GfxDevice& device, bool mixedLighting, const LightBakingInfo& light, const LightmapBindingData& data,
    LightmapIndices indices, ShaderKeywordSet& keywords);

// The current quality level's soft-vegetation switch (off without quality settings).
bool GetQualitySoftVegetation();
