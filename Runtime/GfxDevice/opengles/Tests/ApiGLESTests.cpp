/*
 * Checks the OpenGL ES function table against a scripted fake driver: which entry points a level
 * loads, how extensions and errors are read, and which caps start-up derives. A test first writes
 * the fake's script (extensions, names, integers, queued errors), then loads or initialises the
 * table, because loading reads that script. It then looks at slots, caps, call counts or captured
 * messages. The script and the caps are process-wide, so the fixture resets both before each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Host/GL/GLThreadCheck.h"
#include "Host/Platform/PlatformLog.h"

#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/FramebufferGLES.h"
#include "Runtime/GfxDevice/opengles/GlslProgramGLES.h"
#include "Runtime/GfxDevice/opengles/Tests/FakeGL.h"
#include "Runtime/GfxDevice/opengles/Tests/GLTestSupport.h"

namespace
{
class ApiGLESTest : public ::testing::Test
{
protected:
    // Both resets are needed because GetFakeGL and GetGraphicsCaps hand out shared objects: a name
    // listed as missing by one test would otherwise still be missing in the next.
    void SetUp() override
    {
        ResetFakeGL();
        ResetGraphicsCaps();
    }
    // m_Api is destroyed with the fixture right after this, so the current-table pointer is
    // cleared before it can outlive the table.
    void TearDown() override { SetCurrentGLApi(nullptr); }
    GLApi m_Api;
};

TEST_F(ApiGLESTest, LoaderFallbacksFollowExtensionsAndLevels)
{
    // One row of the table below. Names in missing are taken away from the fake's lookup, names in
    // exports are added to it, and filled says whether the chosen slot must be non-null after the
    // load.
    struct Case
    {
        const char* what;
        uint32_t level;
        std::vector<std::string> extensions;
        std::set<std::string> missing;
        std::set<std::string> exports;
        // The slots have different function types, so each lambda casts its slot to void*. The
        // lambdas capture nothing and therefore convert to this plain function pointer.
        void* (*slot)(const GLApi&);
        bool filled;
    };
    auto mapOES = [](const GLApi& a) { return reinterpret_cast<void*>(a.gl.glMapBufferOES); };
    auto texBuffer = [](const GLApi& a) { return reinterpret_cast<void*>(a.gl.glTexBuffer); };
    auto debugInsert = [](const GLApi& a) { return reinterpret_cast<void*>(a.gl.glDebugMessageInsert); };
    auto vao = [](const GLApi& a) { return reinterpret_cast<void*>(a.gl.glBindVertexArray); };
    // Most rows come in pairs that export the same name and differ only in level or extension, so
    // finding a name is not enough to fill a slot. With glTexBufferEXT exported, level 3 fills
    // glTexBuffer and level 2 leaves it null.
    const Case cases[] = {
        {"the real name of the map-buffer extension", 1, {"GL_OES_mapbuffer"}, {}, {"glMapBufferOES"}, mapOES, true},
        {"the misspelt name is no extension", 1, {"GL_OES_map_buffer"}, {}, {"glMapBufferOES"}, mapOES, false},
        {"texture buffers at OpenGL ES 3.1", 3, {}, {}, {"glTexBufferEXT"}, texBuffer, true},
        {"no texture buffers at OpenGL ES 3.0", 2, {}, {}, {"glTexBufferEXT"}, texBuffer, false},
        {"the core texture-buffer name from desktop 4.3", 10, {}, {}, {"glTexBuffer"}, texBuffer, true},
        {"no range test holds at level 0", 0, {}, {}, {"glTexBufferEXT", "glDebugMessageInsertKHR"}, texBuffer, false},
        {"KHR debug names at the ES levels", 2, {}, {}, {"glDebugMessageInsertKHR"}, debugInsert, true},
        {"vertex arrays from the OES extension", 1, {"GL_OES_vertex_array_object"}, {"glBindVertexArray"}, {"glBindVertexArrayOES"}, vao, true},
        {"no vertex array without it", 1, {}, {"glBindVertexArray"}, {"glBindVertexArrayOES"}, vao, false},
    };
    for (const Case& c : cases)
    {
        // Each row starts from a fresh script, but m_Api is shared by the rows. A row that expects
        // null after one that filled the same slot, such as the misspelt extension after the real
        // one, thus also shows that a load clears old pointers.
        FakeGLScript& script = ResetFakeGL();
        script.extensions = c.extensions;
        script.missing = c.missing;
        script.extraExports = c.exports;
        LoadGLEntryPoints(m_Api, c.level, &FakeGLLookup);
        EXPECT_EQ(c.slot(m_Api) != nullptr, c.filled) << c.what;
    }
}

TEST_F(ApiGLESTest, MultisampleStorageTakesTheSuffixedEntryEvenOverCore)
{
    GetFakeGL().extraExports = {"glRenderbufferStorageMultisampleEXT"};
    LoadGLEntryPoints(m_Api, kGLES30, &FakeGLLookup);
    // The fake offers both the core and the suffixed name here. The second check proves that the
    // two have different addresses, without which the first could not tell which one was taken.
    EXPECT_EQ(reinterpret_cast<void*>(m_Api.gl.glRenderbufferStorageMultisample), FakeGLLookup("glRenderbufferStorageMultisampleEXT"));
    EXPECT_NE(reinterpret_cast<void*>(m_Api.gl.glRenderbufferStorageMultisample), FakeGLLookup("glRenderbufferStorageMultisample"));
}

TEST_F(ApiGLESTest, ExtensionQueryByLevel)
{
    FakeGLScript& script = GetFakeGL();
    // The order matters: the longer name stands in front of the shorter one that it begins with,
    // which separates searching one string from comparing entry by entry.
    script.extensions = {"GL_EXT_texture_rg_more", "GL_OES_depth24", "GL_EXT_texture_rg"};
    LoadGLEntryPoints(m_Api, kGLES20, &FakeGLLookup);
    // Only the first occurrence counts in the one-string list: here it begins a longer name.
    EXPECT_FALSE(HasGLExtension(m_Api, "GL_EXT_texture_rg"));
    EXPECT_TRUE(HasGLExtension(m_Api, "GL_OES_depth24"));
    EXPECT_TRUE(HasGLExtension(m_Api, "GL_EXT_texture_rg_more"));
    // GL_OES_depth occurs only as the start of GL_OES_depth24, so a match must also end where the
    // name ends. The same holds for the entry-by-entry query below.
    EXPECT_FALSE(HasGLExtension(m_Api, "GL_OES_depth"));

    // Changing the level alone switches the query method, with no reload. At OpenGL ES 3.0 the
    // entries are compared one at a time, so the short name is now found behind the longer one.
    m_Api.SetLevel(kGLES30);
    EXPECT_TRUE(HasGLExtension(m_Api, "GL_EXT_texture_rg"));
    EXPECT_FALSE(HasGLExtension(m_Api, "GL_OES_depth"));
    script.extensions = {"GL_A", "GL_B"};
    // At this level the string is built from single entries with a space before each, hence the
    // leading space. At OpenGL ES 2.0 the same two names come back without it.
    EXPECT_EQ(std::string(GetGLExtensionsString(m_Api).c_str()), " GL_A GL_B");
    m_Api.SetLevel(kGLES20);
    EXPECT_EQ(std::string(GetGLExtensionsString(m_Api).c_str()), "GL_A GL_B");
}

TEST_F(ApiGLESTest, CommandLineOptionsHideExtensionsAndNameTheLevel)
{
    // The extension and its entry point are both present, so only the command-line option can keep
    // the slot empty below.
    GetFakeGL().extensions = {"GL_OES_mapbuffer"};
    GetFakeGL().extraExports = {"glMapBufferOES"};
    EXPECT_STREQ(GetGLContextLevelName(kGLES30), " <OpenGL ES 3.0>");
    {
        ScopedCommandLine line({"-no-extensions"});
        LoadGLEntryPoints(m_Api, kGLES30, &FakeGLLookup);
        EXPECT_FALSE(HasGLExtension(m_Api, "GL_OES_mapbuffer"));
        EXPECT_EQ(m_Api.gl.glMapBufferOES, nullptr);
        EXPECT_STREQ(GetGLContextLevelName(kGLES30), " <OpenGL ES 3.0>");
    }
    {
        // This option changes the level's name, which the previous one does not. Having no level
        // at all still gives the bare name, without the remark about extensions.
        ScopedCommandLine line({"-force-clamped"});
        EXPECT_STREQ(GetGLContextLevelName(kGLES31AEP), " <OpenGL ES 3.1 AEP (no extensions)>");
        EXPECT_STREQ(GetGLContextLevelName(kGLContextLevelNone), " <OpenGL>");
    }
    // The table was last loaded under -no-extensions and is not reloaded here, yet the extension
    // is visible again: the query looks at the options on each call instead of keeping the answer
    // from the load.
    EXPECT_TRUE(HasGLExtension(m_Api, "GL_OES_mapbuffer"));
}

TEST_F(ApiGLESTest, ErrorQueueIsDrainedAndReportedWithALimit)
{
    LoadGLEntryPoints(m_Api, kGLES30, &FakeGLLookup);
    {
        GLTestCapture capture;
        EXPECT_TRUE(CheckGLError(m_Api, "OPENGL NATIVE PLUG-IN ERROR", "File", 368));
        EXPECT_EQ(capture.Count(), 0u);
    }
    {
        // Two queued errors give two messages in queue order. A null prefix leaves the bare text,
        // and a code without a text of its own is still reported.
        GetFakeGL().errors = {GL_INVALID_ENUM, 0x0507};
        GLTestCapture capture;
        EXPECT_FALSE(CheckGLError(m_Api, nullptr, "File", 1));
        ASSERT_EQ(capture.Count(), 2u);
        EXPECT_EQ(capture.Messages()[0].message, "GL_INVALID_ENUM: enum argument out of range");
        EXPECT_EQ(capture.Messages()[0].mode, kLogModeAssert);
        EXPECT_EQ(capture.Messages()[1].message, "Unknown error");
    }
    {
        // The limit takes effect once the count has passed 10, so the 11th error is still reported
        // and then the loop stops: 13 queued, 11 reported, 2 left.
        GetFakeGL().errors.assign(13, GL_OUT_OF_MEMORY);
        GLTestCapture capture;
        EXPECT_FALSE(CheckGLError(m_Api, "OPENGL NATIVE PLUG-IN ERROR", "File", 373));
        EXPECT_EQ(capture.Count("OPENGL NATIVE PLUG-IN ERROR: GL_OUT_OF_MEMORY: Not enough memory left to execute command"), 11u);
        EXPECT_EQ(capture.Count(), 11u);
        // The closing line goes to the console text only and is not counted as a message, so the
        // count above stays at 11. It must be the last thing written.
        const std::string& console = capture.ConsoleText();
        const std::string line = "GLES: error count exceeds 10, stop reporting errors\n";
        ASSERT_GE(console.size(), line.size());
        EXPECT_EQ(console.substr(console.size() - line.size()), line);
        EXPECT_EQ(GetFakeGL().errors.size(), 2u) << "what is left stays queued";
    }
    // A table into which nothing was loaded counts as free of errors, so the check can be made
    // before start-up.
    GLApi empty;
    EXPECT_TRUE(CheckGLError(empty, nullptr, "File", 1));
}

// A table slot holds a plain function pointer, so the recorder cannot capture anything and writes
// to this shared list. Tests clear it just before the calls they want to see.
std::vector<std::pair<GLenum, GLuint>> s_BufferBinds;
void RecordBindBuffer(GLenum target, GLuint buffer) { s_BufferBinds.emplace_back(target, buffer); }

// Where the driver loses the array buffer on an element-array bind, every element-array bind is followed
// by the last array buffer again (0 at first and after a state reset); installing twice wraps once.
TEST_F(ApiGLESTest, BindBufferWorkaroundRebindsTheArrayBuffer)
{
    // The level is passed by reference: start-up may lower it, so it needs a variable and not the
    // constant.
    uint32_t level = kGLES30;
    {
        GLTestCapture quiet;
        ASSERT_TRUE(GLApiInit(m_Api, level, &FakeGLLookup));
    }
    // The recorder goes in before the workaround, which wraps whatever the slot holds at that
    // moment. Set afterwards, it would replace the wrapper and no rebind would be seen.
    m_Api.gl.glBindBuffer = &RecordBindBuffer;
    GetGraphicsCaps().gles.bindBufferWorkaround = 1;
    InstallGLBindBufferWorkaround(m_Api);
    InstallGLBindBufferWorkaround(m_Api);
    s_BufferBinds.clear();
    m_Api.gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 5);
    m_Api.gl.glBindBuffer(GL_ARRAY_BUFFER, 3);
    m_Api.gl.glBindBuffer(GL_UNIFORM_BUFFER, 9);
    m_Api.gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 6);
    // Four calls give six binds. Element array 5 is followed by array buffer 0, since none was
    // bound yet; 3 is then remembered, the uniform bind of 9 leaves it alone, and element array 6
    // is followed by 3.
    const std::vector<std::pair<GLenum, GLuint>> expected = {{GL_ELEMENT_ARRAY_BUFFER, 5}, {GL_ARRAY_BUFFER, 0}, {GL_ARRAY_BUFFER, 3},
        {GL_UNIFORM_BUFFER, 9}, {GL_ELEMENT_ARRAY_BUFFER, 6}, {GL_ARRAY_BUFFER, 3}};
    EXPECT_EQ(s_BufferBinds, expected);
    // The reset forgets buffer 3, so the next element-array bind is followed by 0 again.
    m_Api.ResetState();
    s_BufferBinds.clear();
    m_Api.gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 7);
    EXPECT_EQ(s_BufferBinds, (std::vector<std::pair<GLenum, GLuint>>{{GL_ELEMENT_ARRAY_BUFFER, 7}, {GL_ARRAY_BUFFER, 0}}));
}

// With the thread check on, the table's every slot reaches its driver entry point through the check; off,
// the slots are the driver's own.
TEST_F(ApiGLESTest, TheThreadCheckBracketsEveryTableSlotWhenOn)
{
    std::vector<std::string> logs;
    // The sink keeps a reference to the local list, so it has to be taken out before this function
    // returns.
    host::SetLogSink([&logs](host::LogLevel, const char* text) { logs.emplace_back(text); });
    for (bool on : {false, true})
    {
        SCOPED_TRACE(on ? "on" : "off");
        // The switch is set before the table is initialised, because it decides what the slots are
        // filled with: the driver's address when off, another function when on.
        host::SetGLThreadCheck(on);
        uint32_t level = kGLES30;
        {
            GLTestCapture quiet;
            ASSERT_TRUE(GLApiInit(m_Api, level, &FakeGLLookup));
        }
        EXPECT_EQ(reinterpret_cast<void*>(m_Api.gl.glFlush) == FakeGLLookup("glFlush"), !on);
        // Whatever start-up counted, logged or called is wiped here, so the figures below come
        // from the two calls on the other thread alone.
        host::ResetGLThreadCheck();
        logs.clear();
        ClearFakeGLCalls();
        // This test's thread has no context: each call through the table is one fault, the first reported.
        std::thread([this] {
            m_Api.gl.glFlush();
            m_Api.gl.glDrawArrays(GL_TRIANGLES, 0, 3);
        }).join();
        // The check only reports: both calls reach the driver whether it is on or off.
        EXPECT_EQ(FakeGLCalls("glFlush"), 1);
        EXPECT_EQ(FakeGLCalls("glDrawArrays"), 1);
        // Both calls count as faults, giving 2, but only the first one, glFlush, writes a log
        // line.
        EXPECT_EQ(host::GLThreadFaultCount(host::kGLFaultNoContext), on ? 2u : 0u);
        ASSERT_EQ(logs.size(), on ? 1u : 0u);
        if (on)
        {
            EXPECT_NE(logs[0].find("GL thread check: glFlush on thread"), std::string::npos) << logs[0];
        }
    }
    // The switch, the counters and the sink are process-wide, so they are put back for the tests
    // that follow.
    host::SetGLThreadCheck(false);
    host::ResetGLThreadCheck();
    host::SetLogSink(nullptr);
}

// A level whose own entry points the process lacks would call through null: the level comes down with
// a report naming the missing name, or start-up fails.
TEST_F(ApiGLESTest, MissingEntryPointsLowerTheLevelOrFailStartUp)
{
    {
        // Vertex arrays are core in OpenGL ES 3.0 but not in 2.0, so one step down is enough. The
        // lowered level must show both in the caller's variable and in the caps.
        GetFakeGL().missing = {"glBindVertexArray"};
        GLTestCapture capture;
        uint32_t level = kGLES30;
        ASSERT_TRUE(GLApiInit(m_Api, level, &FakeGLLookup));
        EXPECT_EQ(level, kGLES20);
        EXPECT_EQ(GetGraphicsCaps().gles.level, static_cast<int32_t>(kGLES20));
        EXPECT_TRUE(capture.Has("OpenGL ES entry point glBindVertexArray is missing for <OpenGL ES 3.0>."));
        EXPECT_TRUE(capture.Has("OpenGL ES entry points are missing for <OpenGL ES 3.0>; using <OpenGL ES 2.0> instead."));
    }
    {
        ResetFakeGL().missing = {"glDispatchCompute"};
        GLTestCapture capture;
        uint32_t level = kGLES31AEP;
        // The context reports minor version 2, but glDispatchCompute belongs to OpenGL ES 3.1.
        // Neither 3.1 with the extension pack nor plain 3.1 can hold without it, so the level ends
        // at 3.0.
        GetFakeGL().integers[GL_MINOR_VERSION] = 2;
        ASSERT_TRUE(GLApiInit(m_Api, level, &FakeGLLookup));
        EXPECT_EQ(level, kGLES30);
    }
    {
        // OpenGL ES 2.0 itself needs glClear and there is no lower level to fall back to, so
        // start-up returns false.
        ResetFakeGL().missing = {"glClear"};
        GLTestCapture capture;
        uint32_t level = kGLES20;
        EXPECT_FALSE(GLApiInit(m_Api, level, &FakeGLLookup));
        EXPECT_TRUE(capture.Has("The OpenGL ES context lacks entry points OpenGL ES 2.0 needs; the graphics device cannot start."));
    }
}

// The deferred paths' entry follows whether the depth can be sampled: core from OpenGL ES 3.0, an
// extension before; without it both deferred paths stay off.
TEST_F(ApiGLESTest, DeferredEntryFollowsSampleableDepth)
{
    struct Case
    {
        uint32_t level;
        std::vector<std::string> extensions;
        bool supported;
    };
    for (const Case& c : {Case{kGLES30, {}, true}, Case{kGLES20, {}, false},
             Case{kGLES20, {"GL_OES_depth_texture", "GL_OES_packed_depth_stencil"}, true}})
    {
        ResetFakeGL().extensions = c.extensions;
        ResetGraphicsCaps();
        uint32_t level = c.level;
        GLTestCapture capture;
        ASSERT_TRUE(GLApiInit(m_Api, level, &FakeGLLookup));
        // Had start-up lowered the level, the row would be testing a different one, so this stops
        // the test instead of letting it pass by chance.
        ASSERT_EQ(level, c.level);
        GraphicsCaps& caps = GetGraphicsCaps();
        EXPECT_EQ(caps.textureFormatSupport[kDeferredPrerequisiteFormat] != 0, c.supported) << c.level;
        // Deferred support is worked out from the format support that start-up has just filled in,
        // so this call must follow GLApiInit.
        GraphicsCapsInitDeferredSupport(caps, kGfxRendererOpenGLES3, 0);
        EXPECT_EQ(caps.hasDeferredLighting != 0, c.supported) << c.level;
    }
}

// A render-texture format is offered only where the probe found its GL format renderable, and for random
// writes only where the probe found it writable that way.
TEST_F(ApiGLESTest, RenderTextureFormatsFollowTheProbe)
{
    struct Case
    {
        uint32_t level;
        std::vector<std::string> extensions;
        int32_t format; // render-texture format
        bool supported;
        bool randomWrite;
    };
    // Format 0 is renderable at both levels but writable only at 3.1. Format 11 shows the effect
    // of an extension: refused at 3.0 on its own, offered with GL_EXT_color_buffer_float.
    for (const Case& c : {Case{kGLES30, {}, 0, true, false}, Case{kGLES31, {}, 0, true, true}, Case{kGLES31, {}, 13, false, false},
             Case{kGLES30, {}, 11, false, false}, Case{kGLES30, {"GL_EXT_color_buffer_float"}, 11, true, false}, Case{kGLES30, {}, 20, false, false},
             Case{kGLES30, {}, 27, false, false}})
    {
        FakeGLScript& script = ResetFakeGL();
        script.extensions = c.extensions;
        // A 3.1 row must raise both the version string and the minor version in the fake, or the
        // context would not pass for 3.1.
        if (c.level == kGLES31)
        {
            script.version = "OpenGL ES 3.1 Fake 1.0";
            script.integers[GL_MINOR_VERSION] = 1;
        }
        ResetGraphicsCaps();
        uint32_t level = c.level;
        GLTestCapture capture;
        ASSERT_TRUE(GLApiInit(m_Api, level, &FakeGLLookup));
        ASSERT_EQ(level, c.level);
        EXPECT_EQ(GetGraphicsCaps().renderTextureFormatSupport[c.format] != 0, c.supported) << c.level << " " << c.format;
        EXPECT_EQ(GetGraphicsCaps().renderTextureRandomWriteSupport[c.format] != 0, c.randomWrite) << c.level << " " << c.format;
    }
}

// The framebuffer's bit depths: colour, depth and stencil always; sample and coverage counts only where the
// caps have multisampled renderbuffers or coverage sampling, zero otherwise.
TEST_F(ApiGLESTest, FramebufferBitsFollowTheCaps)
{
    uint32_t level = kGLES30;
    {
        GLTestCapture quiet;
        ASSERT_TRUE(GLApiInit(m_Api, level, &FakeGLLookup));
    }
    FakeGLScript& script = GetFakeGL();
    // The order here is the order of the got array below, so one index serves for the value set
    // and the value read.
    const std::pair<GLenum, GLint> values[] = {{GL_RED_BITS, 5}, {GL_GREEN_BITS, 6}, {GL_BLUE_BITS, 5}, {GL_ALPHA_BITS, 1}, {GL_DEPTH_BITS, 24},
        {GL_STENCIL_BITS, 8}, {GL_SAMPLES, 4}, {GL_SAMPLE_BUFFERS, 1}, {0x8ED4, 2}, {0x8ED3, 1}};
    for (const auto& v : values)
        script.integers[v.first] = v.second;
    for (const bool msaa : {false, true})
        for (const bool coverage : {false, true})
        {
            // The caps are changed after start-up while the fake keeps answering with the values
            // above, so a zero can only come from the caps test in the query.
            GetGraphicsCaps().hasMSAA = msaa;
            GetGraphicsCaps().gles.hasNVCoverageSample = coverage;
            const GLFramebufferBitsGLES bits = QueryGLFramebufferBits(m_Api);
            const GLint got[10] = {bits.red, bits.green, bits.blue, bits.alpha, bits.depth, bits.stencil, bits.samples, bits.sampleBuffers,
                bits.coverageSamples, bits.coverageBuffers};
            for (int i = 0; i < 10; ++i)
            {
                // Indices 0 to 5 are always shown, 6 and 7 follow msaa, 8 and 9 follow coverage.
                // With msaa alone the result is 5, 6, 5, 1, 24, 8, 4, 1, 0, 0.
                const bool shown = i < 6 || (i < 8 ? msaa : coverage);
                EXPECT_EQ(got[i], shown ? values[i].second : 0) << i << " msaa " << msaa << " coverage " << coverage;
            }
        }
}

// Where the caps ask for retrievable binaries, graphics programs get the hint before their shaders are
// attached; a compute program gets none and is linked at once.
TEST_F(ApiGLESTest, OnlyGraphicsProgramsAskForRetrievableBinaries)
{
    FillFakeGLApi(m_Api, kGLES31);
    GetGraphicsCaps().gles.requestRetrievableBinary = 1;
    ClearFakeGLCalls();
    // Only the two non-zero shader names are attached; the zeros stand for absent stages. The
    // program is left unlinked here.
    CreateGLProgram(m_Api, 1, 0, 0, 0, 2);
    EXPECT_EQ(FakeGLCalls("glProgramParameteri"), 1);
    EXPECT_EQ(FakeGLCalls("glAttachShader"), 2);
    EXPECT_EQ(FakeGLCalls("glLinkProgram"), 0);
    ClearFakeGLCalls();
    CreateGLComputeProgram(m_Api, 3);
    EXPECT_EQ(FakeGLCalls("glProgramParameteri"), 0);
    EXPECT_EQ(FakeGLCalls("glAttachShader"), 1);
    EXPECT_EQ(FakeGLCalls("glLinkProgram"), 1);
}

// The process's own symbols: the executable links the OpenGL ES library, suffixed and desktop-only
// names are absent.
TEST_F(ApiGLESTest, ProcessLookupFindsCoreNamesOnly)
{
    EXPECT_NE(GetGLProcAddress("glDrawArrays"), nullptr);
    EXPECT_NE(GetGLProcAddress("glDispatchCompute"), nullptr);
    EXPECT_EQ(GetGLProcAddress("glPolygonMode"), nullptr);
    EXPECT_EQ(GetGLProcAddress("glResolveMultisampleFramebufferAPPLE"), nullptr);
}
} // namespace

namespace
{
// A context query in the platform's form that always answers null.
void* NullPlatformContext() { return nullptr; }
} // namespace

// A platform that has no current context answers null, which reads as no-context; the table never takes
// no-context as its context.
TEST_F(ApiGLESTest, NoContextIsNeverTakenAsTheContext)
{
    // The query is process-wide too, so it is removed as soon as the answer has been checked.
    SetGLCurrentContextQuery(&NullPlatformContext);
    EXPECT_EQ(GetGLCurrentContext(), kGLNoContext);
    SetGLCurrentContextQuery(nullptr);

    int context = 0;
    EXPECT_TRUE(m_Api.SetContext(&context));
    // A refused context changes nothing: the one set before stays in place, as the next line
    // shows.
    EXPECT_FALSE(m_Api.SetContext(kGLNoContext));
    EXPECT_EQ(m_Api.GetContext(), &context);
}
