#pragma once
// A Metal GPU program: the program text and entry name of one stored variant, its functions compiled on
// demand per remap key, and the writer of its parameter values into the frame's constant memory.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "Host/Metal/Metal.h"
#include "Runtime/Foundation/Memory/LabelledAllocator.h"
#include "Runtime/GfxDevice/GpuProgram.h"

class GfxDeviceMetal;

constexpr uint64_t kMetalNoRemap = 0x0123456701234567ull;

class GpuProgramMetal : public GpuProgram
{
public:
    GpuProgramMetal();
    // The stored code: a 32-bit source offset, the NUL-terminated entry name, the text from the offset.
    // Code that breaks that shape leaves the program without text (and unsupported), with a report.
    bool CreateFromCode(int32_t programType, const uint8_t* code, size_t size, const char* shaderName);
    bool CreateFromSource(int32_t programType, const std::string& entry, const std::string& text);
    // The engine's own programs; stage 1 vertex, anything else fragment.
    bool CreateBuiltin(int32_t stage, const std::string& text, const std::string& entry);
    // Null when compiling or the entry lookup failed (failures are not cached).
    host::MTLFunction* GetFunction(uint64_t remapKey);
    // Writes the value stream into the constant buffers the device reserved for this stage; returns the
    // position after the stream's buffer segment.
    const uint8_t* ApplyParameters(GfxDeviceMetal& device, const GpuProgramParameters& params, const uint8_t* values, size_t size);

    int32_t stage = 0; // 1 vertex, 2 fragment
    std::string text;
    std::string entryName;
    std::string label;
    bool looseValuesReported = false;

private:
    std::unordered_map<uint64_t, host::Strong<host::MTLFunction>, std::hash<uint64_t>, std::equal_to<uint64_t>,
        LabelledAllocator<std::pair<const uint64_t, host::Strong<host::MTLFunction>>, kMemHashMap>>
        m_Functions;
};

// Compiles text with the remap definitions in front of it for any key but kMetalNoRemap; errors and
// warnings print the description, the reason and the text.
host::Strong<host::MTLLibrary> CompileMetalLibrary(host::MTLDevice& device, const std::string& text, bool fastMath, uint64_t remapKey);
host::Strong<host::MTLFunction> GetMetalFunction(host::MTLLibrary& library, const std::string& name);
// Installed as the Metal family's program factory.
GpuProgram* CreateGpuProgramMetal(int32_t type, const ProgramSource& source, CreateGpuProgramOutput& output);
// The half-precision form written for base type 3 (round to nearest, ties away from zero).
uint16_t MetalFloatToHalf(float value);
