/*
 * Turns GLSL source with per-stage preprocessor branches into a layout of buffers, values,
 * textures and vertex channels, then writes that layout as a binary program entry.
 * MakeMetalProgramLayout runs SelectGlslStage once for the vertex stage and once for the fragment
 * stage, splits the surviving lines into words, and gathers both stages into one shared layout.
 * From that layout it builds a text of Metal declarations. AppendMetalProgramEntry must come after
 * it, since it serialises the finished layout; it is called per stage, with the same file name and
 * keywords so that entry names and defines agree with the text.
 */
#include "Tools/ContentBuilder/Build/MetalProgramContent.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Shaders/ShaderProgramBlob.h"

namespace
{
// The vertex inputs the OpenGL ES device binds by name, at their channels.
const struct
{
    // Read twice: to turn a GLSL input name into its channel bit, and again to print the attribute
    // number, so both come from the same row.
    const char* name;
    int32_t channel;
} kGlesVertexInputs[] = {{"_glesVertex", 0}, {"_glesNormal", 1}, {"_glesColor", 2}, {"_glesMultiTexCoord0", 3}, {"_glesMultiTexCoord1", 4},
    {"_glesMultiTexCoord2", 5}, {"_glesMultiTexCoord3", 6}, {"_glesTANGENT", 7}};

// Identifiers and numbers stay whole, every other visible character becomes a word of its own, and
// white space only separates. "#if defined(A) || B" gives #, if, defined, (, A, ), |, |, B, which
// is why the condition parser looks for two equal words in a row.
std::vector<std::string> GlslWords(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : line)
    {
        const bool part = isalnum(static_cast<unsigned char>(c)) || c == '_';
        if (part)
        {
            word += c;
            continue;
        }
        // The pending word goes out before the punctuation that ended it, which keeps the words in
        // source order.
        if (!word.empty())
            words.push_back(word);
        word.clear();
        if (!isspace(static_cast<unsigned char>(c)))
            words.push_back(std::string(1, c));
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

// An #if condition: defined(X) and plain numbers, joined by ||, && and negated by !.
bool EvaluateCondition(const std::vector<std::string>& w, size_t& at, const std::vector<std::string>& defined);
// Reads one operand and leaves at just behind it, so the caller finds the operator there. A
// negation covers only the term that follows it; parentheses go back to EvaluateCondition. Each
// read of w is bounds checked, so a condition that ends early yields false for the absent term.
bool ConditionTerm(const std::vector<std::string>& w, size_t& at, const std::vector<std::string>& defined)
{
    if (at < w.size() && w[at] == "!")
        return !ConditionTerm(w, ++at, defined);
    if (at < w.size() && w[at] == "(")
    {
        const bool v = EvaluateCondition(w, ++at, defined);
        if (at < w.size() && w[at] == ")")
            ++at;
        return v;
    }
    if (at < w.size() && w[at] == "defined")
    {
        ++at;
        const bool paren = at < w.size() && w[at] == "(";
        at += paren ? 1 : 0;
        const bool v = at < w.size() && std::find(defined.begin(), defined.end(), w[at]) != defined.end();
        // Steps over the name, and over the closing parenthesis if one was opened: for "defined (
        // A )" at moves by 2 here, for "defined A" by 1.
        at += 1 + (paren ? 1 : 0);
        return v;
    }
    // A bare word holds when it is in the defined list or is a number other than zero; an unknown
    // name counts as false.
    const bool v = at < w.size() && (std::find(defined.begin(), defined.end(), w[at]) != defined.end() || (isdigit(static_cast<unsigned char>(w[at][0])) && std::stoi(w[at]) != 0));
    ++at;
    return v;
}
bool EvaluateCondition(const std::vector<std::string>& w, size_t& at, const std::vector<std::string>& defined)
{
    bool v = ConditionTerm(w, at, defined);
    while (at + 1 < w.size() && w[at] == w[at + 1] && (w[at] == "|" || w[at] == "&"))
    {
        const bool o = w[at] == "|";
        at += 2;
        // The right-hand term is parsed before the operator is applied, so at passes it even when
        // v already settles the result. Folding it into the || or && below would let
        // short-circuiting skip the parse.
        const bool r = ConditionTerm(w, at, defined);
        v = o ? (v || r) : (v && r);
    }
    return v;
}

std::string StripLineComment(const std::string& line)
{
    const size_t at = line.find("//");
    return at == std::string::npos ? line : line.substr(0, at);
}

// An arraySize of 0 means the declaration is no array, which is different from an array of one
// element.
struct GlslDeclared
{
    std::string type;
    std::string name;
    int32_t arraySize = 0;
};
// "uniform [precision] type name[ [n] ];" or "in [precision] type name;" after the qualifier.
bool ParseGlslDeclaration(const std::vector<std::string>& w, size_t at, GlslDeclared& out)
{
    if (at < w.size() && (w[at] == "highp" || w[at] == "mediump" || w[at] == "lowp"))
        ++at;
    // Both a type and a name must remain, otherwise out is left untouched.
    if (at + 1 >= w.size())
        return false;
    out.type = w[at];
    out.name = w[at + 1];
    out.arraySize = 0;
    // The size counts only with both brackets in place, as in "vec4 x [ 3 ]". The lower bound of 1
    // keeps 0 free to mean no array.
    if (at + 4 < w.size() && w[at + 2] == "[" && w[at + 4] == "]")
        out.arraySize = std::max(1, atoi(w[at + 3].c_str()));
    return true;
}

// Appends the four bytes in the host's byte order. The copy goes through memcpy because the end of
// the buffer need not be aligned for a uint32_t.
void PutWord(dynamic_array<uint8_t>& out, uint32_t value)
{
    const size_t at = out.size();
    out.resize_uninitialized(at + 4);
    memcpy(out.data() + at, &value, 4);
}
// The length written is the unpadded one, and the bytes are then filled up to a multiple of four.
// Five bytes take 4 + 8 = 12 in the output, and an empty input takes just the length word.
void PutPadded(dynamic_array<uint8_t>& out, const void* bytes, size_t length)
{
    PutWord(out, static_cast<uint32_t>(length));
    const size_t at = out.size();
    out.resize_uninitialized(at + ((length + 3) & ~size_t(3)));
    // The new bytes are uninitialised, so zeroing them first gives the padding a fixed value and
    // equal input gives equal output.
    memset(out.data() + at, 0, out.size() - at);
    if (length)
        memcpy(out.data() + at, bytes, length);
}
void PutPaddedText(dynamic_array<uint8_t>& out, const std::string& text) { PutPadded(out, text.data(), text.size()); }

// The matrix flag is tested first because a matrix also has 4 columns and would otherwise print as
// float4.
const char* MetalTypeOf(const MetalProgramValue& v)
{
    if (v.matrix)
        return "float4x4";
    static const char* const kTypes[] = {"float", "float2", "float3", "float4"};
    return kTypes[std::clamp(v.columns, 1, 4) - 1];
}
} // namespace

// Keeps the lines whose enclosing conditionals all hold, with the stage name treated as one more
// defined keyword. The conditional directives themselves are dropped, while others such as #define
// pass through like ordinary lines and add nothing to the defined list.
std::string SelectGlslStage(const std::string& glsl, const std::vector<std::string>& keywords, const char* stage)
{
    std::vector<std::string> defined = keywords;
    defined.push_back(stage);
    // Per open block: whether its lines are kept, and whether a branch of it was taken.
    struct Block
    {
        // Remembered when the block opens, so that no later branch can switch lines back on inside
        // a parent that is dropped.
        bool outerActive;
        bool taken;
        bool active;
    };
    std::vector<Block> blocks;
    std::string out;
    std::istringstream lines(glsl);
    std::string line;
    auto active = [&] { return blocks.empty() || blocks.back().active; };
    while (std::getline(lines, line))
    {
        const std::vector<std::string> w = GlslWords(line);
        if (w.size() >= 2 && w[0] == "#")
        {
            const std::string& d = w[1];
            size_t at = 2;
            if (d == "ifdef" || d == "ifndef" || d == "if")
            {
                bool v = d == "if" ? EvaluateCondition(w, at, defined) : (w.size() > 2 && std::find(defined.begin(), defined.end(), w[2]) != defined.end());
                if (d == "ifndef")
                    v = !v;
                // Must be read before the push, since active() looks at the innermost block.
                const bool outer = active();
                blocks.push_back(Block{outer, v, outer && v});
                continue;
            }
            if ((d == "elif" || d == "else") && !blocks.empty())
            {
                Block& b = blocks.back();
                const bool v = d == "else" || EvaluateCondition(w, at, defined);
                // The branch is kept only if none before it held, so active is worked out before
                // taken is updated; the other way round a branch would shut itself off. With A and
                // B both defined, "#if A, #elif B, #else" keeps only the first part.
                b.active = b.outerActive && !b.taken && v;
                b.taken = b.taken || v;
                continue;
            }
            if (d == "endif" && !blocks.empty())
            {
                blocks.pop_back();
                continue;
            }
        }
        if (active())
            out += line + "\n";
    }
    return out;
}

// Cuts the directories and everything from the first dot: "a/b/Foo.x.glsl" gives Foo_vert or
// Foo_frag. Without a slash, npos + 1 wraps to 0 and the whole name is used. The declarations and
// the binary entry both take the name from here and so agree.
std::string MetalEntryName(const std::string& glslFile, bool vertex)
{
    std::string stem = glslFile.substr(glslFile.find_last_of('/') + 1);
    stem = stem.substr(0, stem.find('.'));
    return stem + (vertex ? "_vert" : "_frag");
}

// Fills one layout for both stages; a uniform or block met again in the second stage is not added
// twice. Returns false after logging when a type or vertex input cannot be held, and out is then
// only partly filled.
bool MakeMetalProgramLayout(const std::string& glslFile, const std::string& glsl, const std::vector<std::string>& keywords, const std::string& label,
    MetalProgramLayout& out)
{
    out = MetalProgramLayout();
    // Buffer 0 is reserved for uniforms declared outside any block; named blocks follow from index
    // 1 in the order they are met.
    out.buffers.push_back(MetalProgramBuffer{"OrvixGlobals", 0});
    std::vector<std::pair<std::string, std::string>> inputs; // type, name
    for (const char* stage : {"VERTEX", "FRAGMENT"})
    {
        const bool vertexStage = strcmp(stage, "VERTEX") == 0;
        std::istringstream lines(SelectGlslStage(glsl, keywords, stage));
        std::string line;
        int32_t block = -1; // the uniform block being read
        int32_t depth = 0;  // braces of function bodies
        while (std::getline(lines, line))
        {
            const std::vector<std::string> w = GlslWords(StripLineComment(line));
            if (w.empty() || w[0] == "#")
                continue;
            size_t at = 0;
            // Moves past the qualifier's parentheses: in "layout(location = 0) in vec4 x;" the
            // closing one is word 5, so at becomes 6. If there is none, at lands beyond the end
            // and the size checks below reject the line.
            if (w[0] == "layout")
                at = static_cast<size_t>(std::find(w.begin(), w.end(), ")") - w.begin()) + 1;
            if (block >= 0)
            {
                if (w[0] == "}")
                {
                    out.buffers[block].size = (out.buffers[block].size + 15) & ~15;
                    block = -1;
                    continue;
                }
                GlslDeclared d;
                if (w[0] == "{" || !ParseGlslDeclaration(w, 0, d))
                    continue;
                const bool matrix = d.type == "mat4";
                if (!matrix && d.type != "vec4" && d.type != "float")
                {
                    ErrorStringFormat("'%s': the uniform block member '%s' has a type the Metal layout does not hold.", glslFile.c_str(), d.name.c_str());
                    return false;
                }
                // The buffer's running size is the offset of the next value.
                MetalProgramValue v{d.name, block, out.buffers[block].size, matrix ? 4 : d.type == "float" ? 1 : 4, d.arraySize, matrix};
                const bool known = std::any_of(out.values.begin(), out.values.end(), [&](const MetalProgramValue& e) { return e.name == d.name; });
                if (!known)
                {
                    out.values.push_back(v);
                    // A float takes a full 16 bytes like a vec4, and arrays multiply that. A
                    // float, a vec4[3] and a mat4 land at 0, 16 and 64, and leave the size at 128.
                    out.buffers[block].size += (matrix ? 64 : 16) * std::max(1, d.arraySize);
                }
                continue;
            }
            // A block header has one word after "uniform" and then a brace or the end of the line,
            // whereas a plain uniform has its name there. The header's brace never reaches the
            // depth count, because both paths leave the loop body early.
            if (depth == 0 && at + 1 < w.size() && w[at] == "uniform" && (at + 2 == w.size() || w[at + 2] == "{"))
            {
                // A uniform block: its own buffer, after those before it.
                const std::string name = w[at + 1];
                auto found = std::find_if(out.buffers.begin(), out.buffers.end(), [&](const MetalProgramBuffer& b) { return b.name == name; });
                if (found != out.buffers.end())
                {
                    // Both stages declare it: read it once.
                    for (; std::getline(lines, line) && line.find('}') == std::string::npos;)
                        ;
                    continue;
                }
                out.buffers.push_back(MetalProgramBuffer{name, 0});
                block = static_cast<int32_t>(out.buffers.size()) - 1;
                continue;
            }
            // The line's own braces are counted before the test, so a line that opens a function
            // body is already skipped, and locals are not taken for declarations.
            for (const std::string& word : w)
                depth += word == "{" ? 1 : word == "}" ? -1 : 0;
            if (depth > 0 || at >= w.size())
                continue;
            GlslDeclared d;
            if (w[at] == "uniform" && ParseGlslDeclaration(w, at + 1, d))
            {
                // Values and textures are both searched, as a uniform used by the two stages turns
                // up once in each pass.
                const bool known = std::any_of(out.values.begin(), out.values.end(), [&](const MetalProgramValue& e) { return e.name == d.name; }) ||
                                   std::any_of(out.textures.begin(), out.textures.end(), [&](const MetalProgramTexture& e) { return e.name == d.name; });
                if (known)
                    continue;
                if (d.type.rfind("sampler", 0) == 0)
                {
                    // These numbers are matched again when the texture's Metal type is chosen and
                    // are written into the binary entry, so a new sampler kind needs all three
                    // places to agree.
                    const int32_t dimension = d.type == "samplerCube" ? 4 : d.type == "sampler3D" ? 3 : d.type == "sampler2DArray" ? 5 : 2;
                    out.textures.push_back(MetalProgramTexture{d.name, dimension, d.type == "sampler2DShadow"});
                    continue;
                }
                const int32_t columns = d.type == "float" ? 1 : d.type == "vec2" ? 2 : d.type == "vec3" ? 3 : d.type == "vec4" ? 4 : 0;
                const bool matrix = d.type == "mat4";
                // Zero columns marks a type outside the float family. Arrays are accepted only for
                // vec4 and mat4, whose elements fill their 16 or 64 byte steps completely.
                if ((columns == 0 && !matrix) || (d.arraySize > 0 && columns != 4 && !matrix))
                {
                    ErrorStringFormat("'%s': the uniform '%s' has a type the Metal layout does not hold.", glslFile.c_str(), d.name.c_str());
                    return false;
                }
                out.values.push_back(MetalProgramValue{d.name, 0, out.buffers[0].size, matrix ? 4 : columns, d.arraySize, matrix});
                out.buffers[0].size += (matrix ? 64 : 16) * std::max(1, d.arraySize);
                continue;
            }
            // Only the vertex stage's inputs are attributes; the fragment stage's are what the
            // vertex stage passes on, and are ignored.
            if (vertexStage && w[at] == "in" && ParseGlslDeclaration(w, at + 1, d))
            {
                int32_t channel = -1;
                for (const auto& input : kGlesVertexInputs)
                    if (d.name == input.name)
                        channel = input.channel;
                if (channel < 0)
                {
                    ErrorStringFormat("'%s': the vertex input '%s' is no channel the device binds.", glslFile.c_str(), d.name.c_str());
                    return false;
                }
                // One bit per channel: _glesVertex sets 1 and _glesTANGENT sets 128, so a shader
                // reading both has the mask 129.
                out.channelMask |= 1u << channel;
                inputs.emplace_back(d.type, d.name);
            }
        }
    }

    // The declarations: what the device binds and the two functions, for the natives that stand for them.
    std::string& t = out.text;
    t = "// " + label + "\n";
    for (const std::string& k : keywords)
        t += "#define " + k + " 1\n";
    for (size_t b = 0; b < out.buffers.size(); ++b)
    {
        t += "struct " + out.buffers[b].name + " // [[buffer(" + std::to_string(b) + ")]], " + std::to_string(out.buffers[b].size) + " bytes\n{\n";
        for (const MetalProgramValue& v : out.values)
            if (v.buffer == static_cast<int32_t>(b))
                t += std::string("    ") + MetalTypeOf(v) + " " + v.name + (v.arraySize ? "[" + std::to_string(v.arraySize) + "]" : "") + "; // @" +
                     std::to_string(v.offset) + "\n";
        t += "};\n";
    }
    t += "struct OrvixAttributes\n{\n";
    for (const auto& input : inputs)
        for (const auto& known : kGlesVertexInputs)
            if (input.second == known.name)
                t += "    float4 " + input.second + " [[attribute(" + std::to_string(known.channel) + ")]];\n";
    t += "};\nstruct OrvixVaryings\n{\n    float4 position [[position]];\n};\n";
    // Each piece starts with a comma because it follows the stage_in parameter. Both functions get
    // the same full list, so an index means the same resource in either stage.
    std::string buffers;
    for (size_t b = 0; b < out.buffers.size(); ++b)
        buffers += ", constant " + out.buffers[b].name + "& b" + std::to_string(b) + " [[buffer(" + std::to_string(b) + ")]]";
    std::string textures;
    for (size_t i = 0; i < out.textures.size(); ++i)
    {
        const MetalProgramTexture& x = out.textures[i];
        const char* type = x.shadow ? "depth2d<float>" : x.dimension == 4 ? "texturecube<float>" : x.dimension == 3 ? "texture3d<float>" : x.dimension == 5 ? "texture2d_array<float>" : "texture2d<float>";
        // Texture and sampler share the position in layout.textures as their index, the same
        // number the binary entry stores; reordering the list in between would break the match.
        textures += std::string(", ") + type + " " + x.name + " [[texture(" + std::to_string(i) + ")]], sampler sampler" + x.name + " [[sampler(" + std::to_string(i) + ")]]";
    }
    t += "vertex OrvixVaryings " + MetalEntryName(glslFile, true) + "(OrvixAttributes in [[stage_in]]" + buffers + textures + ");\n";
    t += "fragment float4 " + MetalEntryName(glslFile, false) + "(OrvixVaryings in [[stage_in]]" + buffers + textures + ");\n";
    return true;
}

// Appends one stage's entry to whatever out already holds. Nothing in the output names its fields,
// so the order and number of the Put calls are the format, and each list is preceded by its count.
void AppendMetalProgramEntry(const MetalProgramLayout& layout, const std::string& glslFile, bool vertex, const std::vector<std::string>& keywords,
    dynamic_array<uint8_t>& out)
{
    PutWord(out, kBinarySubProgramMagic);
    PutWord(out, static_cast<uint32_t>(vertex ? kGpuProgramMetalVS : kGpuProgramMetalFS));
    for (int32_t i = 0; i < 4; ++i)
        PutWord(out, 0);
    PutWord(out, static_cast<uint32_t>(keywords.size()));
    for (const std::string& k : keywords)
        PutPaddedText(out, k);
    // The code: the text's offset, the entry name and its terminator, the text.
    const std::string entry = MetalEntryName(glslFile, vertex);
    std::string code(4, '\0');
    // Counted from the start of the code, including this word itself and the name's terminator:
    // for the 8 letters of Foo_vert it is 4 + 8 + 1 = 13.
    const uint32_t textOffset = static_cast<uint32_t>(4 + entry.size() + 1);
    memcpy(code.data(), &textOffset, 4);
    code += entry;
    code += '\0';
    code += layout.text;
    PutPaddedText(out, code);
    // Each vertex channel read goes to the attribute of its number (targets count from 12).
    const uint32_t channels = vertex ? layout.channelMask : 0u;
    // A fragment entry writes a mask of 0, a count of 0 and no pairs. For a vertex mask of 129 the
    // count is 2, with the pairs 0 to 12 and 7 to 19 in rising order.
    PutWord(out, channels);
    PutWord(out, static_cast<uint32_t>(__builtin_popcount(channels)));
    for (int32_t c = 0; c < 32; ++c)
        if (channels & (1u << c))
        {
            PutWord(out, static_cast<uint32_t>(c));
            PutWord(out, static_cast<uint32_t>(12 + c));
        }
    // The extra 1 accounts for the record of size 0 without values written right below, ahead of
    // the real buffers.
    PutWord(out, static_cast<uint32_t>(1 + layout.buffers.size()));
    PutPaddedText(out, "");
    PutWord(out, 0);
    PutWord(out, 0);
    for (size_t b = 0; b < layout.buffers.size(); ++b)
    {
        PutPaddedText(out, layout.buffers[b].name);
        PutWord(out, static_cast<uint32_t>(layout.buffers[b].size));
        // Values of all buffers sit in one list, so those of this buffer are counted first; the
        // count has to precede the records, and the filter here must match the one in the loop
        // below.
        uint32_t count = 0;
        for (const MetalProgramValue& v : layout.values)
            count += v.buffer == static_cast<int32_t>(b) ? 1 : 0;
        PutWord(out, count);
        for (const MetalProgramValue& v : layout.values)
        {
            if (v.buffer != static_cast<int32_t>(b))
                continue;
            PutPaddedText(out, v.name);
            PutWord(out, 0); // float
            PutWord(out, static_cast<uint32_t>(v.matrix ? 4 : 1));
            PutWord(out, static_cast<uint32_t>(v.columns));
            PutWord(out, v.matrix ? 1u : 0u);
            PutWord(out, static_cast<uint32_t>(v.arraySize));
            PutWord(out, static_cast<uint32_t>(v.offset));
        }
    }
    // One binding record per buffer, then one per texture, told apart by the word after the name:
    // 1 for a buffer, 0 for a texture.
    PutWord(out, static_cast<uint32_t>(layout.buffers.size() + layout.textures.size()));
    for (size_t b = 0; b < layout.buffers.size(); ++b)
    {
        PutPaddedText(out, layout.buffers[b].name);
        PutWord(out, 1);
        PutWord(out, static_cast<uint32_t>(b));
        PutWord(out, 0);
    }
    for (size_t i = 0; i < layout.textures.size(); ++i)
    {
        PutPaddedText(out, layout.textures[i].name);
        PutWord(out, 0);
        PutWord(out, static_cast<uint32_t>(i));
        // Packs the index above the low 8 bits that hold the dimension: a cube texture at index 2
        // gives 2 * 256 + 4 = 516.
        PutWord(out, static_cast<uint32_t>(i) << 8 | static_cast<uint32_t>(layout.textures[i].dimension));
    }
}
