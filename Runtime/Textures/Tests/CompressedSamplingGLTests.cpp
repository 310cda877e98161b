// Mesa's own sampling of ETC2/EAC and ASTC is a second oracle for the software decoders: each block is
// uploaded as a 4 x 4 texture, fetched texel by texel into the 4 x 4 target and read back.
#include <gtest/gtest.h>

#include <astcenc.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Runtime/GfxDevice/opengles/Tests/GLTestSupport.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Textures/TextureDecompression.h"

namespace
{
// No vertex buffer is needed, as the three corners come from gl_VertexID: 0 gives (-1, -1), 1
// gives (3, -1) and 2 gives (-1, 3). That one triangle covers the whole clip square, so every
// pixel of the viewport gets a fragment.
const char* const kVertex = "#version 300 es\n"
                            "void main() {\n"
                            "  vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1));\n"
                            "  gl_Position = vec4(p, 0.0, 1.0);\n"
                            "}\n";
// gl_FragCoord sits at pixel centres, so (2.5, 1.5) truncates to texel (2, 1). Each target pixel
// takes the texel with its own coordinates, and texel row 0 is also the first row read back, which
// lets the result be compared with the decoder's output without a flip.
const char* const kFragment = "#version 300 es\n"
                              "precision highp float;\n"
                              "uniform highp sampler2D t;\n"
                              "out vec4 colour;\n"
                              "void main() { colour = texelFetch(t, ivec2(gl_FragCoord.xy), 0); }\n";

class CompressedSamplingGLTest : public MesaGLTest
{
protected:
    void SetUp() override
    {
        MesaGLTest::SetUp();
        // Without a context there is nothing to call GL through, so both names stay 0; TearDown
        // tests the same pointer before it deletes them.
        if (!m_Context)
            return;
        auto& gl = m_Api.gl;
        const GLuint vertex = Compile(GL_VERTEX_SHADER, kVertex), fragment = Compile(GL_FRAGMENT_SHADER, kFragment);
        m_Program = gl.glCreateProgram();
        gl.glAttachShader(m_Program, vertex);
        gl.glAttachShader(m_Program, fragment);
        gl.glLinkProgram(m_Program);
        // An attached shader is only marked for deletion here; GL releases it together with the
        // program.
        gl.glDeleteShader(vertex);
        gl.glDeleteShader(fragment);
        gl.glGenVertexArrays(1, &m_VertexArray);
    }
    void TearDown() override
    {
        if (m_Context)
        {
            // These names belong to the context, so they go before the base class's TearDown runs.
            m_Api.gl.glDeleteProgram(m_Program);
            m_Api.gl.glDeleteVertexArrays(1, &m_VertexArray);
        }
        MesaGLTest::TearDown();
    }

    GLuint Compile(GLenum kind, const char* source)
    {
        auto& gl = m_Api.gl;
        const GLuint shader = gl.glCreateShader(kind);
        gl.glShaderSource(shader, 1, &source, nullptr);
        gl.glCompileShader(shader);
        return shader;
    }

    // The 4 x 4 texels Mesa samples from one block; empty when GL refused the upload.
    std::vector<uint8_t> SampleOnMesa(GLenum internalFormat, const std::vector<uint8_t>& block)
    {
        auto& gl = m_Api.gl;
        GLuint texture = 0;
        gl.glGenTextures(1, &texture);
        gl.glActiveTexture(GL_TEXTURE0);
        gl.glBindTexture(GL_TEXTURE_2D, texture);
        // The default minifying filter expects mip levels. With only level 0 uploaded the texture
        // would be incomplete, and texelFetch would not return its texels.
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // GL checks the byte count against the format: one 4 x 4 block must be exactly 8 or 16
        // bytes, or the upload raises an error and the function returns an empty vector.
        gl.glCompressedTexImage2D(GL_TEXTURE_2D, 0, internalFormat, 4, 4, 0, static_cast<GLsizei>(block.size()), block.data());
        std::vector<uint8_t> pixels;
        if (gl.glGetError() == GL_NO_ERROR)
        {
            gl.glUseProgram(m_Program);
            gl.glUniform1i(gl.glGetUniformLocation(m_Program, "t"), 0);
            gl.glBindVertexArray(m_VertexArray);
            // Blending, scissoring, culling or a depth test could change or drop fragments, and
            // the colour mask limits the clear as well as the draw, so each is set explicitly
            // before the pixels are trusted as texel values.
            gl.glDisable(GL_BLEND);
            gl.glDisable(GL_SCISSOR_TEST);
            gl.glDisable(GL_CULL_FACE);
            gl.glDisable(GL_DEPTH_TEST);
            gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            gl.glViewport(0, 0, 4, 4);
            // A draw that produced nothing would read back as this mid grey and not as an earlier
            // block's texels.
            gl.glClearColor(0.5f, 0.5f, 0.5f, 0.5f);
            gl.glClear(GL_COLOR_BUFFER_BIT);
            gl.glDrawArrays(GL_TRIANGLES, 0, 3);
            pixels.resize(64);
            gl.glReadPixels(0, 0, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        }
        gl.glDeleteTextures(1, &texture);
        return pixels;
    }

    GLuint m_Program = 0;
    GLuint m_VertexArray = 0;
};

std::vector<uint8_t> Decode(int32_t format, const std::vector<uint8_t>& block)
{
    std::vector<uint8_t> pixels(64);
    // A failed decode is recorded but does not stop the test; the caller still receives 64 bytes
    // to compare.
    EXPECT_TRUE(DecompressNativeTextureFormat(format, kTexFormatRGBA32, 4, 4, block.data(), block.size(), 4, 4, pixels.data()));
    return pixels;
}

std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed)
{
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes)
    {
        // Unsigned arithmetic wraps by definition, so a seed gives the same bytes on every
        // platform. The byte is taken from bits 16 to 23 because the lowest bits of such a
        // generator repeat after very few steps. Seed 1 becomes 1103527590, whose first byte is
        // 0xC6.
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return bytes;
}

TEST_F(CompressedSamplingGLTest, ETC2FamilyMatchesExactly)
{
    // Random blocks land in every mode: the mode is chosen by overflow bits random data sets freely.
    const struct
    {
        int32_t format;
        GLenum glFormat;
        size_t bytes;
    } formats[] = {
        {kTexFormatETC2RGB, GL_COMPRESSED_RGB8_ETC2, 8},
        {kTexFormatETC2RGBA1, GL_COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2, 8},
        {kTexFormatETC2RGBA8, GL_COMPRESSED_RGBA8_ETC2_EAC, 16},
    };
    for (const auto& f : formats)
        for (uint32_t seed = 1; seed <= 48; ++seed)
        {
            // Adding the format number keeps the formats from testing the same bytes under the
            // same seed.
            const std::vector<uint8_t> block = RandomBytes(f.bytes, seed * 7919u + static_cast<uint32_t>(f.format));
            const std::vector<uint8_t> mesa = SampleOnMesa(f.glFormat, block);
            ASSERT_EQ(mesa.size(), 64u) << "Mesa refused format " << f.format;
            // Equality can be exact because ETC2 decoding to 8 bits is defined in integer
            // arithmetic.
            EXPECT_EQ(Decode(f.format, block), mesa) << "format " << f.format << " seed " << seed;
        }
}

TEST_F(CompressedSamplingGLTest, ASTCMatchesWithinOneStep)
{
    // Blocks the codec library encodes from random pixels, and a constant-colour block.
    astcenc_config config;
    // The fast preset affects only which encoding is picked, not the comparison, since both
    // decoders are given the same finished block.
    ASSERT_EQ(astcenc_config_init(ASTCENC_PRF_LDR, 4, 4, 1, ASTCENC_PRE_FAST, 0, &config), ASTCENC_SUCCESS);
    astcenc_context* context = nullptr;
    ASSERT_EQ(astcenc_context_alloc(&config, 1, &context), ASTCENC_SUCCESS);
    std::vector<std::vector<uint8_t>> blocks;
    for (uint32_t seed = 1; seed <= 8; ++seed)
    {
        std::vector<uint8_t> pixels = RandomBytes(64, seed);
        void* slices[1] = {pixels.data()};
        astcenc_image image = {4, 4, 1, ASTCENC_TYPE_U8, slices};
        const astcenc_swizzle swizzle = {ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
        std::vector<uint8_t> block(16);
        ASSERT_EQ(astcenc_compress_image(context, &image, &swizzle, block.data(), block.size(), 0), ASTCENC_SUCCESS);
        // A context must be reset after one image before it can compress the next.
        astcenc_compress_reset(context);
        blocks.push_back(block);
    }
    astcenc_context_free(context);
    blocks.push_back({0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x40, 0xFF, 0xFF, 0x00, 0x80, 0x34, 0x12});
    for (const std::vector<uint8_t>& block : blocks)
    {
        const std::vector<uint8_t> mesa = SampleOnMesa(GL_COMPRESSED_RGBA_ASTC_4x4, block);
        ASSERT_EQ(mesa.size(), 64u) << "Mesa refused ASTC";
        const std::vector<uint8_t> ours = Decode(kTexFormatASTC4X4, block);
        // ASTC interpolates at 16 bits, so reducing to 8 may round to neighbouring bytes. Both
        // operands promote to int, so 254 against 255 gives a difference of 1 and not a wrapped
        // value.
        for (size_t i = 0; i < 64; ++i)
            ASSERT_LE(std::abs(ours[i] - mesa[i]), 1) << "byte " << i;
    }
}
} // namespace
