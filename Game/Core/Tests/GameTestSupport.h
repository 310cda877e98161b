#pragma once
// What the game's tests share: the bridge's environment with the game's assemblies, the SDK fakes' records
// of the game's outward calls, and a scene of plain game objects made and destroyed per test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Game/Core/GameFlow.h"
#include "Game/Core/ScreenHelpers.h"
#include "Game/Core/Screens.h"
#include "Game/MerrowKit/KitLiterals.h"
#include "Host/Platform/StoreKit.h"
#include "Host/SDKs/Haptics/Haptics.h"
#include "Host/SDKs/Progression/Progression.h"
#include "Host/SDKs/SdkFake.h"
#include "Game/Core/TowerBuilder.h"
#include "Managed/UI/Graphics/Image.h"
#include "Managed/UI/Graphics/UIText.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/TagManager.h"
#include "Runtime/Platform/Services/PlayerPrefs.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestEnvironment.h"

namespace GameTests
{
using mr::Ref;
using OrvixEngine::GameObject;
using OrvixEngine::Object;
using OrvixEngine::Transform;
using OrvixEngine::Vector3;

// The text table the test resources hold (every language the same).
inline constexpr char kTestStrings[] = "\"best\",\"Best\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\n"
                                       "\"new_best\",\"New best\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\n"
                                       "\"mission\",\"Win {0} levels\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\n"
                                       "\"completed\",\"completed\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\n";

// The game's outward calls as the SDK fakes and the store review record them, from a clean start.
struct Recorder
{
    void Reset()
    {
        host::sdk::ResetAllFakes();
        host::SKStoreReviewController::SetClassPresent(true);
        host::SKStoreReviewController::ResetRequestCount();
    }
    // The haptics fake's calls ("Impact <style>"), in order.
    std::vector<std::string> Haptics() const { return host::sdk::Haptics::Get().Calls(); }
    // The progression fake's calls that start with the text.
    size_t Progression(const std::string& start) const
    {
        size_t n = 0;
        for (const std::string& c : host::sdk::Progression::Get().Calls())
            n += c.rfind(start, 0) == 0;
        return n;
    }
    int32_t Reviews() const { return host::SKStoreReviewController::RequestCount(); }
    // The cohort the kit has stored for the player; empty: none.
    void StoreCohort(const std::string& cohort) const
    {
        if (cohort.empty())
            OrvixEngine::PlayerPrefs::DeleteKey(mr::Str(MerrowKit::Literals::kCohortKey));
        else
            OrvixEngine::PlayerPrefs::SetString(mr::Str(MerrowKit::Literals::kCohortKey), mr::Str(cohort.c_str()));
    }
};

// Objects made by a test, destroyed at its end (a scene reload in small).
struct Scene
{
    std::vector<Ref<GameObject>> made;

    Ref<GameObject> Make(const char* name)
    {
        Ref<GameObject> go = mr::New<GameObject>(mr::Str(name));
        made.push_back(go);
        return go;
    }
    template<class T>
    Ref<T> With(const char* name)
    {
        return Make(name)->AddComponentOf<T>();
    }
    // A label object as the HUD has them: a rect transform, a canvas renderer and the Text showing its text.
    Ref<GameObject> Label(const char* name)
    {
        const char* const natives[] = {"RectTransform", "CanvasRenderer", nullptr};
        Ref<GameObject> go(static_cast<GameObject*>(ScriptingObjectForNative(CreateGameObjectWithComponents(name, natives))));
        made.push_back(go);
        go->AddComponentOf<OrvixEngine::UI::Text>();
        return go;
    }
    void Clear()
    {
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            if (Object::op_Implicit(*it))
                Object::DestroyImmediate(*it);
        made.clear();
    }
    ~Scene() { Clear(); }
};

// The screens with their panels, popup and countdown image, all hidden at first.
inline Ref<UIManager> MakeScreens(Scene& scene)
{
    Ref<UIManager> screens = scene.With<UIManager>("Screens");
    for (Ref<GameObject>* panel : {&screens->StartPanel, &screens->MissionsPanel, &screens->RewardPanel, &screens->ContinuePanel, &screens->CoinContinuePanel})
    {
        *panel = scene.Make("Panel");
        (*panel)->SetActive(false);
    }
    const char* const natives[] = {"RectTransform", "CanvasRenderer", nullptr};
    screens->CountdownImage = Ref<GameObject>(static_cast<GameObject*>(ScriptingObjectForNative(CreateGameObjectWithComponents("Countdown", natives))));
    scene.made.push_back(screens->CountdownImage);
    screens->CountdownImage->AddComponentOf<OrvixEngine::UI::Image>();
    screens->Popup = scene.With<MessagePopup>("Popup");
    screens->Popup->TitleLabel = scene.Label("Title");
    screens->Popup->TextLabel = scene.Label("Text");
    screens->Popup->get_gameObject()->SetActive(false);
    return screens;
}

struct GameFixture : ::testing::Test
{
    Recorder recorder;
    Scene scene;

    void SetUp() override
    {
        PlayerPrefsDeleteAll();
        recorder.Reset();
        GameFlow::Score = 0;
        TowerBuilder::Level = 0;
    }
    void TearDown() override
    {
        recorder.Reset();
        PlayerPrefsDeleteAll();
    }
};

// Tags the game's content defines beside the built-in "Finish".
inline void SetTag(Ref<GameObject> go, const char* tag)
{
    TagManager& tags = GetTagManager();
    static_cast<::GameObject*>(go->m_CachedNativePtr)->SetTag(static_cast<uint16_t>(tags.StringToTag(tag)));
}

// What a label object's Text component shows.
inline std::string LabelText(Ref<GameObject> label)
{
    Ref<System::String> text = label->GetComponentOf<OrvixEngine::UI::Text>()->get_text();
    return text ? text->ToUtf8() : std::string();
}

inline Ref<System::Collections::Generic::List<int32_t>> Table(std::initializer_list<int32_t> values, int32_t size = 91)
{
    auto list = mr::New<System::Collections::Generic::List<int32_t>>();
    for (int32_t v : values)
        list->Add(v);
    while (list->get_Count() < size)
        list->Add(0);
    return list;
}
} // namespace GameTests
