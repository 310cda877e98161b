/*
 * Stands in for an OpenGL ES driver, so device code can run against scripted answers and have its
 * calls counted. FakeGLLookup maps an entry point name to a function: a hand-written fake where a
 * result or recorded argument matters, otherwise a generated stub that just counts. They all share
 * two statics, the per-entry counters and the script, which holds both the answers to give and the
 * arguments recorded. A test resets, adjusts the script, fills a GLApi through the lookup, runs
 * the code and then reads counts and recordings.
 */
#include "Runtime/GfxDevice/opengles/Tests/FakeGL.h"

#include <cstring>
#include <type_traits>

namespace
{
// Expanded from the same list as the name and stub tables below, so one index addresses an entry
// point in all of them.
enum FakeIndex : int
{
#define GL_CORE(name, needed) kFake_##name,
#define GL_EXT(name, type, needed) kFake_##name,
#include "Runtime/GfxDevice/opengles/GLEntryPoints.def"
#undef GL_CORE
#undef GL_EXT
    kFakeCount
};

const char* const kFakeNames[kFakeCount] = {
#define GL_CORE(name, needed) #name,
#define GL_EXT(name, type, needed) #name,
#include "Runtime/GfxDevice/opengles/GLEntryPoints.def"
#undef GL_CORE
#undef GL_EXT
};

// The extra last element, at index kFakeCount, is the spare slot for suffixed names.
int s_Counts[kFakeCount + 1];
FakeGLScript s_Script;

template <int Index, typename F>
struct Counting;
// Takes the function pointer type apart so that Call has exactly the entry point's signature;
// arguments are ignored and a non-void result is value-initialized, so 0 or null.
template <int Index, typename R, typename... A>
struct Counting<Index, R (*)(A...)>
{
    static R Call(A...)
    {
        ++s_Counts[Index];
        if constexpr (!std::is_void_v<R>)
            return R();
    }
};

// The suffixed names all count in one spare slot, each through a function of its unsuffixed name's type
// (the device calls them through pointers of that type).
void ExtraExport() { ++s_Counts[kFakeCount]; }

void* SpareCounterFor(int index)
{
    static void* const kSpare[kFakeCount] = {
#define GL_CORE(name, needed) reinterpret_cast<void*>(&Counting<kFakeCount, decltype(&::name)>::Call),
#define GL_EXT(name, type, needed) reinterpret_cast<void*>(&Counting<kFakeCount, type>::Call),
#include "Runtime/GfxDevice/opengles/GLEntryPoints.def"
#undef GL_CORE
#undef GL_EXT
    };
    return kSpare[index];
}

void* ExtraExportFor(const char* name)
{
    const size_t length = strlen(name);
    for (int i = 0; i < kFakeCount; ++i)
    {
        const size_t base = strlen(kFakeNames[i]);
        // The rest of the name must be all capitals: "glDrawBuffersEXT" matches "glDrawBuffers"
        // with "EXT" left over, while "glGetStringi" does not match "glGetString" because of its
        // lowercase "i".
        if (base < length && strncmp(kFakeNames[i], name, base) == 0)
        {
            bool suffix = true;
            for (size_t c = base; c < length; ++c)
                suffix = suffix && name[c] >= 'A' && name[c] <= 'Z';
            if (suffix)
                return SpareCounterFor(i);
        }
    }
    return reinterpret_cast<void*>(&ExtraExport);
}

const GLubyte* FakeGetString(GLenum name)
{
    ++s_Counts[kFake_glGetString];
    // Static so the returned pointer outlives the call; the next GL_EXTENSIONS query rebuilds the
    // string and may invalidate it.
    static std::string s_All;
    switch (name)
    {
    case GL_VENDOR: return reinterpret_cast<const GLubyte*>(s_Script.vendor.c_str());
    case GL_RENDERER: return reinterpret_cast<const GLubyte*>(s_Script.renderer.c_str());
    case GL_VERSION: return reinterpret_cast<const GLubyte*>(s_Script.version.c_str());
    case GL_EXTENSIONS:
        s_All.clear();
        for (const std::string& e : s_Script.extensions)
            s_All += (s_All.empty() ? "" : " ") + e;
        return reinterpret_cast<const GLubyte*>(s_All.c_str());
    default: return nullptr;
    }
}

const GLubyte* FakeGetStringi(GLenum name, GLuint index)
{
    ++s_Counts[kFake_glGetStringi];
    if (name != GL_EXTENSIONS || index >= s_Script.extensions.size())
        return nullptr;
    return reinterpret_cast<const GLubyte*>(s_Script.extensions[index].c_str());
}

void FakeGetIntegerv(GLenum name, GLint* value)
{
    ++s_Counts[kFake_glGetIntegerv];
    // Taken from the extension list so it agrees with FakeGetStringi; an entry for it in the
    // integers map would be ignored.
    if (name == GL_NUM_EXTENSIONS)
    {
        *value = static_cast<GLint>(s_Script.extensions.size());
        return;
    }
    // A query the script doesn't list yields 0, and a single value is written whatever the name.
    auto it = s_Script.integers.find(name);
    *value = it == s_Script.integers.end() ? 0 : it->second;
}

GLenum FakeGetError()
{
    ++s_Counts[kFake_glGetError];
    if (s_Script.errors.empty())
        return GL_NO_ERROR;
    // Errors come out oldest first, one per call, so a loop that drains them ends once the list is
    // empty.
    const GLenum e = s_Script.errors.front();
    s_Script.errors.erase(s_Script.errors.begin());
    return e;
}

void FakeGetShaderPrecisionFormat(GLenum, GLenum, GLint* range, GLint* precision)
{
    ++s_Counts[kFake_glGetShaderPrecisionFormat];
    // A highpRange of 0 reports zero range and precision, which is how GL describes an unsupported
    // format.
    range[0] = range[1] = s_Script.highpRange;
    *precision = s_Script.highpRange ? 23 : 0;
}

// Shared by all FakeGen instantiations, so names are unique across object kinds. It starts at 1
// because GL reserves 0, and ResetFakeGL doesn't rewind it, so tests can't count on particular
// values.
GLuint s_NextName = 1;
template <int Index>
void FakeGen(GLsizei count, GLuint* names)
{
    ++s_Counts[Index];
    for (GLsizei i = 0; i < count; ++i)
        names[i] = s_NextName++;
}

void FakeBlitFramebuffer(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum filter)
{
    ++s_Counts[kFake_glBlitFramebuffer];
    s_Script.blitFilters.push_back(filter);
}

void FakeFramebufferTexture2D(GLenum, GLenum, GLenum, GLuint, GLint level)
{
    ++s_Counts[kFake_glFramebufferTexture2D];
    s_Script.attachedLevels.push_back(level);
}

void FakeDrawBuffers(GLsizei count, const GLenum* buffers)
{
    ++s_Counts[kFake_glDrawBuffers];
    // Replaces the previous list, unlike the other recordings, which append.
    s_Script.drawBuffers.assign(buffers, buffers + count);
}

void FakeRenderbufferStorage(GLenum, GLenum format, GLsizei, GLsizei)
{
    ++s_Counts[kFake_glRenderbufferStorage];
    s_Script.renderbufferFormats.push_back(format);
}

void* FakeMapBufferRange(GLenum, GLintptr, GLsizeiptr length, GLbitfield access)
{
    ++s_Counts[kFake_glMapBufferRange];
    s_Script.mapAccess.push_back(access);
    // One zero-filled buffer backs every mapping, so mapping again overwrites the earlier contents
    // and may move the storage. The returned pointer stands for the start of the mapped range, not
    // of the buffer object.
    s_Script.mapped.assign(static_cast<size_t>(length), 0);
    return s_Script.mapped.data();
}

void FakeFlushMappedBufferRange(GLenum, GLintptr offset, GLsizeiptr length)
{
    ++s_Counts[kFake_glFlushMappedBufferRange];
    s_Script.flushes.emplace_back(offset, length);
}

void* FakeFor(int index)
{
    switch (index)
    {
    case kFake_glGenFramebuffers: return reinterpret_cast<void*>(&FakeGen<kFake_glGenFramebuffers>);
    case kFake_glGenRenderbuffers: return reinterpret_cast<void*>(&FakeGen<kFake_glGenRenderbuffers>);
    case kFake_glGenTextures: return reinterpret_cast<void*>(&FakeGen<kFake_glGenTextures>);
    case kFake_glGenSamplers: return reinterpret_cast<void*>(&FakeGen<kFake_glGenSamplers>);
    case kFake_glBlitFramebuffer: return reinterpret_cast<void*>(&FakeBlitFramebuffer);
    case kFake_glFramebufferTexture2D: return reinterpret_cast<void*>(&FakeFramebufferTexture2D);
    case kFake_glDrawBuffers: return reinterpret_cast<void*>(&FakeDrawBuffers);
    case kFake_glRenderbufferStorage: return reinterpret_cast<void*>(&FakeRenderbufferStorage);
    case kFake_glMapBufferRange: return reinterpret_cast<void*>(&FakeMapBufferRange);
    case kFake_glFlushMappedBufferRange: return reinterpret_cast<void*>(&FakeFlushMappedBufferRange);
    case kFake_glGetString: return reinterpret_cast<void*>(&FakeGetString);
    case kFake_glGetStringi: return reinterpret_cast<void*>(&FakeGetStringi);
    case kFake_glGetIntegerv: return reinterpret_cast<void*>(&FakeGetIntegerv);
    case kFake_glGetError: return reinterpret_cast<void*>(&FakeGetError);
    case kFake_glGetShaderPrecisionFormat: return reinterpret_cast<void*>(&FakeGetShaderPrecisionFormat);
    default: break;
    }
    // Entry points without a case above get a stub that touches no output parameters.
    static void* const kCounting[kFakeCount] = {
#define GL_CORE(name, needed) reinterpret_cast<void*>(&Counting<kFake_##name, decltype(&::name)>::Call),
#define GL_EXT(name, type, needed) reinterpret_cast<void*>(&Counting<kFake_##name, type>::Call),
#include "Runtime/GfxDevice/opengles/GLEntryPoints.def"
#undef GL_CORE
#undef GL_EXT
    };
    return kCounting[index];
}
} // namespace

FakeGLScript& GetFakeGL() { return s_Script; }

// Restores a 3.0 context with default limits and zero counts. The script is assigned in place, so
// references from GetFakeGL stay valid, but edits made before the reset are lost.
FakeGLScript& ResetFakeGL()
{
    s_Script = FakeGLScript();
    s_Script.integers = {{GL_MAJOR_VERSION, 3}, {GL_MINOR_VERSION, 0}, {GL_MAX_VERTEX_ATTRIBS, 16},
        {GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, 192}, {GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS, 16}, {GL_MAX_TEXTURE_SIZE, 16384},
        {GL_MAX_CUBE_MAP_TEXTURE_SIZE, 16384}, {GL_MAX_ARRAY_TEXTURE_LAYERS, 2048}, {GL_MAX_RENDERBUFFER_SIZE, 16384},
        {GL_MAX_COLOR_ATTACHMENTS, 8}, {GL_MAX_SAMPLES, 4}, {GL_MAX_UNIFORM_BUFFER_BINDINGS, 90},
        {GL_MAX_UNIFORM_BLOCK_SIZE, 65536}, {GL_MAX_VERTEX_UNIFORM_COMPONENTS, 4096}, {GL_MAX_VERTEX_UNIFORM_VECTORS, 1024},
        {kGLMaxTransformFeedbackBuffersQuery, 4}, {GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS, 32},
        {GL_MAX_ATOMIC_COUNTER_BUFFER_BINDINGS, 32}, {GL_MAX_IMAGE_UNITS, 32}};
    ClearFakeGLCalls();
    return s_Script;
}

void* FakeGLLookup(const char* name)
{
    // Checked first, so a name listed as missing is null even if it is also a known entry point or
    // an extra export.
    if (s_Script.missing.count(name))
        return nullptr;
    for (int i = 0; i < kFakeCount; ++i)
        if (strcmp(kFakeNames[i], name) == 0)
            return FakeFor(i);
    if (s_Script.extraExports.count(name))
        return ExtraExportFor(name);
    return nullptr;
}

int FakeGLCalls(const char* name)
{
    for (int i = 0; i < kFakeCount; ++i)
        if (strcmp(kFakeNames[i], name) == 0)
            return s_Counts[i];
    // Extra exports share one counter, so asking for any of them gives the total for all: two
    // calls to one and one to another report 3 for both.
    return s_Script.extraExports.count(name) ? s_Counts[kFakeCount] : 0;
}

int FakeGLTotalCalls()
{
    int total = 0;
    for (int c : s_Counts)
        total += c;
    return total;
}

// Clears counters only; arguments recorded in the script stay until ResetFakeGL.
void ClearFakeGLCalls() { memset(s_Counts, 0, sizeof(s_Counts)); }

// Names are resolved against the script as it stands during this call, so set missing and
// extraExports beforehand.
void FillFakeGLApi(GLApi& api, uint32_t level) { LoadGLEntryPoints(api, level, &FakeGLLookup); }

// FakeFor has no case for glGenBuffers, so its looked-up stub leaves the names array unwritten.
// This installs a generator that hands out nonzero names and counts in the same slot.
void NameFakeGLBuffers(GLApi& api) { api.gl.glGenBuffers = &FakeGen<kFake_glGenBuffers>; }
