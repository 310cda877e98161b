#pragma once
// The player's missions (play games, complete levels, reach a best score, play days in a row): progress,
// completion and whether a completion was shown, all kept in player preferences. Only cohort 10 makes
// progress. And the ball skins that completed missions unlock: the selector and its grid items.
#include "Game/Core/Singletons.h"

enum class MissionKind : int32_t
{
    LevelsCompleted = 0,
    BestScore = 1,
    GamesStarted = 2,
    DaysInARow = 3,
};

class MissionInfo : public System::Object
{
    MR_CLASS(MissionInfo, System::Object)
    MissionKind Kind;
    int32_t Target;
    Ref<String> TextKey;
};

class MissionTracker : public PrefabSingleton<MissionTracker>
{
    MR_CLASS(MissionTracker, PrefabSingleton<MissionTracker>)
    typedef System::Collections::Generic::List<MissionInfo> MissionList;
    static const int32_t kMissionCohort = 10;

    Ref<MissionList> Missions;
    int32_t MissionCount;
    Ref<System::Collections::Generic::List<int32_t>> ProgressValues;
    Ref<System::Collections::Generic::List<bool>> Completed;
    Ref<System::Collections::Generic::List<bool>> Shown;
    int32_t CompletedCount;
    bool NewlyCompleted;

    void Awake();
    void Progress(int32_t kind, int32_t amount, bool absolute);
    bool IsCompleted(int32_t index) { return Completed->get_Item(index); }
    bool InProgress(int32_t index) { return ProgressValues->get_Item(index) < Missions->get_Item(index)->Target; }
    void MarkShown(int32_t index);
    Ref<String> Description(int32_t index);
    void ClearNewlyCompleted() { NewlyCompleted = false; }
    void Save();
};

class SkinSelector : public SceneSingleton<SkinSelector>
{
    MR_CLASS(SkinSelector, SceneSingleton<SkinSelector>)
    Ref<System::Collections::Generic::List<OrvixEngine::GameObject>> Skins;
    int32_t Selected;
    int32_t SecondSelection;

    void Start();
    void Select(int32_t index);
    void SetSecondSelection(int32_t value);
    Ref<OrvixEngine::GameObject> SelectedSkin() { return Skins->get_Item(Selected); }
};

class SkinItem : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(SkinItem, OrvixEngine::MonoBehaviour)
    int32_t SkinIndex;
    Ref<OrvixEngine::Component> LockOverlay; // its game object is shown while the skin is locked
    Ref<OrvixEngine::GameObject> SelectionMarker;

    // Every frame as well: a tap moves the selection, and the grid places its cells after they are enabled.
    void OnEnable() { Refresh(); }
    void Update() { Refresh(); }
    void Refresh();
    void Tap();
    bool Locked();
};

MR_DECLARE_VALUE_TYPE(MissionKind)
