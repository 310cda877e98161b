#pragma once
// A headless lighting world for the tests: lights on game objects with transforms, removed after each test.
#include <vector>

#include <gtest/gtest.h>

#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"

// Forward (0, 0, 1) turned to point down.
inline Quaternionf LookDown() { return Quaternionf(0.70710678f, 0.0f, 0.0f, 0.70710678f); }

class LightingTest : public ::testing::Test
{
protected:
    void TearDown() override;
    Light* MakeLight(const char* name, int32_t type, const Vector3f& position = Vector3f(0, 0, 0), const Quaternionf& rotation = Quaternionf::identity);
    LightManager& Manager() { return *GetLightManagerPtr(); }

    std::vector<GameObject*> made;
};

// Destroys the built-in textures a test made and forgets them, so the next test starts without them.
void DestroyBuiltinTextures();

// With a lightmap settings manager in its game-manager slot.
class LightmapSettingsWorld : public LightingTest
{
protected:
    void SetUp() override;
    void TearDown() override;
    LightmapSettings* settings = nullptr;
};
