// Metal program code from shader assets: a source offset, a NUL-terminated entry name and the text. Any
// bytes must give a program (usable or not) without a read past them, also when parameters follow.
#include <cstdint>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/metal/GpuProgramMetal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A program without usable code is logged; printing it would cost most runs a system call.
    static const bool s_Quiet = (SetConsoleHook([](int32_t, const char*, va_list) { return false; }), true);
    (void)s_Quiet;
    GpuProgramMetal vertex;
    vertex.CreateFromCode(kGpuProgramMetalVS, data, size, "fuzz");
    GpuProgramMetal fragment;
    fragment.CreateFromCode(kGpuProgramMetalFS, data, size, nullptr);
    return 0;
}
