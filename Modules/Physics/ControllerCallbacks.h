#pragma once
// The hooks a character-controller component would use: whether two controllers may collide, and the
// hits a moving controller reports for "OnControllerColliderHit". Nothing in this program creates
// controllers, so only tests call them.
#include "Host/Physics/Physics.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"

class Object;

struct ControllerHitRecord
{
    Object* other;
    Vector3f point;
    Vector3f normal;
    Vector3f direction;
    float length;
};

class ControllerFilterCallback : public PxControllerFilterCallback
{
public:
    bool filter(const PxController& a, const PxController& b) override;
};

class ControllerHitReport : public PxUserControllerHitReport
{
public:
    void onShapeHit(const PxControllerShapeHit& hit) override;
    void onControllerHit(const PxControllersHit& hit) override;
    void onObstacleHit(const PxControllerObstacleHit&) override {}
    dynamic_array<ControllerHitRecord>& Records() { return m_Records; }

private:
    void Record(const PxControllerHit& hit, Object* other);
    dynamic_array<ControllerHitRecord> m_Records{kMemPhysics};
};

ControllerFilterCallback& GetControllerFilterCallback();
ControllerHitReport& GetControllerHitReport();
extern MessageIdentifier kControllerColliderHit;
