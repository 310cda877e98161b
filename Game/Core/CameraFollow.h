#pragma once
// The game camera: it keeps a fixed height above the ball while the ball falls, never follows it back up,
// and at a win of cohort 3 stops and flies up for about a second. It moves the camera object's
// transform; the camera component itself is drawn by the render loop.
#include "Game/Core/Singletons.h"

class CameraFollow : public SceneSingleton<CameraFollow>
{
    MR_CLASS(CameraFollow, SceneSingleton<CameraFollow>)
    float HeightOffset;
    Ref<OrvixEngine::GameObject> Target;
    bool Following;

    void ctor();
    void LateUpdate();
    void StopAndFlyUp();
    Ref<System::Collections::IEnumerator> FlyUp();
    void DoNothing() {}
};
