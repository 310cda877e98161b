#pragma once
// A GL of fakes: every entry point of the table counts its calls and does nothing, but for the queries a
// test scripts (strings, extensions, integers, errors). Lets the back end be driven as another vendor's
// driver at another level, and counts the calls it makes.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/GfxDevice/opengles/ApiGLES.h"

struct FakeGLScript
{
    std::string vendor = "Fake Vendor";
    std::string renderer = "Fake Renderer";
    std::string version = "OpenGL ES 3.0 Fake 1.0";
    std::vector<std::string> extensions;
    std::map<GLenum, GLint> integers;
    std::vector<GLenum> errors;          // returned by glGetError, first first
    std::set<std::string> missing;       // names the process does not export
    std::set<std::string> extraExports;  // suffixed names it does export (as counting fakes)
    GLint highpRange = 127;
    // What the framebuffer calls were given (names are handed out from 1 by the generators).
    std::vector<GLenum> blitFilters;
    std::vector<GLint> attachedLevels; // glFramebufferTexture2D
    std::vector<GLenum> drawBuffers;   // the last list
    std::vector<GLenum> renderbufferFormats;
    // glMapBufferRange hands out this storage (sized to the range) and records each access; the explicit
    // flushes record their (offset, length).
    std::vector<uint8_t> mapped;
    std::vector<GLbitfield> mapAccess;
    std::vector<std::pair<GLintptr, GLsizeiptr>> flushes;
};

// Resets the script (to an ES 3.0 context with llvmpipe-like limits) and the counters.
FakeGLScript& ResetFakeGL();
FakeGLScript& GetFakeGL();
// The lookup a test hands the loader.
void* FakeGLLookup(const char* name);
// Calls of a table slot since the last reset or ClearFakeGLCalls.
int FakeGLCalls(const char* name);
int FakeGLTotalCalls();
void ClearFakeGLCalls();
// A table filled from the fakes for the level, without the probe.
void FillFakeGLApi(GLApi& api, uint32_t level);
// Buffers of the table get names (from the shared counter) instead of 0.
void NameFakeGLBuffers(GLApi& api);
