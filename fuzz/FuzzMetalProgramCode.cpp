// Metal program code from shader assets: a source offset, a NUL-terminated entry name and the text. Any
// bytes must give a program (usable or not) without a read past them, also when parameters follow.
#include <cstdint>

#include "Runtime/GfxDevice/metal/GpuProgramMetal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    GpuProgramMetal vertex;
    vertex.CreateFromCode(kGpuProgramMetalVS, data, size, "fuzz");
    GpuProgramMetal fragment;
    fragment.CreateFromCode(kGpuProgramMetalFS, data, size, nullptr);
    return 0;
}
