#pragma once
// What the kit's tests share: the bridge's environment, a settings asset in the resources, frames that
// run the fakes' callbacks and the coroutines, and the log lines of a test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Game/MerrowKit/KitBootstrap.h"
#include "Game/MerrowKit/KitFacade.h"
#include "Game/MerrowKit/KitSettings.h"
#include "Testing/LogCapture.h"

namespace KitTests
{
using mr::Ref;
using System::String;
using namespace MerrowKit;

// A settings asset of dummies ("k"), every start-up check passing; the social fake lists its identifier.
Ref<KitSettings> MakeSettings();
// Registers the asset under the kit's settings path (null: none).
void UseSettings(Ref<KitSettings> settings);

struct KitFixture : ::testing::Test
{
    LogCapture log;
    std::vector<Ref<OrvixEngine::GameObject>> made;

    void SetUp() override;
    void TearDown() override;
    // Whole frames: the fakes' callbacks due in them, then the coroutines.
    void Frames(int32_t n);
    // Time passes for delayed calls without frames' fake callbacks.
    void Seconds(double s);
    Ref<OrvixEngine::GameObject> Prefab(const char* name);
    // A bootstrap object with its prefabs; the start-up runs when it is made.
    Ref<KitBootstrap> Bootstrap();
    // The SDK fakes' console lines ("SDK ..."), in order.
    std::vector<std::string> SdkLines() const;
    bool Logged(const std::string& part) const;
};
} // namespace KitTests
