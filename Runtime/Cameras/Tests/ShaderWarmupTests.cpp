#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Runtime/Cameras/ShaderWarmup.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Shaders/ShaderVariantCollection.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"

namespace
{
using namespace shadertest;

class ShaderWarmupTest : public ShaderTest
{
protected:
    void SetUp() override
    {
        ShaderTest::SetUp();
        MakeErrorShader();
        set = Track(ObjectProduce<ShaderVariantCollection>());
    }
    // Programs set, frames begun and ended, matrices loaded: the device's log in order.
    std::string Log(const char* keep)
    {
        std::string out;
        std::istringstream lines(m_Device.GetLog());
        std::string line;
        while (std::getline(lines, line))
        {
            const std::string name = line.substr(0, line.find('('));
            if (std::string(keep).find(" " + name + " ") != std::string::npos)
                out += name + "\n";
        }
        return out;
    }
    // Two sub-shaders, each with a base pass, a shadow caster and a grab pass; the second above LOD 100.
    Shader* CasterShader()
    {
        PassSpec base, caster, grab;
        base.lightMode = "ForwardBase";
        caster.lightMode = "ShadowCaster";
        SerializedShader* form = MakeForm("Test/Casters", {{base, caster}, {base, caster}});
        form->m_SubShaders[1].m_LOD = 200;
        SerializedPass grabPass;
        grabPass.m_Type = kSerializedPassGrab;
        form->m_SubShaders[0].m_Passes.push_back(grabPass);
        return MakeShader(form);
    }
    ShaderVariantCollection* set = nullptr;
};

TEST_F(ShaderWarmupTest, EveryListedPassOfTheVariantsTypeWithinTheLODLimitIsAppliedOnce)
{
    Shader* shader = CasterShader();
    set->AddVariant(shader, kLightModeShadowCaster, "");
    set->AddVariant(shader, 99, "");   // outside the pass types: nothing
    set->AddVariant(nullptr, 0, "");   // a missing shader: skipped
    const int32_t savedLOD = GetGlobalMaximumLOD();
    SetGlobalMaximumLOD(-1);
    const Matrix4x4f projection = m_Device.GetProjectionMatrix();
    m_Device.ClearLog();
    ShaderWarmup(*set);
    // Both sub-shaders' casters (not only the active one's), no grab pass, inside a frame of its own; the
    // trace device has no dynamic buffer, so nothing is drawn.
    EXPECT_EQ(Log(" BeginFrame SetShadersMainThread EndFrame DrawBuffers "), "BeginFrame\nSetShadersMainThread\nSetShadersMainThread\nEndFrame\n");
    EXPECT_TRUE(set->IsWarmedUp());
    EXPECT_EQ(std::memcmp(&m_Device.GetProjectionMatrix(), &projection, sizeof(projection)), 0);

    m_Device.ClearLog();
    ShaderWarmup(*set);
    EXPECT_EQ(Log(" BeginFrame SetShadersMainThread "), "");

    // Within LOD 100 only the first sub-shader's caster is warmed.
    ShaderVariantCollection* limited = Track(ObjectProduce<ShaderVariantCollection>());
    limited->AddVariant(shader, kLightModeShadowCaster, "");
    SetGlobalMaximumLOD(100);
    m_Device.ClearLog();
    ShaderWarmup(*limited);
    EXPECT_EQ(Log(" SetShadersMainThread "), "SetShadersMainThread\n");
    SetGlobalMaximumLOD(savedLOD);
}

TEST_F(ShaderWarmupTest, AnEmptySetIsMarkedWithoutTouchingTheDevice)
{
    m_Device.ClearLog();
    ShaderWarmup(*set);
    EXPECT_TRUE(set->IsWarmedUp());
    EXPECT_EQ(m_Device.GetLog(), "");
}
} // namespace
