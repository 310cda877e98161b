#pragma once
// What a device reads and fills of a compute shader: the records of its values (a loose uniform, or a
// member of a constant buffer), and a kernel's resource lists as a linked program's reflection fills them
// (ResolveComputeProgramResources).
#include <cstdint>
#include <vector>

struct ComputeParameterRecord
{
    int32_t name;      // property name
    int32_t baseType;  // 0 float, 1 int, 2 unsigned int
    int32_t location;  // the device's location of the value (a GL uniform location; a member's byte offset)
    int32_t arraySize; // elements; 1 for a single value
    int32_t rows;
    int32_t columns;
};

// A kernel's texture, buffer, image or constant-buffer binding: the property it answers to, a slot the
// caller keeps (-1 as the device adds it), the device's unit or binding point, and for textures the two
// sampler values (-1 without a separate sampler).
struct ComputeBindingRecord
{
    int32_t name;
    int32_t slot;
    int32_t binding;
    int32_t sampler[2];
};

struct ComputeKernelRecord
{
    std::vector<ComputeBindingRecord> images;
    std::vector<int32_t> imageCompanions; // one per image: its unit, -1 until resolved
    std::vector<ComputeBindingRecord> textures;
    std::vector<ComputeBindingRecord> buffers;
    std::vector<ComputeBindingRecord> constantBuffers;
    int32_t threadGroupSize[3] = {0, 0, 0};
};

// The shader's constant buffers, shared by its kernels: each with its byte size and members.
struct ComputeConstantBufferRecord
{
    int32_t name;
    int32_t byteSize;
    std::vector<ComputeParameterRecord> members;
};
struct ComputeConstantBufferList
{
    std::vector<ComputeConstantBufferRecord> entries;
};
// The shader's values outside constant buffers.
struct ComputeParameterList
{
    std::vector<ComputeParameterRecord> entries;
};
