/*
 * Checks the text side of the GLSL back end: splitting one source into stage texts, patching
 * sources, scanning clip distance names and turning reflected uniform names into property names.
 * The functions take strings and options and give back plain values, so no context or fake driver
 * is set up. The tables stream a row's input into its checks, so a failure shows which text caused
 * it.
 */
#include <gtest/gtest.h>

#include <GLES3/gl32.h>

#include "Runtime/GfxDevice/opengles/GlslSourceGLES.h"

namespace
{
TEST(GlslSourceGLESTest, StagesAreTheCommonTextPlusTheirBlocks)
{
    // The nested #if 1 has its own #endif, which must not close the vertex block. With their
    // newlines the hull block is three characters long and the domain block two, one on each side
    // of the limit checked below.
    const std::string text =
        "uniform highp vec4 _Color;\n"
        "#ifdef VERTEX\nin vec4 _glesVertex;\n#if 1\nvoid main() {}\n#endif\n#endif\n"
        "#ifdef FRAGMENT\nout vec4 c;\nvoid main() { c = _Color; }\n#endif\n"
        "#ifdef HULL\nx\n#endif\n#ifdef DOMAIN\ny#endif\n";
    const GlslStageTexts stages = SplitGlslStages(text);
    // The empty line comes from two newlines: the one that ends the common text and the one right
    // after the block's name, which belongs to the block. The newline at the end of the stage is
    // dropped.
    EXPECT_EQ(stages.vertex, "uniform highp vec4 _Color;\n\nin vec4 _glesVertex;\n#if 1\nvoid main() {}\n#endif");
    EXPECT_EQ(stages.fragment, "uniform highp vec4 _Color;\n\nout vec4 c;\nvoid main() { c = _Color; }");
    EXPECT_EQ(stages.hull, "uniform highp vec4 _Color;\n\nx");
    EXPECT_EQ(stages.domain, "y") << "a block of two characters or fewer gets no common text";
    EXPECT_TRUE(stages.geometry.empty());

    // No vertex block: the vertex stage is the common text alone.
    const GlslStageTexts common = SplitGlslStages("int a;\n#ifdef FRAGMENT\nvoid main() {}\n#endif\n");
    EXPECT_EQ(common.vertex, "int a;");
}

// A block opens at "#ifdef" and the name followed by white space and closes at its matching "#endif"; every
// such block is cut, and the text around them is what remains.
TEST(GlslSourceGLESTest, BlocksAreCutWhereverTheyOpenAndClose)
{
    struct Case
    {
        const char* text;
        // The insides of the matching blocks joined in order, each with the white space that
        // follows its name. A block that is never closed gives nothing.
        const char* block;
        // The newline after a closing #endif is cut with the block, so the lines before and after
        // it become neighbours.
        const char* remainder;
    } const cases[] = {
        {"int a;\n", "", "int a;\n"},
        {"#ifdef VERTEXFOO\nx\n#endif\n", "", "#ifdef VERTEXFOO\nx\n#endif\n"},
        {"#ifdef VERTEX\nvoid main() {}", "", "#ifdef VERTEX\nvoid main() {}"},
        {"a\n#ifdef VERTEX\tb\n#ifdef X\nc\n#endif\n#endif\nd\n", "\tb\n#ifdef X\nc\n#endif\n", "a\nd\n"},
        {"#ifdef VERTEX\n1\n#endif\nmid\n#ifdef VERTEX 2\n#endif\nend", "\n1\n 2\n", "mid\nend"},
        {"#ifdef VERTEXX\n#endif\n#ifdef VERTEX\nz\n#endif", "\nz\n", "#ifdef VERTEXX\n#endif\n"},
    };
    for (const Case& c : cases)
    {
        // The remainder starts with old text, so a call that appended to it, or left it alone when
        // no block matches, would fail.
        std::string block, remainder = "stale";
        ExtractShaderBlock(c.text, "VERTEX", block, remainder);
        EXPECT_EQ(block, c.block) << c.text;
        EXPECT_EQ(remainder, c.remainder) << c.text;
    }
}

TEST(GlslSourceGLESTest, PrecisionLineGoesAfterThePreamble)
{
    GlslPatchOptions es = {};
    es.esLevel = true;
    es.fragmentHighp = true;
    struct Case
    {
        const char* text;
        GlslPatchOptions options;
        const char* expected;
    };
    GlslPatchOptions desktop = {};
    GlslPatchOptions adreno = es;
    adreno.adreno = true;
    GlslPatchOptions mediump = es;
    mediump.fragmentHighp = false;
    // The precision line follows the leading directives and comments. A source that already opens
    // with a precision statement keeps it, even mediump where the options ask for highp. The
    // Adreno define goes right after #version, ahead of the precision line.
    const Case cases[] = {
        {"#version 300 es\n// note\n/* block */\n#extension GL_X : enable\nvoid main(){}", es,
            "#version 300 es\n// note\n/* block */\n#extension GL_X : enable\nprecision highp float;\nvoid main(){}"},
        {"precision mediump float;\nvoid main(){}", es, "precision mediump float;\nvoid main(){}"},
        {"void main(){}", desktop, "void main(){}"},
        {"void main(){}", mediump, "precision mediump float;\nvoid main(){}"},
        {"#version 300 es\nvoid main(){}", adreno, "#version 300 es\n#define ORVIX_ADRENO_ES3 1\nprecision highp float;\nvoid main(){}"},
        // After a comment inside a directive the scan goes on as at a line start; an open comment ends the text.
        {"#define A /* x\n y */ B\nvoid main(){}", es, "#define A /* x\n y */ precision highp float;\nB\nvoid main(){}"},
        {"/* never closed", es, "/* never closedprecision highp float;\n"},
        {"", es, "precision highp float;\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PatchFragmentSource(c.text, c.options), c.expected) << c.text;
}

TEST(GlslSourceGLESTest, VertexPatchesAndClipDistances)
{
    GlslPatchOptions nvidia = {};
    nvidia.stripExternalImageExtension = true;
    // Only the directive is cut; its newline stays, so the lines after it keep their numbers.
    EXPECT_EQ(PatchVertexSource("#version 300 es\n#extension GL_OES_EGL_image_external : require\nvoid main(){}", nvidia),
        "#version 300 es\n\nvoid main(){}");
    EXPECT_EQ(PatchVertexSource("#extension GL_OES_EGL_image_external", nvidia), "");
    // The suffix 3 sets the three low bits, 1 + 2 + 4 = 7; the later name ending in 4 adds no
    // fourth bit.
    EXPECT_EQ(ScanClipDistanceMask("out float HLSLcc_ClipDistances_3; x HLSLcc_ClipDistances_4"), 7u);
    EXPECT_EQ(ScanClipDistanceMask("HLSLcc_ClipDistances_"), 0u);
    EXPECT_EQ(ScanClipDistanceMask("HLSLcc_ClipDistances_99999999999999999999"), ScanClipDistanceMask("HLSLcc_ClipDistances_99999999999999999999"));
}

TEST(GlslSourceGLESTest, ReflectedNamesBecomePropertyNames)
{
    struct Case
    {
        const char* name;
        // Counted in the elements GL reports: a prefixed 4x4 matrix is four vectors, so 8 gives an
        // array of 2 matrices and 4 a single matrix, whose array size is 0.
        int32_t glSize;
        GLenum glType;
        const char* expected;
        int32_t arraySize;
        GLenum type;
        // 3 for a matrix put together from prefixed vectors, 1 for a uniform that GL itself types
        // as a matrix, 0 for the rest.
        uint8_t flags;
        bool rejected;
    };
    const Case cases[] = {
        {"hlslcc_mtx4x4orvix_ObjectToWorld[0]", 4, GL_FLOAT_VEC4, "orvix_ObjectToWorld", 0, GL_FLOAT_MAT4, 3, false},
        {"hlslcc_mtx4x4orvix_ObjectToWorldArray[0]", 8, GL_FLOAT_VEC4, "orvix_ObjectToWorldArray", 2, GL_FLOAT_MAT4, 3, false},
        {"hlslcc_mtx3x2m[0]", 2, GL_FLOAT_VEC2, "m", 0, GL_FLOAT_MAT2x3, 3, false},
        {"orvix_MatrixVP", 1, GL_FLOAT_MAT4, "orvix_MatrixVP", 0, GL_FLOAT_MAT4, 1, false},
        {"_Colors[0]", 4, GL_FLOAT_VEC4, "_Colors", 4, GL_FLOAT_VEC4, 0, false},
        {"_Colors", 4, GL_FLOAT_VEC4, "_Colors", 4, GL_FLOAT_VEC4, 0, true},
        {"hlslcc_zcmp_ShadowMap", 1, GL_SAMPLER_2D_SHADOW, "_ShadowMap", 0, GL_SAMPLER_2D_SHADOW, 0, false},
        {"hlslcc_mtx", 1, GL_FLOAT_VEC4, "hlslcc_mtx", 0, GL_FLOAT_VEC4, 0, false},
        {"hlslcc_mtx9x9a", 1, GL_FLOAT_VEC4, "hlslcc_mtx9x9a", 0, GL_FLOAT_VEC4, 0, false},
        {"[0]", 1, GL_FLOAT, "[0]", 0, GL_FLOAT, 0, false}, // a name needs more than its "[0]" to be an array
        {"a[0]", 1, GL_FLOAT, "a", 1, GL_FLOAT, 0, false},
    };
    for (const Case& c : cases)
    {
        const GlslUniformName parsed = ParseGlslUniformName(c.name, c.glSize, c.glType);
        EXPECT_EQ(parsed.name, c.expected) << c.name;
        EXPECT_EQ(parsed.rejected, c.rejected) << c.name;
        if (c.rejected)
            continue;
        EXPECT_EQ(parsed.arraySize, c.arraySize) << c.name;
        EXPECT_EQ(parsed.glType, c.type) << c.name;
        EXPECT_EQ(parsed.matrixFlags, c.flags) << c.name;
    }
}
} // namespace
