// GLSL text from shader assets: cutting it into stages, the precision, vendor and extension patches, the
// clip-distance scan and the reflected-name parser must stay inside the text whatever it holds. The
// first byte picks the patch options.
#include <cstdint>
#include <string_view>

#include "Runtime/GfxDevice/opengles/GlslSourceGLES.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    GlslPatchOptions options = {};
    options.esLevel = data[0] & 1;
    options.fragmentHighp = data[0] & 2;
    options.adreno = data[0] & 4;
    options.stripExternalImageExtension = data[0] & 8;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const GlslStageTexts stages = SplitGlslStages(text);
    PatchVertexSource(stages.vertex, options);
    PatchFragmentSource(stages.fragment, options);
    PatchFragmentSource(text, options);
    ScanClipDistanceMask(text);
    const GlslUniformName name = ParseGlslUniformName(text, data[0] >> 4, 0x8B5C);
    if (name.name.size() > text.size())
        __builtin_trap();
    return 0;
}
