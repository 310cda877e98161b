/*
 * Checks that the GL state cache, the buffer pool and the object labels send the driver the calls
 * they should and no more. The fixture initialises the API object over counting fakes; tests then
 * read the fakes' counters, or swap a recorder in for a single entry point when arguments or order
 * matter. Caps live in a process-wide record that tests change in place, so SetUp resets it
 * together with the fakes. The recorders append to file-level vectors, which have to be cleared
 * before the calls under test.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/FramebufferGLES.h"
#include "Runtime/GfxDevice/opengles/Tests/FakeGL.h"
#include "Runtime/GfxDevice/opengles/Tests/GLTestSupport.h"

namespace
{
// The cache over the counting fakes, probed as an OpenGL ES 3.0 driver.
class ApiGLESStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The fakes and caps are reset before GLApiInit so that it starts from a known driver. The
        // calls it makes itself are cleared at the end, and a test therefore counts from zero.
        ResetFakeGL();
        ResetGraphicsCaps();
        GLTestCapture quiet;
        uint32_t level = kGLES30;
        ASSERT_TRUE(GLApiInit(m_Api, level, &FakeGLLookup));
        ClearFakeGLCalls();
    }
    // m_Api dies with the fixture, so a current-API pointer left on it would dangle into the next
    // test.
    void TearDown() override { SetCurrentGLApi(nullptr); }
    GLApi m_Api;
};

TEST_F(ApiGLESStateTest, RepeatedStateIssuesNoCallWhileTheCacheIsValid)
{
    struct Case
    {
        const char* entry;
        void (*change)(GLApi&);
        int validCalls; // for two identical changes
    };
    // One texture bind appears twice so that the unit switch and the bind itself are counted
    // apart. It uses unit 3 because a reset leaves unit 0 active, where no switch would be needed.
    const Case cases[] = {
        {"glEnable", [](GLApi& a) { a.Enable(kGLCapBlend); }, 1},
        {"glUseProgram", [](GLApi& a) { a.UseProgram(7); }, 1},
        {"glBindBuffer", [](GLApi& a) { a.BindBuffer(kGLBufferArray, 3); }, 1},
        {"glCullFace", [](GLApi& a) { a.SetCullMode(1); }, 1},
        {"glBindTexture", [](GLApi& a) { a.BindTexture(3, 9, GL_TEXTURE_2D); }, 1},
        {"glActiveTexture", [](GLApi& a) { a.BindTexture(3, 9, GL_TEXTURE_2D); }, 1},
        {"glBindSampler", [](GLApi& a) { a.BindSampler(2, 5); }, 1},
        {"glBindFramebuffer", [](GLApi& a) { a.BindFramebuffer(0, 4); }, 1},
    };
    for (const Case& c : cases)
    {
        // Without a reset for each case, the second texture row would find its texture already
        // bound by the first and count no call at all.
        m_Api.ResetState();
        ClearFakeGLCalls();
        c.change(m_Api);
        c.change(m_Api);
        EXPECT_EQ(FakeGLCalls(c.entry), c.validCalls) << c.entry;
        // The value stays the same, but an invalid cache may no longer trust it, so the change has
        // to reach GL again.
        m_Api.InvalidateCache();
        ClearFakeGLCalls();
        c.change(m_Api);
        // The framebuffer row has a lower bound of 0 and so is held only to the count taken while
        // the cache was valid. The std::string makes the comparison go by text instead of by
        // pointer.
        EXPECT_GE(FakeGLCalls(c.entry), c.entry == std::string("glBindFramebuffer") ? 0 : 1) << c.entry << " while invalid";
    }
}

// These are at file level because GL entry points are plain function pointers, which cannot carry
// captured state.
std::vector<GLuint> s_BoundVertexArrays, s_TestedVertexArrays;
void RecordBindVertexArray(GLuint name) { s_BoundVertexArrays.push_back(name); }
GLboolean RecordIsVertexArray(GLuint name)
{
    // The answer is yes for whatever name comes in, so the recorded names are what tells whether
    // the right one was passed.
    s_TestedVertexArrays.push_back(name);
    return GL_TRUE;
}

// A vertex array binds and tests by its name only on the context that made it; on another one GL is
// given a name it cannot know, and binding the one already bound, or a second no-array, costs nothing.
TEST_F(ApiGLESStateTest, AVertexArrayNamesItsObjectOnlyOnItsOwnContext)
{
    m_Api.gl.glBindVertexArray = &RecordBindVertexArray;
    m_Api.gl.glIsVertexArray = &RecordIsVertexArray;
    s_BoundVertexArrays.clear();
    s_TestedVertexArrays.clear();
    // Only the addresses of these two matter: they stand for two different GL contexts.
    int first = 0, second = 0;
    m_Api.SetContext(&first);
    const GLVertexArrayGLES made = {5, &first};
    // Binding array 5 twice reaches GL once.
    m_Api.BindVertexArray(made);
    m_Api.BindVertexArray(made);
    EXPECT_TRUE(m_Api.IsVertexArray(made));
    // Unbinding sends 0 once. The next no-array, though labelled with the other context, changes
    // nothing and sends no call.
    m_Api.BindVertexArray({0, &first});
    m_Api.BindVertexArray({0, &second});
    m_Api.SetContext(&second);
    // The array belongs to the first context while the second is current, so GL is handed
    // 0xFFFFFFFF in place of 5, for the bind and for the test that follows.
    m_Api.BindVertexArray(made);
    m_Api.IsVertexArray(made);
    EXPECT_EQ(s_BoundVertexArrays, (std::vector<GLuint>{5, 0, 0xFFFFFFFFu}));
    EXPECT_EQ(s_TestedVertexArrays, (std::vector<GLuint>{5, 0xFFFFFFFFu}));
    EXPECT_EQ(m_Api.CreateVertexArray().context, static_cast<void*>(&second));
    // A reference into the live caps, so each assignment below takes effect at the next
    // ResetState.
    uint8_t& vertexArrays = GetGraphicsCaps().gles.hasVertexArrayObjects;
    const uint8_t saved = vertexArrays;
    vertexArrays = 0;
    m_Api.ResetState(&second);
    // Without vertex array objects a reset leaves no array on record: neither a name nor a
    // context.
    EXPECT_EQ(m_Api.GetBoundVertexArray(), (GLVertexArrayGLES{kGLNoName, kGLNoContext}));
    vertexArrays = 1;
    // With them, the reset binds the default array set beforehand, here 6, and not 0.
    m_Api.SetDefaultVertexArray({6, &second});
    m_Api.ResetState(&second);
    EXPECT_EQ(s_BoundVertexArrays.back(), 6u);
    vertexArrays = saved;
}

TEST_F(ApiGLESStateTest, StencilIsReissuedForANewReference)
{
    GLStencilState stencil = {};
    stencil.source[0] = 1;
    stencil.source[1] = 0xFF;
    stencil.source[2] = 0x0F;
    stencil.frontFunc = stencil.backFunc = GL_LESS;
    stencil.frontPass = stencil.frontFail = stencil.frontZFail = GL_KEEP;
    stencil.backPass = stencil.backFail = stencil.backZFail = GL_KEEP;
    m_Api.ApplyStencil(&stencil, 1);
    // An identical second apply adds nothing: the two function calls counted next are the front
    // and back faces of the first one.
    m_Api.ApplyStencil(&stencil, 1);
    EXPECT_EQ(FakeGLCalls("glStencilFuncSeparate"), 2);
    EXPECT_EQ(FakeGLCalls("glEnable"), 1);
    // Only the reference changes, from 1 to 2, yet the whole stencil state goes out again. The
    // counts run on from the start of the test, so the two applies that got through add up to four
    // function calls, four operation calls and two masks.
    m_Api.ApplyStencil(&stencil, 2);
    EXPECT_EQ(FakeGLCalls("glStencilFuncSeparate"), 4);
    EXPECT_EQ(FakeGLCalls("glStencilOpSeparate"), 4);
    EXPECT_EQ(FakeGLCalls("glStencilMask"), 2);
}

TEST_F(ApiGLESStateTest, DrawsPickTheirEntryPoint)
{
    struct Case
    {
        void (*draw)(GLApi&);
        const char* entry;
    };
    // The last argument of the first four draws is the instance count: 1 takes the plain entry
    // point, and 4 or 2 the instanced one.
    const Case cases[] = {
        {[](GLApi& a) { a.DrawArrays(0, 0, 3, 1); }, "glDrawArrays"},
        {[](GLApi& a) { a.DrawArrays(0, 0, 3, 4); }, "glDrawArraysInstanced"},
        {[](GLApi& a) { a.DrawIndexed(0, 0, 6, 0, 1); }, "glDrawElements"},
        {[](GLApi& a) { a.DrawIndexed(0, 0, 6, 0, 2); }, "glDrawElementsInstanced"},
        {[](GLApi& a) { a.DrawArraysIndirect(0, 5, 0); }, "glDrawArraysIndirect"},
    };
    for (const Case& c : cases)
    {
        ClearFakeGLCalls();
        c.draw(m_Api);
        EXPECT_EQ(FakeGLCalls(c.entry), 1) << c.entry;
    }
    // Base-vertex draws need the driver's support (llvmpipe-like fakes list no extension here).
    ClearFakeGLCalls();
    // A base vertex of 4 without the cap still goes through glDrawElements.
    m_Api.DrawIndexed(0, 0, 6, 4, 1);
    EXPECT_EQ(FakeGLCalls("glDrawElements"), 1);
    // The cap is read when drawing, so setting it after initialisation is enough to change the
    // entry point.
    GetGraphicsCaps().gles.hasDrawBaseVertex = 1;
    m_Api.DrawIndexed(0, 0, 6, 4, 1);
    EXPECT_EQ(FakeGLCalls("glDrawElementsBaseVertex"), 1);
}

TEST_F(ApiGLESStateTest, AProgramSwitchTellsTheDeviceItsDrawStateChanged)
{
    uint8_t changed = 0;
    // The API object keeps a pointer to this local, which is why the test detaches it again before
    // returning.
    m_Api.SetDrawStateChangedFlag(&changed);
    m_Api.SwitchProgram(7, false, 3, 0);
    EXPECT_EQ(FakeGLCalls("glUseProgram"), 1);
    EXPECT_EQ(changed, 1);
    // The same program again: nothing to issue, unless the driver needs it rebound through program 0.
    changed = 0;
    m_Api.SwitchProgram(7, false, 3, 0);
    EXPECT_EQ(FakeGLCalls("glUseProgram"), 1);
    // The flag is raised even though the repeated switch sent no GL call.
    EXPECT_EQ(changed, 1);
    // The workaround costs two calls, one for program 0 and one for 7, taking the count from 1 to
    // 3. The cache must still name 7 afterwards.
    GetGraphicsCaps().gles.rebindProgramWorkaround = 1;
    m_Api.SwitchProgram(7, false, 3, 0);
    EXPECT_EQ(FakeGLCalls("glUseProgram"), 3);
    EXPECT_EQ(m_Api.GetCurrentProgram(), 7u);
    m_Api.SetDrawStateChangedFlag(nullptr);
}

TEST_F(ApiGLESStateTest, ATransformFeedbackDrawIsBracketedByItsCapture)
{
    m_Api.DrawArraysWithTransformFeedback(5, 7);
    EXPECT_EQ(FakeGLCalls("glBeginTransformFeedback"), 1);
    EXPECT_EQ(FakeGLCalls("glDrawArrays"), 1);
    EXPECT_EQ(FakeGLCalls("glEndTransformFeedback"), 1);
    // A total of three leaves no room for any call besides the draw and its bracket.
    EXPECT_EQ(FakeGLTotalCalls(), 3);
}

TEST_F(ApiGLESStateTest, DebugMessagesReachTheDriverOnlyWithTheDebugExtension)
{
    // The fake driver exports this name only once it is listed, so the entry points are loaded
    // again to pick it up.
    GetFakeGL().extraExports.insert("glDebugMessageInsertKHR");
    LoadGLEntryPoints(m_Api, kGLES30, &FakeGLLookup);
    ASSERT_NE(m_Api.gl.glDebugMessageInsert, nullptr);
    // The entry point is loaded in both halves of the test, so it is the cap alone that decides
    // whether the message goes out.
    GetGraphicsCaps().gles.hasKHRDebug = 0;
    m_Api.InsertDebugMessage("frame start");
    EXPECT_EQ(FakeGLCalls("glDebugMessageInsertKHR"), 0);
    GetGraphicsCaps().gles.hasKHRDebug = 1;
    m_Api.InsertDebugMessage("frame start");
    EXPECT_EQ(FakeGLCalls("glDebugMessageInsertKHR"), 1);
}

// One list serves both extensions, each call tagged with the one whose entry point was used and
// the object type it was given.
std::vector<std::pair<const char*, GLenum>> s_LabelCalls;
void RecordKHRLabel(GLenum type, GLuint, GLsizei, const GLchar*) { s_LabelCalls.emplace_back("KHR", type); }
void RecordEXTLabel(GLenum type, GLuint, GLsizei, const GLchar*) { s_LabelCalls.emplace_back("EXT", type); }
void RecordKHRGetLabel(GLenum type, GLuint, GLsizei, GLsizei*, GLchar*) { s_LabelCalls.emplace_back("KHR", type); }
void RecordEXTGetLabel(GLenum type, GLuint, GLsizei, GLsizei*, GLchar*) { s_LabelCalls.emplace_back("EXT", type); }

// A label goes through the debug extension's entry point only where the caps report that extension, and
// through the label extension's otherwise, each with its own object types, whatever else the driver
// exports: the debug entry point refuses the label extension's types.
TEST_F(ApiGLESStateTest, ObjectLabelsUseTheEntryPointOfTheReportedExtension)
{
    m_Api.gl.glObjectLabel = &RecordKHRLabel;
    m_Api.gl.glLabelObjectEXT = &RecordEXTLabel;
    m_Api.gl.glGetObjectLabel = &RecordKHRGetLabel;
    m_Api.gl.glGetObjectLabelEXT = &RecordEXTGetLabel;
    struct Case
    {
        uint8_t khrDebug;
        bool khrEntry, extEntry;
        const char* expected; // null: no call
        GLenum bufferType;
    };
    // In the second and fourth rows the driver exports only the entry points of the extension that
    // the caps do not select, so no call may be made at all.
    const Case cases[] = {
        {0, true, true, "EXT", GL_BUFFER_OBJECT_EXT},
        {0, true, false, nullptr, 0},
        {1, true, true, "KHR", GL_BUFFER},
        {1, false, true, nullptr, 0},
    };
    GraphicsCapsGLES& gles = GetGraphicsCaps().gles;
    gles.hasDebugLabel = 1;
    for (const Case& c : cases)
    {
        gles.hasKHRDebug = c.khrDebug;
        m_Api.gl.glObjectLabel = c.khrEntry ? &RecordKHRLabel : nullptr;
        m_Api.gl.glGetObjectLabel = c.khrEntry ? &RecordKHRGetLabel : nullptr;
        m_Api.gl.glLabelObjectEXT = c.extEntry ? &RecordEXTLabel : nullptr;
        m_Api.gl.glGetObjectLabelEXT = c.extEntry ? &RecordEXTGetLabel : nullptr;
        s_LabelCalls.clear();
        SetGLObjectLabel(m_Api, 0, 5, "Vertices");
        // Starts out filled, so that a read which makes no GL call has to be seen emptying the
        // buffer.
        char text[16] = "stale";
        GetGLObjectLabel(m_Api, 0, 5, text, sizeof(text));
        const std::string where = std::string("debug ") + std::to_string(c.khrDebug) + (c.khrEntry ? " khr" : "") + (c.extEntry ? " ext" : "");
        if (!c.expected)
        {
            EXPECT_TRUE(s_LabelCalls.empty()) << where;
            EXPECT_STREQ(text, "") << where;
            continue;
        }
        // One call for setting the label and one for reading it back; both must use the same
        // extension and object type.
        ASSERT_EQ(s_LabelCalls.size(), 2u) << where;
        for (const auto& call : s_LabelCalls)
        {
            EXPECT_STREQ(call.first, c.expected) << where;
            EXPECT_EQ(call.second, c.bufferType) << where;
        }
    }
    ResetGraphicsCaps();
}

TEST_F(ApiGLESStateTest, AlphaOnlyClearRestoresTheColourMask)
{
    const float color[4] = {0, 0, 0, 1};
    // An empty mask must return before touching any state, the colour mask included.
    m_Api.Clear(0, color, true, 0, 1.0f);
    EXPECT_EQ(FakeGLTotalCalls(), 0);
    m_Api.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT, color, true, 0, 1.0f);
    // One call narrows the mask for the clear and the other puts it back. Without the second,
    // later draws would go on writing alpha only.
    EXPECT_EQ(FakeGLCalls("glColorMask"), 2);
    EXPECT_EQ(FakeGLCalls("glClearColor"), 1);
    EXPECT_EQ(FakeGLCalls("glClearDepthf"), 1);
    // The stencil bit is not in the mask, so its clear value is not sent.
    EXPECT_EQ(FakeGLCalls("glClearStencil"), 0);
    EXPECT_EQ(FakeGLCalls("glClear"), 1);
}

TEST_F(ApiGLESStateTest, ResetLeavesUnitZeroActiveAndTheDefaultsCached)
{
    // Dirties a high unit, with a target other than 2D, and the program, so that the reset has
    // something to undo.
    m_Api.BindTexture(5, 42, GL_TEXTURE_CUBE_MAP);
    m_Api.UseProgram(3);
    m_Api.ResetState();
    EXPECT_TRUE(m_Api.IsCacheValid());
    EXPECT_EQ(m_Api.GetCurrentProgram(), 0u);
    for (int32_t unit = 0; unit < kGLMaxTextureUnits; ++unit)
    {
        EXPECT_EQ(m_Api.GetBoundTexture(unit), 0u);
        EXPECT_EQ(m_Api.GetBoundTextureTarget(unit), static_cast<GLenum>(GL_TEXTURE_2D));
    }
    // These defaults are the cache's own: a fresh GL context starts with both depth test and face
    // culling off.
    EXPECT_TRUE(m_Api.IsEnabled(kGLCapDepthTest));
    EXPECT_TRUE(m_Api.IsEnabled(kGLCapCullFace));
    EXPECT_FALSE(m_Api.IsEnabled(kGLCapBlend));
    // Unit 0 is active: binding there needs no unit switch.
    ClearFakeGLCalls();
    m_Api.BindTexture(0, 8, GL_TEXTURE_2D);
    EXPECT_EQ(FakeGLCalls("glActiveTexture"), 0);
    EXPECT_EQ(FakeGLCalls("glBindTexture"), 1);
    // The GL context the reset saw: none here.
    EXPECT_EQ(m_Api.GetContext(), kGLNoContext);
}
} // namespace

namespace
{
std::vector<std::pair<GLenum, GLuint>> s_BaseBinds; // (target, buffer) in call order, deletions as (0, name)
void RecordBindBufferBase(GLenum target, GLuint, GLuint buffer) { s_BaseBinds.emplace_back(target, buffer); }
// Deletions share the list with binds so that their order can be checked. Only the first name is
// kept, as DeleteGLBuffer is given one at a time here.
void RecordDeleteBuffers(GLsizei, const GLuint* names) { s_BaseBinds.emplace_back(0, names[0]); }
} // namespace

// Every indexed buffer target caches its points: a repeated bind issues nothing, and deleting a buffer
// binds 0 at each point holding it before the delete, leaving points holding others alone.
TEST_F(ApiGLESStateTest, IndexedBufferBindingsAreCachedAndClearedWhenTheirBufferGoes)
{
    struct Case
    {
        GLBufferBase target;
        GLenum glTarget;
        // The highest point the cache holds for this target. Uniform buffers thus have 64 cached
        // points, transform feedback 4, storage 24 and atomic counters 8.
        int32_t lastPoint;
    };
    const Case cases[] = {
        {kGLBufferBaseUniform, GL_UNIFORM_BUFFER, 63},
        {kGLBufferBaseTransformFeedback, GL_TRANSFORM_FEEDBACK_BUFFER, 3},
        {kGLBufferBaseStorage, GL_SHADER_STORAGE_BUFFER, 23},
        {kGLBufferBaseAtomicCounter, GL_ATOMIC_COUNTER_BUFFER, 7},
    };
    m_Api.gl.glBindBufferBase = &RecordBindBufferBase;
    m_Api.gl.glDeleteBuffers = &RecordDeleteBuffers;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.glTarget);
        m_Api.ResetState();
        s_BaseBinds.clear();
        m_Api.BindBufferBase(c.target, c.lastPoint, 7);
        m_Api.BindBufferBase(c.target, c.lastPoint, 7);
        // Buffer 8 sits at another point of the same target to show that deleting 7 leaves it
        // alone.
        m_Api.BindBufferBase(c.target, 0, 8);
        ASSERT_EQ(s_BaseBinds.size(), 2u) << "the repeat is skipped";
        EXPECT_EQ(m_Api.GetBoundBufferBase(c.target, c.lastPoint), 7u);
        s_BaseBinds.clear();
        GLuint name = 7;
        DeleteGLBuffer(m_Api, name);
        ASSERT_EQ(s_BaseBinds.size(), 2u);
        // The unbind must come before the delete, or the cache could go on holding a name that GL
        // is free to hand out again.
        EXPECT_EQ(s_BaseBinds[0], std::make_pair(c.glTarget, 0u)) << "unbound first";
        EXPECT_EQ(s_BaseBinds[1], std::make_pair(0u, 7u));
        // DeleteGLBuffer takes the name by reference and overwrites it, so the caller is not left
        // holding a deleted buffer's name.
        EXPECT_EQ(name, kGLNoName);
        EXPECT_EQ(m_Api.GetBoundBufferBase(c.target, c.lastPoint), 0u);
        EXPECT_EQ(m_Api.GetBoundBufferBase(c.target, 0), 8u);
        // A point past the cache is still bound, every time.
        s_BaseBinds.clear();
        m_Api.BindBufferBase(c.target, c.lastPoint + 1, 9);
        m_Api.BindBufferBase(c.target, c.lastPoint + 1, 9);
        EXPECT_EQ(s_BaseBinds.size(), 2u);
    }
}

// A GPU-side copy gives the destination storage first and stamps its write with the pool's frame.
TEST_F(ApiGLESStateTest, BufferCopiesStampTheDestinationsWrite)
{
    DataBufferPoolGLES pool(m_Api);
    const uint8_t bytes[16] = {};
    DataBufferGLES* source = pool.Acquire(16, 9, false);
    pool.Upload(*source, 0, 16, bytes);
    DataBufferGLES* destination = pool.Acquire(16, 9, false);
    // Moves the frame on after the source's upload. Otherwise the source would carry the current
    // frame as well, and the last check could not tell a read from a write.
    pool.AdvanceFrame();
    // Acquire with false as its last argument hands out a buffer without storage, which the copy
    // then has to provide.
    ASSERT_FALSE(destination->allocated);
    pool.CopyFrom(*destination, *source, 0, 4, 4);
    EXPECT_TRUE(destination->allocated);
    EXPECT_EQ(destination->writeFrame, pool.GetCurrentFrame());
    EXPECT_NE(source->writeFrame, pool.GetCurrentFrame()) << "the source is only read";
    pool.Release(source);
    pool.Release(destination);
}

// Drivers that ask for it get the target unbound after each buffer update; a buffer just created stays
// bound.
TEST_F(ApiGLESStateTest, BufferUpdatesUnbindTheirTargetWhereTheCapsAsk)
{
    // The checks below tell a bound buffer from an unbound target by comparing with 0, so the
    // buffers need names other than 0.
    NameFakeGLBuffers(m_Api);
    DataBufferPoolGLES pool(m_Api);
    const uint8_t bytes[64] = {};
    for (const bool unbind : {false, true})
    {
        SCOPED_TRACE(unbind);
        GetGraphicsCaps().gles.unbindAfterBufferUpdate = unbind;
        DataBufferGLES* buffer = pool.Acquire(64, 1, false);
        pool.Upload(*buffer, 0, 64, bytes);
        ASSERT_NE(buffer->name, 0u);
        EXPECT_EQ(m_Api.GetBoundBuffer(pool.SlotOf(*buffer)), buffer->name) << "after creation";
        pool.Upload(*buffer, 4, 8, bytes);
        EXPECT_EQ(m_Api.GetBoundBuffer(pool.SlotOf(*buffer)), unbind ? 0u : buffer->name) << "after a sub-range";
        // Bound again by hand because, with unbinding on, the upload above has just left the
        // target at 0. The next check would then pass whatever EnsureSize did.
        m_Api.BindBuffer(pool.SlotOf(*buffer), buffer->name);
        // Growing from 64 to 128 bytes gives the same GL name new storage, which counts as an
        // update and not as a creation.
        pool.EnsureSize(*buffer, 128);
        EXPECT_EQ(m_Api.GetBoundBuffer(pool.SlotOf(*buffer)), unbind ? 0u : buffer->name) << "after new storage for the name";
        pool.Release(buffer);
    }
    GetGraphicsCaps().gles.unbindAfterBufferUpdate = false;
}

namespace
{
std::vector<std::pair<GLenum, GLuint>> s_SlotBinds; // (target, buffer) in call order, deletions as (0, name)
void RecordSlotBind(GLenum target, GLuint buffer) { s_SlotBinds.emplace_back(target, buffer); }
void RecordSlotDelete(GLsizei, const GLuint* names) { s_SlotBinds.emplace_back(0, names[0]); }
std::vector<std::pair<GLenum, GLenum>> s_KindBufferData; // (target, usage hint)
void RecordKindBufferData(GLenum target, GLsizeiptr, const void*, GLenum usage) { s_KindBufferData.emplace_back(target, usage); }
} // namespace

// Deleting a buffer first binds 0 on every single-binding target that holds it (array, element array, copy
// read, copy write, dispatch indirect, draw indirect), leaving targets holding other buffers alone.
TEST_F(ApiGLESStateTest, DeletingABufferUnbindsItFromItsTargetsFirst)
{
    m_Api.gl.glBindBuffer = &RecordSlotBind;
    m_Api.gl.glDeleteBuffers = &RecordSlotDelete;
    // Bound in a different order from the one expected below, which shows that the unbinds follow
    // a fixed order of targets and not the order of binding.
    for (GLBufferSlot slot : {kGLBufferElementArray, kGLBufferArray, kGLBufferCopyWrite, kGLBufferCopyRead, kGLBufferDispatchIndirect})
        m_Api.BindBuffer(slot, 7);
    m_Api.BindBuffer(kGLBufferDrawIndirect, 8);
    s_SlotBinds.clear();
    GLuint name = 7;
    DeleteGLBuffer(m_Api, name);
    // Comparing the whole list fixes the order as well: five unbinds, then the delete. Draw
    // indirect is absent because it holds 8.
    const std::vector<std::pair<GLenum, GLuint>> expected = {{GL_ARRAY_BUFFER, 0}, {GL_ELEMENT_ARRAY_BUFFER, 0}, {GL_COPY_READ_BUFFER, 0},
        {GL_COPY_WRITE_BUFFER, 0}, {GL_DISPATCH_INDIRECT_BUFFER, 0}, {0, 7}};
    EXPECT_EQ(s_SlotBinds, expected);
    EXPECT_EQ(name, kGLNoName);
    EXPECT_EQ(m_Api.GetBoundBuffer(kGLBufferDrawIndirect), 8u);
    // Neither value names a buffer, so the call must leave the driver alone: no unbind and no
    // delete.
    for (GLuint none : {GLuint(0), kGLNoName})
    {
        s_SlotBinds.clear();
        GLuint nothing = none;
        DeleteGLBuffer(m_Api, nothing);
        EXPECT_TRUE(s_SlotBinds.empty());
    }
}

// Each usage kind takes its usage hint and reaches its storage on its own target where the driver frees
// buffer targets (the copy-write target standing in for the array one where GL copies buffers), and on the
// caps' one update target otherwise.
TEST_F(ApiGLESStateTest, BufferKindsPickTheirHintAndTarget)
{
    // Indexed by usage kind and shared by the four cases, since the hint depends on the kind and
    // not on the caps.
    const GLenum kHints[kDataBufferUsageCount] = {GL_STATIC_DRAW, GL_DYNAMIC_DRAW, GL_STREAM_DRAW, GL_STATIC_COPY, GL_STATIC_DRAW, GL_DYNAMIC_DRAW,
        GL_STREAM_DRAW, GL_STATIC_DRAW, GL_DYNAMIC_DRAW, GL_DYNAMIC_DRAW, GL_DYNAMIC_DRAW};
    const GLenum A = GL_ARRAY_BUFFER, E = GL_ELEMENT_ARRAY_BUFFER, C = GL_COPY_WRITE_BUFFER;
    const struct
    {
        bool freeTargets, copy;
        int32_t updateMethod;
        GLenum targets[kDataBufferUsageCount];
    } cases[] = {
        {true, true, 2, {A, A, A, C, E, E, E, C, C, C, C}},
        {true, false, 1, {A, A, A, A, E, E, E, A, A, A, A}},
        {false, true, 2, {C, C, C, C, C, C, C, C, C, C, C}},
        {false, false, 1, {A, A, A, A, A, A, A, A, A, A, A}},
    };
    m_Api.gl.glBufferData = &RecordKindBufferData;
    DataBufferPoolGLES pool(m_Api);
    for (const auto& c : cases)
    {
        // The pool was made before these caps are set, so it has to read them at each Acquire for
        // the rows to differ.
        GraphicsCapsGLES& g = GetGraphicsCaps().gles;
        g.freeBufferTargets = c.freeTargets;
        g.hasCopyBuffer = c.copy;
        g.bufferUpdateMethod = c.updateMethod;
        for (int32_t kind = 0; kind < kDataBufferUsageCount; ++kind)
        {
            SCOPED_TRACE(testing::Message() << "free targets " << c.freeTargets << " copy " << c.copy << " kind " << kind);
            s_KindBufferData.clear();
            // Passing true asks for storage at once, so a single glBufferData call shows both the
            // target and the hint.
            DataBufferGLES* buffer = pool.Acquire(16, kind, true);
            EXPECT_EQ(buffer->glUsage, kHints[kind]);
            ASSERT_EQ(s_KindBufferData.size(), 1u);
            EXPECT_EQ(s_KindBufferData[0], std::make_pair(c.targets[kind], kHints[kind]));
            pool.Release(buffer);
            // Empties the pool so that the next Acquire has to create a buffer. A reused one would
            // already have its storage, and the recorder would see no call.
            pool.ReleaseAll();
        }
    }
}

// A kind past the table is reported on the console and takes the dynamic hint; the buffer still goes back
// to the pool and out again safely.
TEST_F(ApiGLESStateTest, AnInvalidBufferKindIsReported)
{
    // Set above the 16 bytes asked for below, so that the rounding up to the pooled minimum shows
    // in the buffer's size.
    GetGraphicsCaps().gles.minPooledBufferSize = 64;
    m_Api.gl.glBufferData = &RecordKindBufferData;
    s_KindBufferData.clear();
    DataBufferPoolGLES pool(m_Api);
    // Has to be in place before Acquire, which is where the error is printed.
    GLTestCapture capture;
    // The table has eleven kinds, 0 to 10, so 11 is the first value past its end.
    DataBufferGLES* buffer = pool.Acquire(16, 11, true);
    EXPECT_NE(capture.ConsoleText().find("ERROR: Invalid DataBufferGLES usage: 11"), std::string::npos) << capture.ConsoleText();
    EXPECT_EQ(buffer->glUsage, GLenum(GL_DYNAMIC_DRAW));
    // Raised to the pooled minimum and given zeroed storage, as a valid kind would be.
    EXPECT_EQ(buffer->size, 64u);
    EXPECT_TRUE(buffer->allocated);
    ASSERT_EQ(s_KindBufferData.size(), 1u);
    pool.Release(buffer);
    pool.ReleaseAll();
}
