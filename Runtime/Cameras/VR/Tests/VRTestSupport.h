#pragma once
// A stand-in headset registered as "headset", a trace graphics device and a 1280 x 720 screen for the VR
// layer's tests; the fixture unloads whatever a test loaded.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Host/VR/VRHeadset.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/VR/VRDevice.h"
#include "Runtime/Cameras/VR/VRDeviceManager.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RenderSurfaceToTextureMap.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Objects/Managers/InputManager.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/BuildSettings.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Platform/Services/ScreenManager.h"

class VRTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StandInHeadsetReset();
        saved = GetScreenRecord();
        GetScreenRecord().screenWidth = 1280;
        GetScreenRecord().screenHeight = 720;
        CreateScreenManager();
        SetGfxDevice(&gfx);
        CreateRenderSurfaceToTextureMap(); // as device creation does; kept for the run, as the pool keeps its textures
        SetRenderThreadGfxDevice(&gfx);
        build = ObjectProduce<BuildSettings>();
        SetGameManager(kBuildSettingsSlot, build);
        input = ObjectProduce<InputManager>();
        SetGameManager(kInputManagerSlot, input);
        Enable({"headset"});
        // Eye textures of any size and arrays, as the phones' devices make them.
        savedCaps = GetGraphicsCaps();
        GetGraphicsCaps().npotSupport = 2;
        GetGraphicsCaps().has3DAndArrayTextures = 1;
    }
    void TearDown() override
    {
        DestroyVRDeviceManager();
        if (owned)
        {
            owned->Shutdown();
            SetCurrentVRDevice(nullptr);
            delete owned;
            owned = nullptr;
        }
        for (GameObject* go : made)
            DestroyGameObjectHierarchy(*go);
        ClearVRDeviceRegistry();
        SetGameManager(kBuildSettingsSlot, nullptr);
        DestroyObjectAndFree(build);
        SetGameManager(kInputManagerSlot, nullptr);
        DestroyObjectAndFree(input);
        GetGraphicsCaps() = savedCaps;
        SetGfxDevice(nullptr);
        SetRenderThreadGfxDevice(nullptr);
        DestroyScreenManager();
        GetScreenRecord() = saved;
        if (player)
        {
            SetGameManager(kPlayerSettingsSlot, nullptr);
            DestroyObjectAndFree(player);
        }
    }
    // Player settings for the tests that need them; none otherwise.
    PlayerSettings& Player()
    {
        if (!player)
        {
            player = ObjectProduce<PlayerSettings>();
            SetGameManager(kPlayerSettingsSlot, player);
        }
        return *player;
    }
    void Enable(const std::vector<std::string>& names)
    {
        build->m_EnabledVRDevices.clear();
        for (const std::string& n : names)
            build->m_EnabledVRDevices.push_back(CoreString(n.c_str()));
    }
    // Registers the stand-in under name.
    void Register(const char* name)
    {
        VRDeviceDescriptor d;
        StandInHeadsetFillDescriptor(&d, name);
        RegisterVRDevice(d);
    }
    // A device on the stand-in, initialised with stereo on, owned by the fixture.
    VRDevice& Load()
    {
        StandInHeadsetFillDescriptor(&descriptor, "headset");
        owned = new VRDevice(&descriptor);
        SetCurrentVRDevice(owned);
        EXPECT_TRUE(owned->Initialize(true));
        return *owned;
    }
    Camera& MakeCamera(const char* name = "Camera")
    {
        const char* const classes[] = {"Transform", "Camera", nullptr};
        GameObject* go = CreateGameObjectWithComponents(name, classes);
        made.push_back(go);
        return *go->QueryComponent<Camera>();
    }
    static Transform& TransformOf(Camera& camera) { return *camera.GetGameObject().QueryComponent<Transform>(); }
    // The stand-in's log lines that start with prefix.
    static std::vector<std::string> Logged(const char* prefix)
    {
        std::vector<std::string> out;
        for (const std::string& line : StandInHeadsetLog())
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        return out;
    }

    TraceGfxDevice gfx;
    ScreenRecord saved;
    BuildSettings* build = nullptr;
    InputManager* input = nullptr;
    PlayerSettings* player = nullptr;
    GraphicsCaps savedCaps;
    VRDeviceDescriptor descriptor;
    VRDevice* owned = nullptr;
    std::vector<GameObject*> made;
};

// The tracking events a test's sink saw, as "<event> <node> <id> <t|u>".
inline std::vector<std::string> s_TrackingEvents;
inline void RecordTrackingEvent(int32_t type, int32_t node, uint64_t id, bool tracked)
{
    s_TrackingEvents.push_back(std::to_string(type) + " " + std::to_string(node) + " " + std::to_string(id) + (tracked ? " t" : " u"));
}
