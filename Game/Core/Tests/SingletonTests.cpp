// The two singleton bases: one persistent host for every prefab singleton, a missing prefab reported at
// every access, and a scene singleton found again once its scene's component is gone.
#include "Game/Core/Tests/GameTestSupport.h"

#include "Game/Core/CameraFollow.h"
#include "Game/Core/Localisation.h"
#include "Game/Core/Missions.h"
#include "Testing/LogCapture.h"

namespace GameTests
{
// A component that no prefab of the resources carries.
class Unstocked : public PrefabSingleton<Unstocked>
{
    MR_CLASS(Unstocked, PrefabSingleton<Unstocked>)
};
} // namespace GameTests

MR_DESCRIBE(GameTests::Unstocked, "TestScripts.dll", "") { MR_CTOR(); }

namespace GameTests
{
namespace
{
typedef GameFixture SingletonFixture;

TEST_F(SingletonFixture, PrefabSingletonsShareOneHostFoundByName)
{
    Ref<Localisation> text = Localisation::get_Instance();
    Ref<MissionTracker> missions = MissionTracker::get_Instance();
    ASSERT_TRUE(Object::op_Implicit(text));
    ASSERT_TRUE(Object::op_Implicit(missions));
    Ref<GameObject> host = GameObject::Find(mr::Str(kSingletonHostName));
    ASSERT_TRUE(Object::op_Implicit(host));
    EXPECT_EQ(text->get_transform()->get_parent().Get(), host->get_transform().Get());
    EXPECT_EQ(missions->get_transform()->get_parent().Get(), host->get_transform().Get());
    // Later accesses answer the same copy without loading the prefab again.
    const int32_t copies = host->get_transform()->get_childCount();
    EXPECT_EQ(Localisation::get_Instance().Get(), text.Get());
    EXPECT_EQ(MissionTracker::get_Instance().Get(), missions.Get());
    EXPECT_EQ(host->get_transform()->get_childCount(), copies);
}

TEST_F(SingletonFixture, AMissingPrefabIsReportedAtEveryAccess)
{
    LogCapture log;
    EXPECT_FALSE(Unstocked::get_Instance());
    EXPECT_FALSE(Unstocked::get_Instance());
    EXPECT_EQ(log.Count("No prefab in the resources carries the component Unstocked."), 2u);
}

TEST_F(SingletonFixture, ASceneSingletonIsFoundAgainOnceItsComponentIsGone)
{
    LogCapture log;
    Ref<CameraFollow> first = scene.With<CameraFollow>("Camera");
    EXPECT_EQ(CameraFollow::get_Instance().Get(), first.Get());
    Object::DestroyImmediate(first->get_gameObject());
    EXPECT_FALSE(CameraFollow::get_Instance());
    Ref<CameraFollow> second = scene.With<CameraFollow>("Camera");
    EXPECT_EQ(CameraFollow::get_Instance().Get(), second.Get());
    // Finding none is no error.
    EXPECT_EQ(log.Count(), 0u);
}
} // namespace
} // namespace GameTests
