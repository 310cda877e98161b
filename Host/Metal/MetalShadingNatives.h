#pragma once
// The natives that stand for the content's Metal functions: C++ versions of the vertex and fragment stages
// of the game's and the engine's shaders, named by the functions' entry names ("<glsl file stem>_vert",
// "<glsl file stem>_frag"). Each is made per library from its text, which gives the variant's definitions
// ("#define NAME 1"), the constant members with their buffers and offsets ("[[buffer(n)]]" on a structure
// line, "// @offset" after each member) and the texture units ("name [[texture(n)]]").
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Host/Metal/Metal.h"

namespace host
{
struct MTLShadingLayout
{
    struct Member
    {
        uint32_t buffer = 0;
        uint32_t offset = 0;
    };
    std::vector<std::string> defines;
    std::map<std::string, Member> members;
    std::map<std::string, uint32_t> textures;

    bool Defined(const char* name) const;
};
MTLShadingLayout MTLParseShadingLayout(const std::string& source);

// Registers every native once; the default device does so when it is made.
void MTLRegisterShadingNatives();
// The entry names that have natives, in pairs (vertex, fragment).
const std::vector<std::string>& MTLShadingNativeNames();
} // namespace host
