#pragma once
// The level's tower: rings of four difficulty kinds stacked down from the start height, each turned from
// the one above, the finish platform last, optional bonus objects and the central column; and its turning
// by a one-finger drag that leaves inertia after a swipe.
#include "Game/Core/Singletons.h"

// One frame of the pointer as the engine's mouse emulation gives it.
struct PointerFrame
{
    OrvixEngine::Vector3 position;
    bool down, held, up;
    float screenWidth;
};

class TowerBuilder : public SceneSingleton<TowerBuilder>
{
    MR_CLASS(TowerBuilder, SceneSingleton<TowerBuilder>)
    typedef System::Collections::Generic::List<OrvixEngine::GameObject> ObjectList;
    typedef System::Collections::Generic::List<int32_t> IntList;
    static const int32_t kKinds = 4;
    static const int32_t kLastTableLevel = 90;

    // Scene content.
    Ref<ObjectList> RingPool0, RingPool1, RingPool2, RingPool3;
    Ref<IntList> Counts0, Counts1, Counts2, Counts3;
    Ref<OrvixEngine::GameObject> FinishPrefab;
    Ref<OrvixEngine::GameObject> BonusPrefab;
    Ref<OrvixEngine::GameObject> RescueRingPrefab;
    Ref<OrvixEngine::GameObject> Column;
    float BuildHeight;
    float DragThreshold;
    float DragSensitivity;
    float MaxDragDelta;

    // Run time.
    Ref<ObjectList> Rings;
    float BuildYaw;
    float Angle;
    float Inertia;
    OrvixEngine::Vector2 LastPointer;
    Ref<System::Collections::Generic::List<float>> DragSamples;

    // The level played, from 0; loaded when the tower is built, advanced by a win.
    static int32_t Level;

    void Start();
    void Update();
    // The per-frame turn for a given pointer frame and frame time.
    void Step(const PointerFrame& pointer, float dt);
    void BuildTower();
    void InsertRescueRing(int32_t index);

private:
    Ref<ObjectList> Pool(int32_t kind);
    int32_t RingCount(int32_t kind, int32_t level);
    void Turn(int32_t low, int32_t high);
    void Place(Ref<OrvixEngine::GameObject> prefab);
    void ReadDrag(const PointerFrame& pointer);
};
