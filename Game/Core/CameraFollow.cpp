/*
 * Lowers the camera with the falling ball and, once stopped, lifts it in a coroutine; Following
 * decides which of the two moves the transform.
 */
#include "Game/Core/CameraFollow.h"

using OrvixEngine::Vector3;

namespace
{
const float kCameraZ = -50.0f;
const float kFlySpeed = 15.0f;
} // namespace

void CameraFollow::ctor()
{
    Super::ctor();
    Following = true;
}

// After the frame's updates, so the ball's fall of this frame is seen.
void CameraFollow::LateUpdate()
{
    MR_FRAME();
    if (!Following)
        return;
    const float b = Target->get_transform()->get_position().y;
    const float c = get_transform()->get_position().y;
    // With HeightOffset 10 and the camera at 30, a ball at 15 gives 25, while one at 25 leaves 30.
    get_transform()->set_position(Vector3{0, System::Math::Min(b, c - HeightOffset) + HeightOffset, kCameraZ});
}

void CameraFollow::StopAndFlyUp()
{
    // Cleared first, or LateUpdate would pull the rising camera back down to the ball.
    Following = false;
    StartCoroutine(FlyUp());
}

MR_ITERATOR Ref<System::Collections::IEnumerator> CameraFollow::FlyUp()
{
    float remaining = 1.0f;
    while (remaining > 0.0f)
    {
        const float dt = OrvixEngine::Time::get_deltaTime();
        remaining -= dt;
        Ref<OrvixEngine::Transform> t = get_transform();
        Vector3 p = t->get_position();
        // Over the whole second this adds about 15 units.
        p.y += dt * kFlySpeed;
        t->set_position(p);
        co_yield nullptr;
    }
}

MR_DESCRIBE(CameraFollow, "Game.dll", "")
{
    MR_FIELD(HeightOffset);
    MR_FIELD(Target);
    MR_FIELD(Following, mr::kFieldPublic | mr::kFieldNotSerialized);
    MR_CTOR();
    MR_METHOD(LateUpdate, mr::kMethodPrivate);
    MR_METHOD(StopAndFlyUp);
    MR_METHOD(FlyUp, mr::kMethodPrivate);
    MR_METHOD(DoNothing);
}
