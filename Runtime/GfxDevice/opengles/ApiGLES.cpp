/*
 * Builds and checks the table of GL function pointers that a GLApi calls through, and brings the
 * graphics device up on it. GLApiInit drives the sequence: record the context, load the slots by
 * name, compare the OpenGL ES rows with the requested level, reload if the level drops, then probe
 * capabilities and reset state. Loading leans on the extension query, which itself calls through
 * slots filled moments earlier, so the order inside the loader matters. The current GLApi, the
 * context query and the buffer-binding workaround live in file-level statics, shared by every
 * table in the process. The remaining functions read driver strings and drain the GL error queue.
 */
#include "Runtime/GfxDevice/opengles/ApiGLES.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <string>

#include "Host/GL/GLThreadCheck.h"
#include "Runtime/Foundation/Config/CommandLine.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GLFormatGLES.h"

namespace
{
// A plain pointer without ownership: whoever sets it keeps the GLApi alive for as long as it is
// current.
GLApi* s_CurrentGLApi = nullptr;

void* NoCurrentContext() { return kGLNoContext; }
// Never null: the setter puts NoCurrentContext back when handed null, so GetGLCurrentContext calls
// it without a test.
GLCurrentContextQuery s_ContextQuery = &NoCurrentContext;

// Indexed by GLContextLevel, so the rows must stay in the enum's order. OpenGL ES 3.1 and its AEP
// variant have equal rows; only the level number tells them apart.
const GLContextLevelDesc kLevelDescs[kGLContextLevelCount] = {
    {0, 0, 0},
    {2, 0, 0xE3},
    {3, 0, 0xFF7},
    {3, 1, 0xCFF7},
    {3, 1, 0xCFF7},
    {3, 2, 0x201FFF},
    {3, 3, 0x201FFF},
    {4, 0, 0x201FFF},
    {4, 1, 0x233FFF},
    {4, 2, 0x233FFF},
    {4, 3, 0x23FFFF},
    {4, 4, 0x23FFFF},
    {4, 5, 0x23FFFF},
};

// Also indexed by GLContextLevel; the second column is the name under "-force-clamped". Each name
// starts with a space, which is why the messages below write "for%s" and "using%s" without one.
const char* const kLevelNames[kGLContextLevelCount][2] = {
    {" <OpenGL>", " <OpenGL>"},
    {" <OpenGL ES 2.0>", " <OpenGL ES 2.0 (no extensions)>"},
    {" <OpenGL ES 3.0>", " <OpenGL ES 3.0 (no extensions)>"},
    {" <OpenGL ES 3.1>", " <OpenGL ES 3.1 (no extensions)>"},
    {" <OpenGL ES 3.1 AEP>", " <OpenGL ES 3.1 AEP (no extensions)>"},
    {" <OpenGL 3.2>", " <OpenGL 3.2 (no extensions)>"},
    {" <OpenGL 3.3>", " <OpenGL 3.3 (no extensions)>"},
    {" <OpenGL 4.0>", " <OpenGL 4.0 (no extensions)>"},
    {" <OpenGL 4.1>", " <OpenGL 4.1 (no extensions)>"},
    {" <OpenGL 4.2>", " <OpenGL 4.2 (no extensions)>"},
    {" <OpenGL 4.3>", " <OpenGL 4.3 (no extensions)>"},
    {" <OpenGL 4.4>", " <OpenGL 4.4 (no extensions)>"},
    {" <OpenGL 4.5>", " <OpenGL 4.5 (no extensions)>"},
};

// The level names and levels of the table rows, for the check after loading.
struct EntryRow
{
    const char* name;
    // The lowest OpenGL ES level number that requires the entry point (1 for 2.0, 2 for 3.0, 3 for
    // 3.1); 0 marks one that the check skips.
    int32_t needed;
    // Byte position of the slot inside GLFunctions, so that one loop can read slots of many
    // different function types.
    size_t offset;
};
// Expanded from the same list that declares the slots and loads them, so an entry point added to
// the .def file appears in all three places at once.
const EntryRow kEntryRows[] = {
#define GL_CORE(name, needed) {#name, needed, offsetof(GLFunctions, name)},
#define GL_EXT(name, type, needed) {#name, needed, offsetof(GLFunctions, name)},
#include "Runtime/GfxDevice/opengles/GLEntryPoints.def"
#undef GL_CORE
#undef GL_EXT
};

// The slot's own type is deduced and used for the cast, so the lookup's untyped address fits any
// function signature. A failed lookup stores null.
template <typename T>
void Fill(T& slot, void* address)
{
    slot = reinterpret_cast<T>(address);
}
// Fills the slot only while it is empty; true when it holds something afterwards.
template <typename T>
bool FillIfEmpty(T& slot, GLProcLookup lookup, const char* name)
{
    // A filled slot is left alone and the name is not even looked up, so in a run of calls on one
    // slot the first name found wins.
    if (!slot)
        Fill(slot, lookup(name));
    return slot != nullptr;
}
} // namespace

// A level of 13 or above falls back to row 0, the all-zero description, so the reference is valid
// for any input.
const GLContextLevelDesc& GetGLContextLevelDesc(uint32_t level) { return kLevelDescs[level < kGLContextLevelCount ? level : 0]; }

const char* GetGLContextLevelName(uint32_t level)
{
    if (level >= kGLContextLevelCount)
        level = 0;
    // Level 0 has the same name in both columns, so the command line is not consulted for it.
    const bool clamped = level != 0 && CommandLineHasArgument(CoreString("force-clamped"));
    return kLevelNames[level][clamped ? 1 : 0];
}

void* GetGLProcAddress(const char* name)
{
    // Opened once, even when several threads ask first together, and kept for the life of the
    // process: the addresses handed out must stay usable.
    static void* s_Handle = nullptr;
    static std::once_flag s_Once;
    // A null path makes dlopen return a handle for the main program, so dlsym also searches the
    // libraries loaded with it. No GL library is named here.
    std::call_once(s_Once, [] { s_Handle = dlopen(nullptr, RTLD_LOCAL | RTLD_LAZY); });
    return s_Handle ? dlsym(s_Handle, name) : nullptr;
}

GLApi* GetCurrentGLApi() { return s_CurrentGLApi; }
void SetCurrentGLApi(GLApi* api) { s_CurrentGLApi = api; }

// Passing null restores the default query, which reports that no context is current.
void SetGLCurrentContextQuery(GLCurrentContextQuery query) { s_ContextQuery = query ? query : &NoCurrentContext; }
void* GetGLCurrentContext()
{
    // The platform answers null when no context is current.
    void* const context = s_ContextQuery();
    // Callers thus see one value for "none", the same one that GLApi::SetContext refuses.
    return context ? context : kGLNoContext;
}

// Runs in two stages: every slot by its own name, then fallbacks chosen by level and extension. It
// needs a current context, because the extension tests call glGetString or glGetStringi through
// the fresh table. Calling it again rebuilds the table from nothing.
void LoadGLEntryPoints(GLApi& api, uint32_t level, GLProcLookup lookup)
{
    GLFunctions& gl = api.gl;
    // Drops whatever the table held, including wrappers such as the glBindBuffer workaround; these
    // have to be installed after the last load.
    gl = GLFunctions();
    // Every slot first by its own name (the rows are in the loader's order).
#define GL_CORE(name, needed) Fill(gl.name, lookup(#name));
// The declared type is not needed here, as Fill takes it from the slot.
#define GL_EXT(name, type, needed) Fill(gl.name, lookup(#name));
#include "Runtime/GfxDevice/opengles/GLEntryPoints.def"
#undef GL_CORE
#undef GL_EXT
    // The slots only fallbacks fill start empty again, so the fallbacks below decide them.
    gl.glFramebufferTexture2DMultisample = nullptr;
    gl.glResolveMultisampleFramebufferAPPLE = nullptr;
    gl.glDebugMessageControl = nullptr;
    gl.glDebugMessageCallback = nullptr;
    gl.glDebugMessageInsert = nullptr;
    gl.glObjectLabel = nullptr;
    gl.glGetObjectLabel = nullptr;
    gl.glPushDebugGroup = nullptr;
    gl.glPopDebugGroup = nullptr;
    gl.glPushGroupMarkerEXT = nullptr;
    gl.glPopGroupMarkerEXT = nullptr;
    gl.glLabelObjectEXT = nullptr;
    gl.glGetObjectLabelEXT = nullptr;
    // At OpenGL ES 3.0 this slot stays null even if the process exports glTexBuffer, because only
    // the ES 3.1 and desktop 4.3+ branches below fill it again. A filled slot can therefore be
    // read as "usable at this level".
    gl.glTexBuffer = nullptr;
    gl.glTextureView = nullptr;
    gl.glMapBufferOES = nullptr;
    gl.glTexPageCommitment = nullptr;
    gl.glBlendBarrier = nullptr;
    gl.glFramebufferTextureMultiviewOVR = nullptr;
    gl.glFramebufferTextureMultisampleMultiviewOVR = nullptr;

    // Must come before the first extension test: HasGLExtension reads the level from the GLApi to
    // choose between the single extension string and the indexed query.
    api.SetLevel(level);
    auto has = [&api](const char* name) { return HasGLExtension(api, name); };

    if (has("GL_ARB_draw_buffers_blend"))
    {
        // These slots were already tried under their core names, so the ARB versions only serve a
        // process that lacks the core ones.
        FillIfEmpty(gl.glBlendFuncSeparatei, lookup, "glBlendFuncSeparateiARB");
        FillIfEmpty(gl.glBlendEquationi, lookup, "glBlendEquationiARB");
        FillIfEmpty(gl.glBlendEquationSeparatei, lookup, "glBlendEquationSeparateiARB");
    }

    // Multisampling: the EXT renderbuffer storage wins even over the core entry point.
    if (void* ext = lookup("glRenderbufferStorageMultisampleEXT"))
        Fill(gl.glRenderbufferStorageMultisample, ext);
    // The order of these calls is the order of preference. With the core storage call and only the
    // IMG names exported, the storage slot keeps the core function while the texture slot takes
    // the IMG one.
    FillIfEmpty(gl.glFramebufferTexture2DMultisample, lookup, "glFramebufferTexture2DMultisampleEXT");
    FillIfEmpty(gl.glRenderbufferStorageMultisample, lookup, "glRenderbufferStorageMultisampleIMG");
    FillIfEmpty(gl.glFramebufferTexture2DMultisample, lookup, "glFramebufferTexture2DMultisampleIMG");
    FillIfEmpty(gl.glRenderbufferStorageMultisample, lookup, "glRenderbufferStorageMultisampleAPPLE");
    FillIfEmpty(gl.glResolveMultisampleFramebufferAPPLE, lookup, "glResolveMultisampleFramebufferAPPLE");
    FillIfEmpty(gl.glRenderbufferStorageMultisample, lookup, "glRenderbufferStorageMultisampleNV");

    // Debug output: the KHR names at the ES levels, the unsuffixed ones on desktop.
    if (IsGLESLevel(level) || IsGLDesktopLevel(level))
    {
        // "glObjectLabel" is looked up as "glObjectLabelKHR" at levels 1 to 4 and unchanged at
        // levels 5 to 12. Level 0 is in neither range and leaves these slots null.
        const std::string suffix = IsGLESLevel(level) ? "KHR" : "";
        // The joined name is a temporary that lives only until the call ends, so a lookup must not
        // keep the pointer.
        auto fill = [&](auto& slot, const char* name) { FillIfEmpty(slot, lookup, (name + suffix).c_str()); };
        fill(gl.glDebugMessageControl, "glDebugMessageControl");
        fill(gl.glDebugMessageCallback, "glDebugMessageCallback");
        fill(gl.glDebugMessageInsert, "glDebugMessageInsert");
        fill(gl.glObjectLabel, "glObjectLabel");
        fill(gl.glGetObjectLabel, "glGetObjectLabel");
        fill(gl.glPushDebugGroup, "glPushDebugGroup");
        fill(gl.glPopDebugGroup, "glPopDebugGroup");
    }
    FillIfEmpty(gl.glPushGroupMarkerEXT, lookup, "glPushGroupMarkerEXT");
    FillIfEmpty(gl.glPopGroupMarkerEXT, lookup, "glPopGroupMarkerEXT");
    FillIfEmpty(gl.glLabelObjectEXT, lookup, "glLabelObjectEXT");
    FillIfEmpty(gl.glGetObjectLabelEXT, lookup, "glGetObjectLabelEXT");

    // Queries.
    FillIfEmpty(gl.glGenQueries, lookup, "glGenQueriesEXT");
    FillIfEmpty(gl.glDeleteQueries, lookup, "glDeleteQueriesEXT");
    FillIfEmpty(gl.glBeginQuery, lookup, "glBeginQueryEXT");
    FillIfEmpty(gl.glEndQuery, lookup, "glEndQueryEXT");
    // The one query function with a third candidate: the NV name is tried only when both the core
    // and the EXT names gave nothing.
    if (!FillIfEmpty(gl.glGetQueryObjectui64v, lookup, "glGetQueryObjectui64vEXT"))
        FillIfEmpty(gl.glGetQueryObjectui64v, lookup, "glGetQueryObjectui64vNV");

    // Texture buffers and views.
    if (IsGLES31Level(level))
    {
        // The EXT name is preferred; the call after it does nothing once this one succeeds.
        FillIfEmpty(gl.glTexBuffer, lookup, "glTexBufferEXT");
        // A process that only exports the later core name (OpenGL ES 3.2) serves the extension through it.
        FillIfEmpty(gl.glTexBuffer, lookup, "glTexBuffer");
    }
    else if (IsGLDesktop43Level(level))
        FillIfEmpty(gl.glTexBuffer, lookup, "glTexBuffer");
    if (!gl.glTextureView)
    {
        if (IsGLDesktop43Level(level) || has("GL_ARB_texture_view"))
            FillIfEmpty(gl.glTextureView, lookup, "glTextureView");
        else if (has("GL_OES_texture_view"))
            FillIfEmpty(gl.glTextureView, lookup, "glTextureViewOES");
        else if (has("GL_EXT_texture_view"))
            FillIfEmpty(gl.glTextureView, lookup, "glTextureViewEXT");
    }

    // Extension fallbacks, each only into an empty slot.
    if (has("GL_OES_texture_3D"))
    {
        FillIfEmpty(gl.glTexImage3D, lookup, "glTexImage3DOES");
        FillIfEmpty(gl.glTexSubImage3D, lookup, "glTexSubImage3DOES");
    }
    // The three calls belong together, since names made by one have to be bound and deleted by the
    // others; each slot is still filled on its own.
    if (has("GL_OES_vertex_array_object"))
    {
        FillIfEmpty(gl.glBindVertexArray, lookup, "glBindVertexArrayOES");
        FillIfEmpty(gl.glDeleteVertexArrays, lookup, "glDeleteVertexArraysOES");
        FillIfEmpty(gl.glGenVertexArrays, lookup, "glGenVertexArraysOES");
    }
    if (has("GL_EXT_draw_buffers"))
        FillIfEmpty(gl.glDrawBuffers, lookup, "glDrawBuffersEXT");
    else if (has("GL_NV_draw_buffers"))
        FillIfEmpty(gl.glDrawBuffers, lookup, "glDrawBuffersNV");
    if (has("GL_NV_read_buffer"))
        FillIfEmpty(gl.glReadBuffer, lookup, "glReadBufferNV");
    if (has("GL_NV_framebuffer_blit"))
        FillIfEmpty(gl.glBlitFramebuffer, lookup, "glBlitFramebufferNV");
    // glDiscardFramebufferEXT takes the same target, count and attachment list as
    // glInvalidateFramebuffer, so it can sit in that slot and callers need not know which one they
    // reach.
    if (has("GL_EXT_discard_framebuffer"))
        FillIfEmpty(gl.glInvalidateFramebuffer, lookup, "glDiscardFramebufferEXT");
    if (has("GL_EXT_map_buffer_range"))
    {
        FillIfEmpty(gl.glMapBufferRange, lookup, "glMapBufferRangeEXT");
        FillIfEmpty(gl.glFlushMappedBufferRange, lookup, "glFlushMappedBufferRangeEXT");
        // The unmap function has the OES suffix even beside the EXT map functions, so that name is
        // tried first.
        if (!FillIfEmpty(gl.glUnmapBuffer, lookup, "glUnmapBufferOES"))
            FillIfEmpty(gl.glUnmapBuffer, lookup, "glUnmapBufferEXT");
    }
    // The extension's name is "GL_OES_mapbuffer", without a second underscore.
    if (has("GL_OES_mapbuffer"))
    {
        // Filled only when the extension is listed, so a non-null slot also tells that the driver
        // reports it.
        FillIfEmpty(gl.glMapBufferOES, lookup, "glMapBufferOES");
        // Does nothing if the map-range branch above has already found an unmap function; both
        // ways of mapping share this slot.
        FillIfEmpty(gl.glUnmapBuffer, lookup, "glUnmapBufferOES");
    }
    if (has("GL_OES_get_program_binary"))
    {
        FillIfEmpty(gl.glGetProgramBinary, lookup, "glGetProgramBinaryOES");
        FillIfEmpty(gl.glProgramBinary, lookup, "glProgramBinaryOES");
    }
    if (has("GL_OES_copy_image"))
        FillIfEmpty(gl.glCopyImageSubData, lookup, "glCopyImageSubDataOES");
    else if (has("GL_EXT_copy_image"))
        FillIfEmpty(gl.glCopyImageSubData, lookup, "glCopyImageSubDataEXT");
    // Where OES and EXT variants are both listed, the OES branch is taken and the EXT name is not
    // tried. The same holds for the other OES/EXT pairs here.
    if (has("GL_OES_tessellation_shader"))
        FillIfEmpty(gl.glPatchParameteri, lookup, "glPatchParameteriOES");
    else if (has("GL_EXT_tessellation_shader"))
        FillIfEmpty(gl.glPatchParameteri, lookup, "glPatchParameteriEXT");
    if (has("GL_OES_draw_elements_base_vertex"))
    {
        FillIfEmpty(gl.glDrawElementsBaseVertex, lookup, "glDrawElementsBaseVertexOES");
        FillIfEmpty(gl.glDrawElementsInstancedBaseVertex, lookup, "glDrawElementsInstancedBaseVertexOES");
    }
    else if (has("GL_EXT_draw_elements_base_vertex"))
    {
        FillIfEmpty(gl.glDrawElementsBaseVertex, lookup, "glDrawElementsBaseVertexEXT");
        FillIfEmpty(gl.glDrawElementsInstancedBaseVertex, lookup, "glDrawElementsInstancedBaseVertexEXT");
    }
    if (has("GL_ARB_sparse_texture"))
        FillIfEmpty(gl.glTexPageCommitment, lookup, "glTexPageCommitmentARB");
    else if (has("GL_EXT_sparse_texture"))
        FillIfEmpty(gl.glTexPageCommitment, lookup, "glTexPageCommitmentEXT");
    if (has("GL_EXT_texture_storage"))
    {
        FillIfEmpty(gl.glTexStorage2D, lookup, "glTexStorage2DEXT");
        FillIfEmpty(gl.glTexStorage3D, lookup, "glTexStorage3DEXT");
    }
    if (has("GL_KHR_blend_equation_advanced"))
        FillIfEmpty(gl.glBlendBarrier, lookup, "glBlendBarrierKHR");
    else if (has("GL_NV_blend_equation_advanced"))
        FillIfEmpty(gl.glBlendBarrier, lookup, "glBlendBarrierNV");
    // Multiview needs an OpenGL ES 3.x level as well as the extension; the multisampled variant is
    // nested because it builds on the plain one.
    if (IsGLES3Level(level) && has("GL_OVR_multiview"))
    {
        FillIfEmpty(gl.glFramebufferTextureMultiviewOVR, lookup, "glFramebufferTextureMultiviewOVR");
        if (has("GL_OVR_multiview_multisampled_render_to_texture"))
            FillIfEmpty(gl.glFramebufferTextureMultisampleMultiviewOVR, lookup, "glFramebufferTextureMultisampleMultiviewOVR");
    }
    if (has("GL_ARB_direct_state_access"))
        FillIfEmpty(gl.glGetTextureParameteriv, lookup, "glGetTextureParameteriv");
}

// Walks down from the requested level until no required slot is empty. Level 0 is not an ES level
// either, so it comes back as 0, which GLApiInit treats as failure.
uint32_t CheckGLEntryPointsForLevel(const GLApi& api, uint32_t level)
{
    if (!IsGLESLevel(level))
        return level;
    const uint8_t* table = reinterpret_cast<const uint8_t*>(&api.gl);
    auto missingAt = [table](int32_t needed, bool report) {
        int32_t missing = 0;
        for (const EntryRow& row : kEntryRows)
        {
            // Requirements add up: checking for 3 covers the rows marked 1, 2 and 3, while rows
            // marked 0 may be empty at any level.
            if (row.needed == 0 || row.needed > needed)
                continue;
            void* entry = nullptr;
            // Copying the bytes reads the slot as a plain pointer without going through its real
            // function type; it relies on function pointers having the size of void*.
            memcpy(&entry, table + row.offset, sizeof(entry));
            if (entry)
                continue;
            ++missing;
            if (report)
                ErrorStringFormat("OpenGL ES entry point %s is missing for%s.", row.name, GetGLContextLevelName(static_cast<uint32_t>(row.needed)));
        }
        return missing;
    };
    // The highest of OpenGL ES 2.0, 3.0 and 3.1 the level asks for.
    int32_t needed = level >= kGLES31 ? 3 : static_cast<int32_t>(level);
    // Kept for the comparison and the warning below, as level itself is lowered in the loop. AEP
    // is checked against the 3.1 rows, having no rows of its own.
    const uint32_t asked = level;
    // Asked for AEP (4), the search starts at 3. If nothing is missing the loop never runs and 4
    // is returned unchanged; if one row marked 3 is empty, needed and level become 2, and OpenGL
    // ES 3.0 is returned once its rows are all filled.
    while (needed > 0 && missingAt(needed, true) > 0)
    {
        --needed;
        level = needed == 3 ? kGLES31 : static_cast<uint32_t>(needed);
    }
    if (needed == 0)
    {
        ErrorString("The OpenGL ES context lacks entry points OpenGL ES 2.0 needs; the graphics device cannot start.");
        return 0;
    }
    if (level != asked)
        WarningStringFormat("OpenGL ES entry points are missing for%s; using%s instead.", GetGLContextLevelName(asked), GetGLContextLevelName(level));
    return level;
}

// "-no-extensions" makes every query answer false, which also turns off the loader's fallbacks
// that depend on an extension.
bool HasGLExtension(const GLApi& api, const char* name)
{
    if (!name || CommandLineHasArgument(CoreString("no-extensions")))
        return false;
    // The indexed query arrived with OpenGL ES 3.0, so level 2.0, or a table without glGetStringi,
    // has to search the one space-separated string.
    if (api.GetLevel() == kGLES20 || !api.gl.glGetStringi)
    {
        if (!api.gl.glGetString)
            return false;
        const char* all = reinterpret_cast<const char*>(api.gl.glGetString(GL_EXTENSIONS));
        if (!all)
            return false;
        // Only the first occurrence counts, as the driver lists each name once.
        const char* found = strstr(all, name);
        if (!found)
            return false;
        const char after = found[strlen(name)];
        return after == '\0' || after == ' ';
    }
    // Starts at 0 because a failed glGetIntegerv leaves it untouched; the loop then does not run
    // and the extension counts as absent.
    GLint count = 0;
    api.gl.glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i)
    {
        // Each index yields one whole name, so an exact comparison is enough and a longer name
        // with the same beginning cannot match.
        const char* extension = reinterpret_cast<const char*>(api.gl.glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (extension && strcmp(extension, name) == 0)
            return true;
    }
    return false;
}

// Chooses between the two query forms as HasGLExtension does, but ignores "-no-extensions": it
// shows what the driver lists, not what the back end uses.
CoreString GetGLExtensionsString(const GLApi& api)
{
    CoreString result(kMemGfxDevice);
    if (api.GetLevel() == kGLES20 || !api.gl.glGetStringi)
    {
        // 3 selects the extension string; a null answer arrives as "", so the assignment always
        // gets valid text.
        result.assign(GetGLString(api, 3));
        return result;
    }
    GLint count = 0;
    api.gl.glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i)
    {
        const char* extension = reinterpret_cast<const char*>(api.gl.glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        // The separator goes before each name, so this form starts with a space (" GL_A GL_B"),
        // unlike the driver's own string above.
        result.append(" ");
        if (extension)
            result.append(extension);
    }
    return result;
}

const char* GetGLString(const GLApi& api, int32_t which)
{
    if (!api.gl.glGetString)
        return "";
    // GL_VENDOR, GL_RENDERER, GL_VERSION and GL_EXTENSIONS are consecutive enum values, so 0x1F00
    // + 3 gives GL_EXTENSIONS, 0x1F03. The text belongs to the driver and must not be freed.
    const char* text = reinterpret_cast<const char*>(api.gl.glGetString(GL_VENDOR + static_cast<GLenum>(which)));
    return text ? text : "";
}

// Returns string literals, never null, so the result can be passed to ReportGLError as it is and
// need not be freed.
const char* GetGLErrorText(GLenum error)
{
    switch (error)
    {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM: enum argument out of range";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE: Numeric argument out of range";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION: Operation illegal in current state";
    case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW_KHR: OpenGL stack overflow";
    case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW_KHR: OpenGL stack underflow";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY: Not enough memory left to execute command";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION: Framebuffer is not complete or incompatible with command";
    default: return "Unknown error";
    }
}

// Without a context the text is logged alone, with no "null: " prefix. The file and line are the
// caller's, so the log points at the checked GL call and not at this function.
void ReportGLError(const char* context, const char* text, const char* file, int32_t line)
{
    if (context)
        ReportLogMessageFormat(0, file, line, kLogModeAssert, 0, "%s: %s", context, text);
    else
        ReportLogMessage(text, 0, file, line, kLogModeAssert, 0);
}

bool CheckGLError(const GLApi& api, const char* context, const char* file, int32_t line)
{
    // Without glGetError nothing can be asked, and this counts as "no error", so callers carry on.
    if (!api.gl.glGetError)
        return true;
    // A context that keeps failing must not flood the log: eleven reports, then a note.
    constexpr int32_t kMaxReports = 10;
    // Starts at -1 so that it is negative exactly when nothing was reported. The first error makes
    // it 0 and the eleventh makes it 10, which reaches kMaxReports and ends the loop.
    int32_t reported = -1;
    for (;;)
    {
        // Each call returns one error and clears it, so the queue has to be read until
        // GL_NO_ERROR; errors left behind would be blamed on a later check.
        const GLenum error = api.gl.glGetError();
        if (error == GL_NO_ERROR)
            return reported < 0;
        ReportGLError(context, GetGLErrorText(error), file, line);
        if (++reported >= kMaxReports)
        {
            ConsolePrint("GLES: error count exceeds %i, stop reporting errors\n", kMaxReports);
            // Errors beyond the eleventh stay queued and show up in the next check.
            return false;
        }
    }
}

namespace
{
// The entry point that the wrapper forwards to. A GL callback has no object to reach it through,
// hence a static: one real function and one remembered name for the whole process.
decltype(GLFunctions::glBindBuffer) s_RealBindBuffer = nullptr;
GLuint s_RememberedArrayBuffer = 0;

// Binding array buffer 7 and then element buffer 9 issues three real calls: array 7, element 9,
// array 7 again. Other targets pass straight through. The calling convention must match the slot's
// type.
void GL_APIENTRY BindBufferRestoringArrayBuffer(GLenum target, GLuint buffer)
{
    s_RealBindBuffer(target, buffer);
    if (target == GL_ARRAY_BUFFER)
        s_RememberedArrayBuffer = buffer;
    else if (target == GL_ELEMENT_ARRAY_BUFFER)
        s_RealBindBuffer(GL_ARRAY_BUFFER, s_RememberedArrayBuffer);
}
} // namespace

void InstallGLBindBufferWorkaround(GLApi& api)
{
    // Installing over itself would store the wrapper as the real function, and the next bind would
    // recurse without end. An empty slot stays empty, so it still reads as a missing entry point.
    if (api.gl.glBindBuffer == &BindBufferRestoringArrayBuffer || api.gl.glBindBuffer == nullptr)
        return;
    s_RealBindBuffer = api.gl.glBindBuffer;
    s_RememberedArrayBuffer = 0;
    api.gl.glBindBuffer = &BindBufferRestoringArrayBuffer;
}

// Changes only the remembered name and issues no GL call; the actual array buffer binding is left
// to the caller.
void ResetGLBindBufferWorkaround() { s_RememberedArrayBuffer = 0; }

// The order of the steps is fixed: wrappers go in after the last load, and the translation tables
// and state reset follow the capability probe. The level is in and out, and may come back lower
// than it was passed. On false, the GLApi is already the current one and the caps hold the
// requested level.
bool GLApiInit(GLApi& api, uint32_t& level, GLProcLookup lookup)
{
    // With no context current this is refused, and the GLApi keeps the context it had.
    api.SetContext(GetGLCurrentContext());
    SetCurrentGLApi(&api);
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.gles.level = static_cast<int32_t>(level);
    LoadGLEntryPoints(api, level, lookup);
    // Nothing may be called through an empty slot: the level comes down to what the process has.
    const uint32_t available = CheckGLEntryPointsForLevel(api, level);
    if (available == 0)
        return false;
    if (available != level)
    {
        level = available;
        // The fallbacks depend on the level, so a table loaded for the higher one will not do:
        // after a drop from 3.1 to 3.0, glTexBuffer has to become null.
        LoadGLEntryPoints(api, level, lookup);
    }
    DetectGLESCaps(api, caps, level);
    // Comes before the workaround below, so the function that the workaround saves and forwards to
    // is the checked one, and both its binds are checked.
    if (host::GLThreadCheckEnabled())
        InstallGLCallCheck(api);
    // The probe may have lowered the level again, so the final value is stored before the tables
    // and the reset use it.
    api.SetLevel(level);
    api.translate.Build(caps, level);
    api.ResetState();
    if (caps.gles.bindBufferWorkaround)
        InstallGLBindBufferWorkaround(api);
    // The engine's texture formats (the 64 the format map knows) are supported as far as their linear GL
    // formats can be sampled.
    for (int32_t format = 0; format < 64; ++format)
        caps.textureFormatSupport[format] = caps.IsFormatSampleable(GLFormatFromTextureFormat(format, false)) ? 1 : 0;
    // Render-texture formats are usable as far as their linear GL formats can be rendered to, and written
    // randomly as far as those formats allow it.
    for (int32_t format = 0; format < kRenderTextureFormatSupportCount; ++format)
    {
        // Looked up once for both tests, so the render and random-write answers describe the same
        // GL format.
        const int32_t linear = GLFormatFromRenderTextureFormat(format, false);
        caps.renderTextureFormatSupport[format] = caps.IsFormatRenderable(linear) ? 1 : 0;
        caps.renderTextureRandomWriteSupport[format] = caps.IsFormatRandomWritable(linear) ? 1 : 0;
    }
    // Entry 65 is what the deferred paths need past their colour targets: their lights read the scene's
    // depth back, so a depth-stencil target must be one a shader can sample.
    caps.textureFormatSupport[kDeferredPrerequisiteFormat] =
        caps.hasDepthTextures && caps.IsFormatSampleable(GLFormatFromDepthFormat(2)) && caps.IsFormatRenderable(GLFormatFromDepthFormat(2)) ? 1 : 0;
    return true;
}
