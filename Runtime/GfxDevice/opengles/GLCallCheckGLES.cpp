/*
 * Puts a check of the calling thread around the GL calls made through a GLApi's function table,
 * without any change for the callers. InstallGLCallCheck moves each loaded pointer of the table
 * into s_Driver and puts a generated static function in its place. GLEntryPoints.def is expanded
 * twice, first to give each entry point a tag type, then to swap the slots. The table has to be
 * loaded before the install, since empty slots are passed over.
 */
#include "Runtime/GfxDevice/opengles/ApiGLES.h"

#include "Host/GL/GLThreadCheck.h"

// Every slot of a checked table calls through a function of its own that brackets the driver's entry point
// with the thread check. The driver's entry points sit in one table behind them: every table of the process
// resolves the same process symbols, so one table serves them all.
namespace
{
GLFunctions s_Driver;

// Left undefined, so a slot whose type is not a plain function pointer fails to compile instead of
// going unchecked.
template <typename Slot, typename Function>
struct CheckedCall;

template <typename Slot, typename Result, typename... Arguments>
struct CheckedCall<Slot, Result (*)(Arguments...)>
{
    static Result Call(Arguments... arguments)
    {
        // The scope lives until the driver has returned, for void entry points too.
        host::GLCallScope scope(Slot::kName);
        return (s_Driver.*Slot::kMember)(arguments...);
    }
};

// The tag type keeps the wrappers apart: without it, two entry points of the same signature would
// share one Call and one driver pointer.
#define GL_SLOT(name)                                                                                                                     \
    struct Slot_##name                                                                                                                    \
    {                                                                                                                                     \
        static constexpr const char* kName = #name;                                                                                       \
        static constexpr auto kMember = &GLFunctions::name;                                                                               \
    };
#define GL_CORE(name, needed) GL_SLOT(name)
#define GL_EXT(name, type, needed) GL_SLOT(name)
#include "Runtime/GfxDevice/opengles/GLEntryPoints.def"
#undef GL_CORE
#undef GL_EXT
#undef GL_SLOT
} // namespace

// May run again on the same table: a slot that already holds its wrapper is skipped, because
// storing the wrapper in s_Driver would make Call invoke itself without end. Null slots stay null,
// so a test for a missing entry point still works.
void InstallGLCallCheck(GLApi& api)
{
    GLFunctions& gl = api.gl;
#define GL_SLOT(name)                                                                                                                     \
    {                                                                                                                                     \
        using Checked = CheckedCall<Slot_##name, decltype(gl.name)>;                                                                      \
        if (gl.name && gl.name != &Checked::Call)                                                                                         \
        {                                                                                                                                 \
            s_Driver.name = gl.name;                                                                                                      \
            gl.name = &Checked::Call;                                                                                                     \
        }                                                                                                                                 \
    }
#define GL_CORE(name, needed) GL_SLOT(name)
#define GL_EXT(name, type, needed) GL_SLOT(name)
#include "Runtime/GfxDevice/opengles/GLEntryPoints.def"
#undef GL_CORE
#undef GL_EXT
#undef GL_SLOT
}
