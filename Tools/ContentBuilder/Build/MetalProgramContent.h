#pragma once
// The Metal programs of a pass variant, made from its GLSL ES text. The text the device keeps declares the
// two functions, "<glsl file stem>_vert" and "<glsl file stem>_frag", the variant's keyword definitions and
// the layout the device binds: every uniform of the variant in one constant buffer at index 0 (each value
// in 16-byte slots, a matrix in 64, array elements packed at those strides), each uniform block in its
// own buffer after it, the samplers as texture and sampler units in order, and each vertex input at the
// attribute of its channel. A member line ends in "// @offset", a structure line in "[[buffer(n)]]".
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/Foundation/Containers/dynamic_array.h"

struct MetalProgramValue
{
    std::string name;
    int32_t buffer = 0;     // bind index of its constant buffer
    int32_t offset = 0;     // bytes from the buffer's start
    int32_t columns = 4;    // 1..4; 4 for a matrix
    int32_t arraySize = 0;  // 0 when not an array
    bool matrix = false;
};
struct MetalProgramBuffer
{
    std::string name;
    int32_t size = 0;
};
struct MetalProgramTexture
{
    std::string name;
    int32_t dimension = 2; // 2 2D, 3 3D, 4 cube, 5 2D array
    bool shadow = false;
};
struct MetalProgramLayout
{
    std::vector<MetalProgramBuffer> buffers; // by bind index
    std::vector<MetalProgramValue> values;
    std::vector<MetalProgramTexture> textures; // by unit
    uint32_t channelMask = 0;                  // vertex channels read, each at the attribute of its number
    std::string text;                          // the declarations the device keeps
};

// The GLSL text with the keywords and the stage's name defined; #ifdef, #ifndef, #if defined(...) with
// || and &&, #else and #endif are followed, other lines kept.
std::string SelectGlslStage(const std::string& glsl, const std::vector<std::string>& keywords, const char* stage);
// False (with an error naming the file) for a declaration this layout cannot hold.
bool MakeMetalProgramLayout(const std::string& glslFile, const std::string& glsl, const std::vector<std::string>& keywords, const std::string& label,
    MetalProgramLayout& out);
// The entry names of a GLSL file's functions.
std::string MetalEntryName(const std::string& glslFile, bool vertex);
// One binary program entry of a stage (23 vertex, 24 fragment): the code (text offset, entry name, text),
// the keywords, the vertex channels, the constant buffers and values, and the bindings.
void AppendMetalProgramEntry(const MetalProgramLayout& layout, const std::string& glslFile, bool vertex, const std::vector<std::string>& keywords,
    dynamic_array<uint8_t>& out);
