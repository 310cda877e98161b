#pragma once
// Shaders built from parsed forms in memory, on the trace device, with a program factory that makes a
// program for any GLSL text and refuses texts that contain "FAIL".
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RenderSurfaceToTextureMap.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RoziroVerSubProgram.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/Shader.h"

namespace shadertest
{
// A sub-program made without a program is the shader label's, and goes back through it as the engine's do.
struct SubProgramFree
{
    void operator()(RoziroVerSubProgram* sub) const { OrvixDelete(sub, kMemShader); }
};
using SubProgramPtr = std::unique_ptr<RoziroVerSubProgram, SubProgramFree>;

inline ShaderPropertyName Name(const char* text)
{
    ShaderPropertyName id = -1;
    ShaderPropertyNameInit(id, text);
    return id;
}

inline int32_t& CreatedPrograms()
{
    static int32_t count = 0;
    return count;
}

// The texts the factory was given, in order.
inline std::vector<std::string>& CreatedProgramTexts()
{
    static std::vector<std::string> texts;
    return texts;
}

inline GpuProgram* TestFactory(int32_t, const ProgramSource& source, CreateGpuProgramOutput&)
{
    ++CreatedPrograms();
    GpuProgram* program = new GpuProgram();
    program->implKind = kGpuProgramImplGLES;
    const std::string text(reinterpret_cast<const char*>(source.data), source.size);
    CreatedProgramTexts().push_back(text);
    program->notSupported = text.find("FAIL") != std::string::npos ? 1 : 0;
    return program;
}

// Console lines (the shader messages that go there rather than to the log).
inline std::string& ConsoleText()
{
    static std::string text;
    return text;
}
inline bool KeepConsole(int32_t, const char* format, va_list args)
{
    char line[1024];
    vsnprintf(line, sizeof(line), format, args);
    ConsoleText() += line;
    return false;
}

// Keeps the program calls and what follows them (state creation repeats on a device without objects).
inline std::string Calls(const std::string& log)
{
    std::string out;
    size_t at = 0;
    while (at < log.size())
    {
        const size_t end = log.find('\n', at);
        const std::string line = log.substr(at, end - at);
        const std::string name = line.substr(0, line.find('('));
        if (name.rfind("Create", 0) != 0 && name != "DestroyGpuProgram")
            out += name + "\n";
        at = end == std::string::npos ? log.size() : end + 1;
    }
    return out;
}

struct PassSpec
{
    std::string name = "P";
    std::string lightMode;
    std::vector<std::string> variants = {""}; // keyword lists, space separated; one sub-program each
    std::vector<std::string> codes;           // per variant; "ok" when empty
    bool vertex = true;
    bool fragment = true;
    std::string useName; // a UsePass when set
};

inline SerializedSubProgram MakeSubProgram(const std::string& keywords, const std::string& code)
{
    SerializedSubProgram sub;
    sub.m_GpuProgramType = 4;
    sub.programCode.assign(reinterpret_cast<const uint8_t*>(code.data()), reinterpret_cast<const uint8_t*>(code.data()) + code.size());
    KeywordSetFromText(keywords.c_str(), sub.keywords);
    return sub;
}

inline SerializedPass MakePass(const PassSpec& spec)
{
    SerializedPass pass;
    if (!spec.useName.empty())
    {
        pass.m_Type = kSerializedPassUse;
        pass.m_UseName = spec.useName.c_str();
        return pass;
    }
    pass.m_State.m_Name = spec.name.c_str();
    if (!spec.lightMode.empty())
        pass.m_State.m_Tags.Set(ShaderTagNameToId("LightMode"), ShaderTagNameToId(spec.lightMode.c_str()));
    for (int32_t stage : {1, 2})
    {
        if ((stage == 1 && !spec.vertex) || (stage == 2 && !spec.fragment))
            continue;
        pass.m_ProgramMask |= 1u << stage;
        for (size_t v = 0; v < spec.variants.size(); ++v)
            pass.programs[stage].m_SubPrograms.push_back(MakeSubProgram(spec.variants[v], v < spec.codes.size() ? spec.codes[v] : "ok"));
    }
    return pass;
}

struct PropertySpec
{
    const char* name;
    int32_t type;
    float value[4];
};

inline SerializedShader* MakeForm(const char* name, const std::vector<std::vector<PassSpec>>& subShaders, const std::vector<PropertySpec>& props = {})
{
    SerializedShader* form = OrvixNew<SerializedShader>(kMemShader);
    form->m_Name = name;
    for (const PropertySpec& p : props)
    {
        SerializedProperty prop;
        prop.m_Name = p.name;
        prop.m_Type = p.type;
        memcpy(prop.m_DefValue, p.value, sizeof(prop.m_DefValue));
        if (p.type == kSerializedPropTexture)
            prop.m_DefTexture.m_DefaultName = "white";
        form->m_PropInfo.m_Props.push_back(prop);
    }
    for (const auto& passes : subShaders)
    {
        SerializedSubShader sub;
        for (const PassSpec& spec : passes)
            sub.m_Passes.push_back(MakePass(spec));
        form->m_SubShaders.push_back(sub);
    }
    return form;
}

class ShaderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ExecuteRuntimeInitializations();
        ResetGraphicsCaps();
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.gles.acceptedProgramTypes[0] = 4;
        caps.gles.acceptedProgramTypeCount = 1;
        caps.maxTextureUnits = 8;
        caps.npotSupport = 2;
        m_Device.SetRenderer(kGfxRendererOpenGLES3);
        SetGfxDevice(&m_Device);
        CreateRenderSurfaceToTextureMap(); // as device creation does; kept for the run, as the pool keeps its textures
        SetRenderThreadGfxDevice(&m_Device);
        SetGpuProgramFactory(kGpuProgramFamilyGL, &TestFactory);
        CreatedPrograms() = 0;
        CreatedProgramTexts().clear();
        ConsoleText().clear();
        m_PreviousHook = GetConsoleHook();
        SetConsoleHook(&KeepConsole);
    }
    void TearDown() override
    {
        for (Object* object : m_Objects)
            DestroyObjectAndFree(object);
        SetErrorShader(nullptr);
        SetConsoleHook(m_PreviousHook);
        SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
        SetGfxDevice(nullptr);
        SetRenderThreadGfxDevice(nullptr);
        ResetGraphicsCaps();
    }
    Shader* MakeShader(SerializedShader* form)
    {
        Shader* shader = ObjectProduce<Shader>();
        shader->SetStoredForm(form, dynamic_array<uint8_t>(kMemTempAlloc));
        shader->EnsureReady();
        m_Objects.insert(m_Objects.begin(), shader);
        return shader;
    }
    // The error shader: one pass whose programs say "error".
    Shader* MakeErrorShader()
    {
        PassSpec pass;
        pass.codes = {"error"};
        Shader* error = MakeShader(MakeForm("Hidden/InternalErrorShader", {{pass}}));
        SetErrorShader(error);
        return error;
    }
    template<class T>
    T* Track(T* object)
    {
        m_Objects.insert(m_Objects.begin(), object);
        return object;
    }

    TraceGfxDevice m_Device;
    std::vector<Object*> m_Objects;
    ConsoleHook m_PreviousHook = nullptr;
};
// The live material drawing with the named shader, if any (hidden engine materials have no other handle).
inline Material* MaterialOfShader(const char* shaderName)
{
    dynamic_array<Object*> materials(kMemTempAlloc);
    CollectObjectsOfType(TypeOf(Material), materials, true);
    for (Object* o : materials)
        if (Shader* shader = MaterialGetShader(*static_cast<Material*>(o)); shader && strcmp(shader->GetName(), shaderName) == 0)
            return static_cast<Material*>(o);
    return nullptr;
}

} // namespace shadertest
