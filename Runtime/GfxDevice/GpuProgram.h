#pragma once
// GPU programs: the device-side object built from one compiled shader variant, the numbering of program
// types that shader assets store, and the device-independent creation road. Back ends derive their program
// from GpuProgram and install a factory for their family; creation picks the family from the program type
// and the renderer of the render-thread device.
//
// Threads: programs are created and destroyed on the thread that owns the real device (through the
// device operations); the factories are installed before the device exists.
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"

// m_GpuProgramType of a stored sub-program.
enum GpuProgramType : int32_t
{
    kGpuProgramUnknown = 0,
    kGpuProgramNone = 1,
    kGpuProgramGLFirst = 2, // 2..8: GLSL source for the OpenGL family
    kGpuProgramGLLast = 8,
    kGpuProgramOtherFirst = 9, // 9..22: other platforms' formats
    kGpuProgramOtherLast = 22,
    kGpuProgramMetalVS = 23,
    kGpuProgramMetalFS = 24,
    kGpuProgramOtherPlatform = 25,
    kGpuProgramTypeCount = 26,
};

// Values of GpuProgram::implKind.
enum : int32_t
{
    kGpuProgramImplNone = -1,
    kGpuProgramImplGLES = 6,
};

constexpr int32_t kGpuProgramChannelBindingCount = 32;

class GpuProgram
{
public:
    GpuProgram();
    virtual ~GpuProgram();
    GpuProgram(const GpuProgram&) = delete;
    GpuProgram& operator=(const GpuProgram&) = delete;

    virtual bool IsSupported() const { return notSupported == 0; }

    int32_t implKind = kGpuProgramImplNone;
    uint8_t notSupported = 0;
    uint8_t spareFlag = 0;
    int32_t programClass = 1;
    int8_t channelBindings[kGpuProgramChannelBindingCount];
};

// A program's bytes as a shader asset stores them (GLSL text for the OpenGL family, not terminated).
struct ProgramSource
{
    const uint8_t* data;
    size_t size;
};

// Inputs to and results of one creation.
struct CreateGpuProgramOutput
{
    explicit CreateGpuProgramOutput(dynamic_array<int32_t>* usedNames = nullptr);
    ~CreateGpuProgramOutput();
    CreateGpuProgramOutput(const CreateGpuProgramOutput&) = delete;
    CreateGpuProgramOutput& operator=(const CreateGpuProgramOutput&) = delete;

    GpuProgramParameters* parameters = nullptr; // owned; set by CreateOutputParameters
    int32_t vertexInputMask = -1;                // -1: not reported
    dynamic_array<int32_t>* usedPropertyNames;   // ordinary property identifiers the parameters use
    const char* shaderName = nullptr;            // for messages; null reads "<unknown>"
    int8_t channelBindingsLow[16];
    int8_t channelBindingsHigh[16];
    GpuProgramParameters sourceParameters;
    int32_t extensionPluginHandlesType = 0;
};

// Creates the output's parameters (empty); a back end calls it once per creation.
GpuProgramParameters& CreateOutputParameters(CreateGpuProgramOutput& output);

// The back end's constructor for its family: the object it returns may be unsupported (notSupported set).
typedef GpuProgram* (*GpuProgramFactory)(int32_t type, const ProgramSource& source, CreateGpuProgramOutput& output);
enum GpuProgramFamily : int32_t
{
    kGpuProgramFamilyGL = 0,
    kGpuProgramFamilyMetal = 1,
    kGpuProgramFamilyCount = 2,
};
void SetGpuProgramFactory(GpuProgramFamily family, GpuProgramFactory factory);

// Null for types this device never builds; an unrecognised type is reported.
GpuProgram* CreateGpuProgramFromBlob(int32_t type, const ProgramSource& source, CreateGpuProgramOutput& output);
// True when programs of the type are never created on the current device (the loader skips them).
bool IsGpuProgramTypeUnsupported(int32_t type);

// A parameter is an array when its name ends in "[0]" or its size is above 1.
bool IsArrayParameterName(const char* name, int32_t nameLength, int32_t arraySize, bool* endsWithZeroIndex = nullptr);
// 20, 25, 30, 35, 40, 45, 46 or 50 from the shader feature bits.
int32_t ShaderLevelFromCapabilities(uint32_t capabilityBits);
