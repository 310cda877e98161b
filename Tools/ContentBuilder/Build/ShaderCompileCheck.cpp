#include "Tools/ContentBuilder/Build/ShaderCompileCheck.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Host/GL/EAGL.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/GlslProgramGLES.h"

namespace
{
// The driver's compile and link logs reach the console; they are kept for the error instead.
std::string& Log()
{
    static std::string s_Log;
    return s_Log;
}
bool KeepLog(int32_t, const char* format, va_list args)
{
    char buffer[4096];
    vsnprintf(buffer, sizeof(buffer), format, args);
    Log() += buffer;
    return false;
}

// Whatever a caller had current (a test's device, its caps) is back when the check ends.
struct ScopedGLState
{
    GraphicsCaps caps = GetGraphicsCaps();
    GLApi* api = GetCurrentGLApi();
    std::shared_ptr<host::EAGLContext> context = host::EAGLContext::CurrentContext();
    ConsoleHook hook = GetConsoleHook();
    ~ScopedGLState()
    {
        SetConsoleHook(hook);
        SetCurrentGLApi(api);
        host::EAGLContext::SetCurrentContext(context);
        GetGraphicsCaps() = caps;
    }
};
} // namespace

bool CompileShaderVariantsOnGL(const std::vector<BuiltShaderVariant>& variants)
{
    if (variants.empty())
        return true;
    setenv("EGL_PLATFORM", "surfaceless", 0);
    std::string reason;
    if (!host::EAGLContext::Available(&reason))
    {
        WarningStringFormat("Shader variants are not compiled at build time: no OpenGL ES context (%s).", reason.c_str());
        return true;
    }
    ScopedGLState saved;
    std::shared_ptr<host::EAGLContext> context = host::EAGLContext::Create(host::kEAGLRenderingAPIOpenGLES3);
    if (!context || !host::EAGLContext::SetCurrentContext(context))
    {
        WarningString("Shader variants are not compiled at build time: the OpenGL ES context could not be made current.");
        return true;
    }
    bool ok = true;
    {
        GLApi api;
        SetConsoleHook(&KeepLog);
        uint32_t level = kGLES30;
        if (!GLApiInit(api, level))
        {
            SetCurrentGLApi(nullptr);
            SetConsoleHook(saved.hook);
            WarningString("Shader variants are not compiled at build time: the OpenGL ES driver lacks what the engine needs.");
            return true;
        }
        for (const BuiltShaderVariant& v : variants)
        {
            Log().clear();
            CreateGpuProgramOutput output;
            output.shaderName = v.shader.c_str();
            const ProgramSource source{reinterpret_cast<const uint8_t*>(v.code.data()), v.code.size()};
            GpuProgram* program = CreateGlslProgramGLES(4, source, output);
            if (program == nullptr || !program->IsSupported())
            {
                const std::string log = Log();
                SetConsoleHook(saved.hook);
                ErrorStringFormat("Shader '%s', pass '%s', keywords '%s' does not compile and link on OpenGL ES:\n%s", v.shader.c_str(), v.pass.c_str(),
                    v.keywords.c_str(), log.c_str());
                SetConsoleHook(&KeepLog);
                ok = false;
            }
            delete program;
        }
        SetCurrentGLApi(nullptr);
    }
    Log().clear();
    return ok;
}
