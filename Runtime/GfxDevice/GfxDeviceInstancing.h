#pragma once
// GPU instancing in the device layer: which properties of a pass are per instance, whether a renderer's
// own sheet can take part, the per-draw instance sheets and the instanced draws of a run of renderers.
#include <cstdint>
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"

class GfxDevice;
class ShaderPropertySheet;
struct GpuProgramParameters;

// The built-in per-instance arrays; the index is the bit in InstancingProps::builtinMask.
enum InstancingBuiltin : int32_t
{
    kInstancingLODFade = 0,        // float
    kInstancingSpriteFlip = 1,     // vector
    kInstancingSpriteColor = 2,    // vector
    kInstancingObjectToWorld = 3,  // matrix
    kInstancingWorldToObject = 4,  // matrix
    kInstancingBuiltinCount = 5,
};
struct InstancingNames
{
    ShaderPropertyName builtins[kInstancingBuiltinCount];
    ShaderPropertyName baseInstanceID;
};
// Registered once, whichever thread asks first.
const InstancingNames& GetInstancingNames();

// Whether the device draws instanced: bit 11 of the capabilities' shader features, copied each time the
// capabilities are set up (the render loop reads this copy).
bool IsInstancingSupported();
// The copy itself; the engine's capabilities-ready callback from start-up to shutdown.
void UpdateInstancingSupport();

// Kinds of InstancingProp: 0 used by the pass but not per instance; 1 float, 2 vector, 3 matrix.
struct InstancingProp
{
    ShaderPropertyName name;
    int32_t kind;
};
struct InstancingProps
{
    int32_t maxInstances = 0; // 0: the pass is not instanced
    uint32_t builtinMask = 0;
    const ShaderPropertySheet* defaultSheet = nullptr; // the material's values; set by the caller
    std::vector<InstancingProp> props;                 // by identifier, one entry each
    int32_t propertyCount = 0;
    int32_t bytesPerInstance = 0;
};

// What a renderer brings to an instanced draw.
struct InstancingNode
{
    Matrix4x4f world;
    uint32_t transformFlags; // bit 2 mirrored
    const ShaderPropertySheet* sheet; // the renderer's own, or null
    uint32_t meshKey;
    uint32_t secondKey;
    float lodFade;
    ColorRGBA spriteColor;
    uint8_t flipX, flipY;
};
// An entry of a sorted run: the node and the sub-mesh it draws.
struct InstancingListEntry
{
    int32_t node;
    int32_t subMesh;
};

// From the parameters of up to six stage programs (null stages are skipped).
void BuildInstancingProps(InstancingProps& props, const GpuProgramParameters* const stages[6]);
void ClearInstancingProps(InstancingProps& props);
// Only single floats, vectors and matrices, none of them known to the pass as not per instance or as
// another kind.
bool IsSheetInstanceCompatible(const InstancingProps& props, const ShaderPropertySheet& sheet);
// A temporary sheet (reference 1) with an array of instanceCount elements for every per-instance property.
ShaderPropertySheet* CreateInstanceSheet(const InstancingProps& props, int32_t instanceCount);
// Instances firstInstance ... firstInstance + count - 1 of every array of the sheet from the entries' nodes.
void FillInstanceData(const InstancingProps& props, ShaderPropertySheet& sheet, int32_t firstInstance, const InstancingListEntry* entries, int32_t count,
    const InstancingNode* nodes);
// The LOD fade value as the arrays keep it: -v for v <= 0, else sixteenths below 1.
float InstancingLODFade(float value);

// The geometry of a node's sub-mesh for a draw; false skips the draw.
struct InstancedGeometry
{
    GfxBuffer* indexBuffer = nullptr;
    VertexStreamSource streams[4] = {};
    int32_t streamCount = 0;
    DrawBuffersRange range = {};
    VertexDeclaration* declaration = nullptr;
    uint32_t channelMask = 0;
};
typedef bool (*InstancingGeometryCallback)(void* user, const InstancingNode& node, int32_t subMesh, InstancedGeometry& out);

// Draws a sorted run: one instance sheet per maxInstances instances, one draw per mesh and sub-mesh.
void DrawInstancedNodes(GfxDevice& device, const InstancingProps& props, const InstancingNode* nodes, const InstancingListEntry* entries, int32_t count,
    InstancingGeometryCallback geometry, void* user);

// A command buffer's instanced mesh: the user sheet's "orvix_ObjectToWorldArray" gives one matrix per
// instance (none: nothing is drawn); per-instance values it lacks, or holds too few of, come from the
// material's sheet. Drawn in chunks of maxInstances instances.
void DrawMeshInstanced(GfxDevice& device, const InstancingProps& props, const ShaderPropertySheet& userSheet, const InstancedGeometry& geometry);
