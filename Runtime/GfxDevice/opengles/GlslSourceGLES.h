#pragma once
// Text work on the GLSL a shader variant hands over: cutting the one text into stages, and the patches the
// driver at hand needs. The text comes from assets, so every step stays inside the text it is given.
// Pure functions: no GL call.
#include <cstdint>
#include <string>
#include <string_view>

// Cuts every block from "#ifdef <name>" (followed by white space) to its matching "#endif" (nested "#if"
// directives counted) out of text: block gets what lies between, appended block after block; remainder the
// text around them, each "#endif" and the character after it left out. No block, or an unterminated one
// (the search stops there): remainder is the whole text. True when a block was cut.
bool ExtractShaderBlock(std::string_view text, std::string_view name, std::string& block, std::string& remainder);

// The stages of one program text: each is the common text plus its block (the optional stages only when
// their block is longer than 2 characters), trimmed of " \n\t" at both ends.
struct GlslStageTexts
{
    std::string vertex, fragment, geometry, hull, domain;
};
GlslStageTexts SplitGlslStages(std::string_view text);

// Where the body starts: after leading whitespace, "#" directive lines (with block comments inside them),
// "//" lines and "/* */" comments.
size_t SplitPreamble(std::string_view text);
// Inserts line after the preamble.
std::string InsertAfterPreamble(std::string_view text, std::string_view line);

struct GlslPatchOptions
{
    bool esLevel;          // a precision line is added only at the ES levels
    bool fragmentHighp;    // highp, else mediump
    bool adreno;           // adds "#define ORVIX_ADRENO_ES3 1"
    bool stripExternalImageExtension; // NVIDIA without vertex textures
};
std::string PatchFragmentSource(std::string_view text, const GlslPatchOptions& options);
std::string PatchVertexSource(std::string_view text, const GlslPatchOptions& options);

// The mask of clip distances the vertex text writes: each "HLSLcc_ClipDistances_<n>" ors n in.
uint32_t ScanClipDistanceMask(std::string_view vertexText);

// The vertex attribute names programs use, with the vertex channel each feeds; searched in this order.
struct GlslAttribute
{
    const char* name;
    int32_t channel;
};
constexpr int32_t kGlslAttributeCount = 18;
const GlslAttribute* GetGlslAttributeTable();

// A reflected uniform's name, checked and reduced to the engine's property name.
struct GlslUniformName
{
    std::string name;
    int32_t arraySize;  // 0: not an array
    uint32_t glType;    // may be replaced by the matrix type of a split matrix
    uint8_t matrixFlags; // bit 0 matrix, bit 1 supplied as vectors
    bool rejected;      // an array without "[0]": reported and left out
};
// glArraySize and glType as GL reports them.
GlslUniformName ParseGlslUniformName(std::string_view name, int32_t glArraySize, uint32_t glType);
