/*
 * Treats GLSL as plain text: a program text is cut into stage texts, the stage texts are patched
 * for the driver, and names or markers are read back as data. Stage cutting runs the block
 * extractor once per stage name, each time on what the previous cut left, so the last remainder is
 * the text the stages share. Inserted lines go through one helper that finds the end of the
 * preamble, which keeps leading directives ahead of them. Calls share nothing but constant tables.
 */
#include "Runtime/GfxDevice/opengles/GlslSourceGLES.h"

#include <algorithm>

#include <GLES3/gl32.h>

#include "Runtime/GfxDevice/GpuProgram.h"

namespace
{
// Two spellings feed each channel, so a lookup by either name gives the same number. The row count
// has to stay equal to kGlslAttributeCount, which is what callers of GetGlslAttributeTable have
// for a bound.
const GlslAttribute kAttributes[kGlslAttributeCount] = {
    {"_glesVertex", 0},
    {"in_POSITION0", 0},
    {"_glesInternalTessPos", 0},
    {"in_INTERNALTESSPOS0", 0},
    {"_glesNormal", 1},
    {"in_NORMAL0", 1},
    {"_glesColor", 2},
    {"in_COLOR0", 2},
    {"_glesMultiTexCoord0", 3},
    {"in_TEXCOORD0", 3},
    {"_glesMultiTexCoord1", 4},
    {"in_TEXCOORD1", 4},
    {"_glesMultiTexCoord2", 5},
    {"in_TEXCOORD2", 5},
    {"_glesMultiTexCoord3", 6},
    {"in_TEXCOORD3", 6},
    {"_glesTANGENT", 7},
    {"in_TANGENT0", 7},
};

// substr clamps to the end of s, so an s shorter than the prefix compares unequal instead of
// reading past its end.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string Trim(std::string_view s)
{
    // Text made only of these characters has no first position and gives an empty string; past
    // that check, last is sure to exist.
    const size_t first = s.find_first_not_of(" \n\t");
    if (first == std::string_view::npos)
        return std::string();
    const size_t last = s.find_last_not_of(" \n\t");
    return std::string(s.substr(first, last - first + 1));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The float matrix type with the given columns and rows (2-4 each).
uint32_t MatrixType(int32_t columns, int32_t rows)
{
    // GL names its matrix types columns first, as the indices do: 4 columns and 3 rows read
    // kTypes[2][1], GL_FLOAT_MAT4x3. Values outside 2 to 4 would index out of bounds, so the
    // caller checks them.
    static const uint32_t kTypes[3][3] = {
        {GL_FLOAT_MAT2, GL_FLOAT_MAT2x3, GL_FLOAT_MAT2x4},
        {GL_FLOAT_MAT3x2, GL_FLOAT_MAT3, GL_FLOAT_MAT3x4},
        {GL_FLOAT_MAT4x2, GL_FLOAT_MAT4x3, GL_FLOAT_MAT4},
    };
    return kTypes[columns - 2][rows - 2];
}
} // namespace

bool ExtractShaderBlock(std::string_view text, std::string_view name, std::string& block, std::string& remainder)
{
    // Both outputs are emptied before text is read, so text must not be a view into either of
    // them.
    block.clear();
    remainder.clear();
    const std::string open = "#ifdef " + std::string(name);
    constexpr std::string_view kEndif = "#endif";
    // Where the text after a cut block resumes: past "#endif" and the one character after it.
    constexpr size_t kPastEndif = kEndif.size() + 1;
    size_t position = 0;
    size_t lastEndif = std::string_view::npos;
    bool found = false;
    for (;;)
    {
        const size_t match = text.find(open, position);
        if (match == std::string_view::npos)
            break;
        const size_t start = match + open.size();
        // "#ifdef VERTEXFOO" is another block.
        if (start >= text.size() || !IsSpace(text[start]))
        {
            position = start;
            continue;
        }
        // The matching "#endif": every "#if..." met before it opens one more level.
        int32_t depth = 1;
        // In " A #if B #endif C #endif" the "#if" raises depth to 2, the first "#endif" lowers it
        // to 1 and the second reaches 0, so the block is " A #if B #endif C ". "#ifdef" and
        // "#ifndef" count too, since both begin with "#if".
        size_t cursor = start;
        size_t endif = std::string_view::npos;
        for (;;)
        {
            const size_t close = text.find(kEndif, cursor);
            if (close == std::string_view::npos)
                break;
            const size_t nested = text.find("#if", cursor);
            if (nested != std::string_view::npos && nested < close)
            {
                ++depth;
                cursor = nested + 1;
                continue;
            }
            if (--depth == 0)
            {
                endif = close;
                break;
            }
            // One character on is enough to keep the same "#endif" from being found and counted
            // twice.
            cursor = close + 1;
        }
        // An unterminated block is not a block: the text keeps it.
        if (endif == std::string_view::npos)
            break;
        block.append(text.substr(start, endif - start));
        // In "#endif#ifdef X" the next block opens before the skipped character ends; without the
        // min, from would lie one past match and the length match - from would wrap.
        const size_t from = lastEndif == std::string_view::npos ? 0 : std::min(lastEndif + kPastEndif, match);
        remainder.append(text.substr(from, match - from));
        lastEndif = endif;
        found = true;
        position = endif + 1;
    }
    if (!found || block.empty())
        remainder.assign(text);
    else if (lastEndif + kPastEndif < text.size())
        remainder.append(text.substr(lastEndif + kPastEndif));
    return found;
}

GlslStageTexts SplitGlslStages(std::string_view text)
{
    std::string blocks[5];
    static const char* const kNames[5] = {"VERTEX", "FRAGMENT", "GEOMETRY", "DOMAIN", "HULL"};
    std::string rest(text);
    std::string remainder;
    for (int32_t i = 0; i < 5; ++i)
    {
        // The unnamed rest shrinks with every pass, and after the fifth it holds only text outside
        // all the blocks. Index 3 is the domain stage and 4 the hull stage, which is how blocks is
        // read below.
        ExtractShaderBlock(rest, kNames[i], blocks[i], remainder);
        rest.swap(remainder);
    }
    const std::string& common = rest;
    // A block of just a line break stays without the common text and trims to an empty string, so
    // an unused stage comes out empty. Vertex and fragment get the common text whatever their
    // block holds.
    auto optional = [&common](const std::string& block) { return block.size() > 2 ? common + block : block; };
    GlslStageTexts stages;
    stages.vertex = Trim(common + blocks[0]);
    stages.fragment = Trim(common + blocks[1]);
    stages.geometry = Trim(optional(blocks[2]));
    stages.domain = Trim(optional(blocks[3]));
    stages.hull = Trim(optional(blocks[4]));
    return stages;
}

size_t SplitPreamble(std::string_view text)
{
    const size_t n = text.size();
    size_t i = 0;
    auto skipBlockComment = [&](size_t from) {
        // from points at "/*"; returns the position after "*/" or the end.
        const size_t close = text.find("*/", from + 2);
        return close == std::string_view::npos ? n : close + 2;
    };
    while (i < n)
    {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
        {
            ++i;
            continue;
        }
        if (c == '#')
        {
            // A directive line; a block comment inside it may carry the scan past its end of line.
            ++i;
            // The line break itself is left for the whitespace branch of the outer loop; a null
            // character matches no branch there and ends the preamble.
            while (i < n && text[i] != '\n' && text[i] != '\r' && text[i] != '\0')
            {
                if (text[i] == '/' && i + 1 < n && text[i + 1] == '*')
                {
                    i = skipBlockComment(i);
                    break;
                }
                ++i;
            }
            continue;
        }
        if (c == '/' && i + 1 < n && text[i + 1] == '/')
        {
            while (i < n && text[i] != '\n' && text[i] != '\r' && text[i] != '\0')
                ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && text[i + 1] == '*')
        {
            i = skipBlockComment(i);
            continue;
        }
        break;
    }
    return i;
}

std::string InsertAfterPreamble(std::string_view text, std::string_view line)
{
    // The result is built in a string of its own, so a caller may assign it back to the string
    // that text views, as PatchFragmentSource does.
    const size_t split = SplitPreamble(text);
    std::string result(text.substr(0, split));
    result.append(line);
    result.append(text.substr(split));
    return result;
}

std::string PatchFragmentSource(std::string_view text, const GlslPatchOptions& options)
{
    std::string result(text);
    if (options.esLevel && result.find("precision highp float") == std::string::npos && result.find("precision mediump float") == std::string::npos)
        result = InsertAfterPreamble(result, options.fragmentHighp ? "precision highp float;\n" : "precision mediump float;\n");
    // The precision line is not part of a preamble, so this second insertion lands above it.
    if (options.adreno)
        result = InsertAfterPreamble(result, "#define ORVIX_ADRENO_ES3 1\n");
    return result;
}

std::string PatchVertexSource(std::string_view text, const GlslPatchOptions& options)
{
    std::string result = options.adreno ? InsertAfterPreamble(text, "#define ORVIX_ADRENO_ES3 1\n") : std::string(text);
    if (options.stripExternalImageExtension)
    {
        const size_t use = result.find("GL_OES_EGL_image_external");
        if (use != std::string::npos)
        {
            // Searching backwards from the extension name finds the directive it belongs to. The
            // erase stops before the line break, so later lines keep their numbers in driver
            // messages.
            const size_t directive = result.rfind("#extension", use);
            if (directive != std::string::npos)
            {
                const size_t end = result.find('\n', directive);
                result.erase(directive, end == std::string::npos ? std::string::npos : end - directive);
            }
        }
    }
    return result;
}

uint32_t ScanClipDistanceMask(std::string_view vertexText)
{
    static constexpr std::string_view kMarker = "HLSLcc_ClipDistances_";
    uint32_t mask = 0;
    // Markers combine by or: suffixes 3 and 4 give mask 7. A marker without digits adds 0.
    for (size_t at = vertexText.find(kMarker); at != std::string_view::npos; at = vertexText.find(kMarker, at + 1))
    {
        uint32_t value = 0;
        // Only the digits that are there, and never more than the mask holds.
        for (size_t i = at + kMarker.size(); i < vertexText.size() && IsDigit(vertexText[i]) && value < 0x10000000u; ++i)
            value = value * 10 + static_cast<uint32_t>(vertexText[i] - '0');
        mask |= value;
    }
    return mask;
}

const GlslAttribute* GetGlslAttributeTable() { return kAttributes; }

GlslUniformName ParseGlslUniformName(std::string_view name, int32_t glArraySize, uint32_t glType)
{
    GlslUniformName out;
    out.arraySize = glArraySize;
    out.glType = glType;
    out.matrixFlags = 0;
    out.rejected = false;
    static constexpr std::string_view kSplitMatrix = "hlslcc_mtx";
    std::string_view rest = name;
    // The three extra characters are the digit, the 'x' and the second digit, so the size test
    // covers the reads that follow.
    if (StartsWith(rest, kSplitMatrix) && rest.size() >= kSplitMatrix.size() + 3 && rest[kSplitMatrix.size() + 1] == 'x')
    {
        // Rows come before the 'x' and columns after it. The uniform is an array of column
        // vectors, so dividing by columns gives the matrix count: "hlslcc_mtx4x4Foo[0]" with size
        // 4 becomes one GL_FLOAT_MAT4 named "Foo", while size 8 gives 2 and keeps "[0]" for the
        // array check below.
        const int32_t rows = rest[kSplitMatrix.size()] - '0';
        const int32_t columns = rest[kSplitMatrix.size() + 2] - '0';
        if (rows >= 2 && rows <= 4 && columns >= 2 && columns <= 4)
        {
            out.glType = MatrixType(columns, rows);
            out.arraySize = glArraySize / columns;
            rest.remove_prefix(kSplitMatrix.size() + 3);
            out.matrixFlags = 3;
            if (out.arraySize == 1 && rest.size() >= 3 && rest.substr(rest.size() - 3) == "[0]")
                rest.remove_suffix(3);
        }
    }
    // Flags are still 0 only when no split matrix was recognised, so a matrix GL reports as such
    // gets bit 0 alone.
    if (out.matrixFlags == 0)
        switch (out.glType)
        {
        case GL_FLOAT_MAT2:
        case GL_FLOAT_MAT3:
        case GL_FLOAT_MAT4:
        case GL_FLOAT_MAT2x3:
        case GL_FLOAT_MAT2x4:
        case GL_FLOAT_MAT3x2:
        case GL_FLOAT_MAT3x4:
        case GL_FLOAT_MAT4x2:
        case GL_FLOAT_MAT4x3: out.matrixFlags = 1; break;
        default: break;
        }
    bool endsInZero = false;
    if (IsArrayParameterName(rest.data(), static_cast<int32_t>(rest.size()), out.arraySize, &endsInZero))
    {
        // A rejected name is returned whole, suffix included, so that it can be reported as GL
        // spelled it.
        if (!endsInZero)
        {
            out.rejected = true;
            out.name.assign(rest);
            return out;
        }
        rest.remove_suffix(3);
    }
    else
    {
        // A size of 1 from GL would look like an array of one, so plain uniforms are marked with
        // 0. The prefix removed below is 11 characters long.
        out.arraySize = 0;
        if (StartsWith(rest, "hlslcc_zcmp"))
            rest.remove_prefix(11);
    }
    out.name.assign(rest);
    return out;
}
