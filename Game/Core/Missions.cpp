/*
 * Loads mission state from player preferences into parallel lists, advances it as play is
 * reported, and lets completed missions unlock skins. Awake creates and fills the lists, so it
 * must run before any other tracker method. Progress and MarkShown change a list and then call
 * Save, which writes all three lists back and recounts the completed missions. The skin selector
 * restores the stored choice at Start. A grid item asks the tracker whether its skin is locked,
 * and a tap then either selects the skin or shows the progress of the mission that unlocks it.
 */
#include "Game/Core/Missions.h"

#include "Game/Core/GameFlow.h"
#include "Game/Core/GameKeys.h"
#include "Game/Core/Screens.h"
#include "Game/Core/Localisation.h"

using OrvixEngine::PlayerPrefs;

namespace
{
// Indexed by the numeric value of MissionKind, so the order must follow the enum, and the bound of
// 4 in Description must follow the length.
const char* const kKindNames[] = {"LevelsCompleted", "BestScore", "GamesStarted", "DaysInARow"};

// One integer per mission and per field: the field's prefix, then the mission's index in decimal.
Ref<String> MissionKey(int32_t i, const char* prefix) { return String::Format(mr::Lit<"{0}{1}">(), mr::Str(prefix), i); }
// Earlier builds saved "Mission{i}.{field}": a save that has only that key is read from it, so its progress is kept;
// the next save writes the current form.
Ref<String> StoredMissionKey(int32_t i, const char* prefix, const char* earlierField)
{
    // For mission 3 the key "MissionProgress3" wins over "Mission3.Progress" when both exist, so
    // an old value cannot replace a newer one. With neither present the current key is returned,
    // and the caller's own HasKey test then supplies the default.
    Ref<String> key = MissionKey(i, prefix);
    if (PlayerPrefs::HasKey(key))
        return key;
    Ref<String> earlier = String::Format(mr::Lit<"Mission{0}.{1}">(), i, mr::Str(earlierField));
    return PlayerPrefs::HasKey(earlier) ? earlier : key;
}
bool StoredFlag(Ref<String> key) { return PlayerPrefs::HasKey(key) && PlayerPrefs::GetInt(key, 0) > 0; }
} // namespace

void MissionTracker::Awake()
{
    MR_FRAME();
    // The three lists share the mission's index and hold MissionCount entries each; a method that
    // changes one must keep them aligned.
    ProgressValues = mr::New<System::Collections::Generic::List<int32_t>>();
    Completed = mr::New<System::Collections::Generic::List<bool>>();
    Shown = mr::New<System::Collections::Generic::List<bool>>();
    // Without a mission list the count is 0, and the loops here and in Save do nothing.
    MissionCount = Missions ? Missions->get_Count() : 0;
    for (int32_t i = 0; i < MissionCount; ++i)
    {
        Ref<String> key = StoredMissionKey(i, "MissionProgress", "Progress");
        ProgressValues->Add(PlayerPrefs::HasKey(key) ? PlayerPrefs::GetInt(key, 0) : 0);
    }
    for (int32_t i = 0; i < MissionCount; ++i)
        Completed->Add(StoredFlag(StoredMissionKey(i, "MissionCompleted", "Completed")));
    for (int32_t i = 0; i < MissionCount; ++i)
        Shown->Add(StoredFlag(StoredMissionKey(i, "MissionShown", "Shown")));
    // The count is derived from the flags and not stored, so it cannot disagree with them after a
    // load.
    CompletedCount = 0;
    for (int32_t i = 0; i < MissionCount; ++i)
        CompletedCount += Completed->get_Item(i) ? 1 : 0;
}

// Applies one event to the unfinished missions of its kind. With a target of 5 and a value of 4,
// adding 1 gives 5 and completes the mission. An absolute amount replaces the value even when it
// is lower, which is how the daily streak is reset with 0.
void MissionTracker::Progress(int32_t kind, int32_t amount, bool absolute)
{
    MR_FRAME();
    if (GameFlow::get_Instance()->CohortIndex != kMissionCohort)
        return;
    for (int32_t i = 0; i < MissionCount; ++i)
    {
        // A mission that has reached its target is no longer in progress, so a later reset leaves
        // its value and its Completed flag alone.
        if (static_cast<int32_t>(Missions->get_Item(i)->Kind) != kind || !InProgress(i))
            continue;
        ProgressValues->set_Item(i, absolute ? amount : ProgressValues->get_Item(i) + amount);
        if (ProgressValues->get_Item(i) >= Missions->get_Item(i)->Target)
        {
            // Stays set until ClearNewlyCompleted is called; one event can complete several
            // missions.
            NewlyCompleted = true;
            Completed->set_Item(i, true);
        }
    }
    Save();
}

void MissionTracker::MarkShown(int32_t index)
{
    Shown->set_Item(index, true);
    Save();
}

Ref<String> MissionTracker::Description(int32_t index)
{
    Ref<MissionInfo> mission = Missions->get_Item(index);
    const int32_t kind = static_cast<int32_t>(mission->Kind);
    // A kind outside the table is written as its number. Kind 1 with a target of 50 gives
    // "BestScore: 50".
    Ref<String> name = kind >= 0 && kind < 4 ? mr::Str(kKindNames[kind]) : String::Format(mr::Lit<"{0}">(), kind);
    return String::Format(mr::Lit<"{0}: {1}">(), name, mission->Target);
}

// Writes every mission whichever entry changed, so the first save moves all values read from
// earlier keys to the current ones.
void MissionTracker::Save()
{
    for (int32_t i = 0; i < MissionCount; ++i)
        PlayerPrefs::TrySetInt(MissionKey(i, "MissionProgress"), ProgressValues->get_Item(i));
    for (int32_t i = 0; i < MissionCount; ++i)
        PlayerPrefs::TrySetInt(MissionKey(i, "MissionCompleted"), Completed->get_Item(i) ? 1 : 0);
    for (int32_t i = 0; i < MissionCount; ++i)
        PlayerPrefs::TrySetInt(MissionKey(i, "MissionShown"), Shown->get_Item(i) ? 1 : 0);
    CompletedCount = 0;
    for (int32_t i = 0; i < MissionCount; ++i)
        CompletedCount += Completed->get_Item(i) ? 1 : 0;
}

void SkinSelector::Start()
{
    MR_FRAME();
    // An edited preferences file cannot select a skin that is not there.
    const int32_t last = Skins ? Skins->get_Count() - 1 : 0;
    const Ref<String> key = mr::Str(GameKeys::kSkin);
    // With five skins a stored 9 selects skin 4 and a stored -2 selects skin 0. An empty list
    // makes last -1; Max raises it to 0 so that the clamp's limits do not cross.
    Select(System::Math::Clamp(PlayerPrefs::HasKey(key) ? PlayerPrefs::GetInt(key, 0) : 0, 0, System::Math::Max(0, last)));
    const Ref<String> second = mr::Str(GameKeys::kSkin2);
    SetSecondSelection(PlayerPrefs::HasKey(second) ? PlayerPrefs::GetInt(second, 0) : 0);
}

void SkinSelector::Select(int32_t index)
{
    MR_FRAME();
    Selected = index;
    // Switches every skin and not just the old and the new one, so the result does not depend on
    // which objects the scene left active.
    for (int32_t j = 0; Skins && j < Skins->get_Count(); ++j)
        Skins->get_Item(j)->SetActive(j == index);
    PlayerPrefs::TrySetInt(mr::Str(GameKeys::kSkin), index);
}

void SkinSelector::SetSecondSelection(int32_t value)
{
    SecondSelection = value;
    PlayerPrefs::TrySetInt(mr::Str(GameKeys::kSkin2), value);
}

// Skin 0 needs no mission; skin 3 is unlocked by mission 2.
bool SkinItem::Locked() { return SkinIndex != 0 && !MissionTracker::get_Instance()->IsCompleted(SkinIndex - 1); }

void SkinItem::Refresh()
{
    MR_FRAME();
    LockOverlay->get_gameObject()->SetActive(Locked());
    // Only the item whose index is selected moves the marker, placing it on itself; the others
    // leave it where it is.
    if (SkinSelector::get_Instance()->Selected == SkinIndex)
        SelectionMarker->get_transform()->set_position(get_transform()->get_position());
}

void SkinItem::Tap()
{
    MR_FRAME();
    if (!Locked())
    {
        SkinSelector::get_Instance()->Select(SkinIndex);
        return;
    }
    Ref<MissionTracker> missions = MissionTracker::get_Instance();
    // A locked skin has a non-zero index, so skin 1 maps to mission 0 here.
    const int32_t m = SkinIndex - 1;
    Ref<MissionInfo> mission = missions->Missions->get_Item(m);
    Ref<String> target = String::Format(mr::Lit<"{0}">(), mission->Target);
    Ref<String> title = Localisation::get_Instance()->Get(mission->TextKey, target);
    if (Ref<UIManager> screens = UIManager::get_Instance())
        screens->ShowMessage(title, String::Format(mr::Lit<"{0} / {1}">(), missions->ProgressValues->get_Item(m), mission->Target));
}

MR_DESCRIBE(MissionInfo, "Game.dll", "")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(Kind);
    MR_FIELD(Target);
    MR_FIELD(TextKey);
    MR_CTOR();
}
// Missions is the only field listed; the value lists and the counts are rebuilt by Awake.
MR_DESCRIBE(MissionTracker, "Game.dll", "")
{
    MR_FIELD(Missions);
    MR_CTOR();
    MR_METHOD(Awake, mr::kMethodPrivate);
    MR_METHOD(Progress);
    MR_METHOD(IsCompleted);
    MR_METHOD(InProgress);
    MR_METHOD(MarkShown);
    MR_METHOD(Description);
    MR_METHOD(ClearNewlyCompleted);
    MR_METHOD(Save);
}
MR_DESCRIBE(SkinSelector, "Game.dll", "")
{
    MR_FIELD(Skins);
    MR_CTOR();
    MR_METHOD(Start, mr::kMethodPrivate);
    MR_METHOD(Select);
    MR_METHOD(SetSecondSelection);
    MR_METHOD(SelectedSkin);
}
MR_DESCRIBE(SkinItem, "Game.dll", "")
{
    MR_FIELD(SkinIndex);
    MR_FIELD(LockOverlay);
    MR_FIELD(SelectionMarker);
    MR_CTOR();
    MR_METHOD(OnEnable, mr::kMethodPrivate);
    MR_METHOD(Update, mr::kMethodPrivate);
    MR_METHOD(Refresh);
    MR_METHOD(Tap);
}
MR_DESCRIBE_VALUE_TYPE(MissionKind, "Game.dll", "") {}
