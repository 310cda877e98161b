#pragma once
// A headless physics world for the tests: the object model, the kit started by the manager class, a
// manager in its slot, and a recorder component that logs the physics messages its game object gets.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Modules/Physics/Collider.h"
#include "Modules/Physics/PhysicMaterial.h"
#include "Modules/Physics/PhysicsManager.h"
#include "Modules/Physics/Rigidbody.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Player/ModuleMessages.h"
#include "Runtime/Objects/Managers/Tests/ManagerTestSupport.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Testing/TestFixtures.h"

extern Type g_TypeRecord_PhysicsRecorder;

struct RecordedMessage
{
    int step;
    std::string receiver;
    std::string message;
    std::string other;
    size_t contacts;
    uint8_t flipped;
    bool operator==(const RecordedMessage& o) const
    {
        return step == o.step && receiver == o.receiver && message == o.message && other == o.other;
    }
};
std::ostream& operator<<(std::ostream& os, const RecordedMessage& m);

// Handles the messages of its mask; records each with the step it came in.
class PhysicsRecorder : public Component
{
    ORVIX_DECLARE_OBJECT(PhysicsRecorder, Component)
    uint32_t GetSupportedMessages() override { return mask; }
    uint32_t mask = 0;
};

extern std::vector<RecordedMessage> g_Recorded;
// The "OnAnimatorMoveBuiltin" payloads a recorder received, in order.
extern std::vector<RootMotionData> g_RootMotions;
extern int g_Step;
// Called from inside a collision message when set.
extern void (*g_OnCollisionEnter)(Component* receiver, Collision* collision);

uint32_t MessageBit(const MessageIdentifier& message);

// A fresh object of class C, reset, then read by name from a record spelled by hand in the test fixture
// file; null when the file or its record cannot be read. The caller destroys it.
template<class C>
C* ReadRecordFixture(const char* file, const char* typeName, StoredRecord& stored)
{
    if (!ReadStoredRecordFixture(TestFixturePath(ORVIX_TEST_FIXTURES, file), stored))
        return nullptr;
    C* object = ObjectProduce<C>();
    object->Reset();
    if (!ConvertRecord(*object, typeName, stored))
    {
        DestroyObjectAndFree(object);
        return nullptr;
    }
    return object;
}

class PhysicsTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    GameObject* Make(const char* name, Transform* parent = nullptr);
    Transform& T(GameObject* go) { return *go->QueryComponent<Transform>(); }
    template<class C>
    C* Add(GameObject* go)
    {
        C* component = ObjectProduce<C>();
        component->Reset();
        go->AddComponentInternal(component);
        return component;
    }
    PhysicsRecorder* Record(GameObject* go, std::initializer_list<const MessageIdentifier*> messages);
    BoxCollider* Box(GameObject* go, const Vector3f& size);
    void Step(int count = 1, float dt = 0.02f);

    PhysicsManager* manager = nullptr;
    std::vector<GameObject*> made;
};
