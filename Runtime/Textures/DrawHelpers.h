#pragma once
// Small drawing helpers of the render loops: the textured quad in the dynamic vertex buffer, and the
// packing of every stage's parameter values into one shared buffer.
#include <cstdint>

#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class GfxDevice;
class GpuProgram;
class ParameterValueStream;
class ShaderPropertySheet;
struct GpuProgramParameters;

// The quad's vertices: position, then one texture coordinate.
struct QuadVertex
{
    float x, y, z, u, v;
};
static_assert(sizeof(QuadVertex) == 20, "quad vertices are 20 bytes");

// Corners (0,0) (0,1) (1,1) (1,0) at z 0.1; u spans rect's width left to right, v its height bottom to
// top (top to bottom when flipped). False when the buffer gave no room.
bool FillQuadVertices(GfxDevice& device, bool flip, const Rectf& rect, DynamicVBOChunkHandle& chunk);
// Draws a filled quad with position and one texture coordinate; requiredChannels are the pass's inputs.
void DrawQuadVertices(GfxDevice& device, DynamicVBOChunkHandle& chunk, uint32_t requiredChannels);

// For each stage with a program: its values from the sheets (local first, then global) appended to buffer,
// and the program and its parameters in out. The value pointers are taken once every stage is written,
// since the buffer may move while it grows; absent stages get null and 0.
void PackStageParameters(ParameterValueStream& buffer, GpuProgram* const programs[kShaderTypeCount],
    const GpuProgramParameters* const parameters[kShaderTypeCount], const ShaderPropertySheet* localSheet, const ShaderPropertySheet* globalSheet,
    ShaderPrograms& out);
