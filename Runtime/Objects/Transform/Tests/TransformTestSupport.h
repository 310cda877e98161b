#pragma once
// Test classes, a stand-in scene list and structural checks for the transform tests.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Objects/Transform/TransformChangeDispatch.h"

extern Type g_TypeRecord_ChangeListener;

// Records every "OnTransformChanged" and parent/children message its game object receives.
class ChangeListener : public Component
{
    ORVIX_DECLARE_OBJECT(ChangeListener, Component)
    void Deactivate(int32_t) override
    {
        if (s_OnDeactivate)
            s_OnDeactivate(this);
    }
    static inline void (*s_OnDeactivate)(ChangeListener*) = nullptr;
};

struct ReceivedMessage
{
    std::string gameObject;
    std::string message;
    uint32_t flags;
    bool operator==(const ReceivedMessage& o) const { return gameObject == o.gameObject && message == o.message && flags == o.flags; }
};
inline std::ostream& operator<<(std::ostream& os, const ReceivedMessage& m) { return os << m.gameObject << ":" << m.message << ":" << m.flags; }
extern std::vector<ReceivedMessage> g_Received;

// Stand-in scenes: a root list per scene.
struct TestScene
{
    int32_t handle;
    std::vector<Transform*> roots;
};
extern TestScene g_SceneA;
extern TestScene g_SceneB;
extern TestScene* g_ActiveScene;
TestScene* SceneOf(const Transform& transform);

GameObject* MakeTransformObject(const char* name, Transform* parent = nullptr, bool listener = false);
// Destroys every game object the test made (children first).
void DestroyTestObjects();

// Checks every invariant of the block that holds `transform`.
::testing::AssertionResult HierarchyIsConsistent(Transform& transform);

// The transform of a game object the tests made (every one has one).
inline Transform& T(GameObject* go) { return *go->QueryComponent<Transform>(); }

inline void ExpectNear(const Vector3f& a, const Vector3f& b, float eps = 1e-4f)
{
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

class TransformTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
};
