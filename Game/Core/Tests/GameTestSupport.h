#pragma once
// What the game's tests share: the bridge's environment with the game's assemblies, a recorder installed
// as the game's links, and a scene of plain game objects made and destroyed per test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Game/Core/GameFlow.h"
#include "Game/Core/GameLinks.h"
#include "Game/Core/TowerBuilder.h"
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

// Every outward call as one line, in order.
struct Recorder
{
    std::vector<std::string> calls;
    std::string cohort; // empty: none

    GameLinks Links()
    {
        GameLinks links = GameLinks::Defaults();
        links.getCohort = [this]() -> GameLinks::Text { return cohort.empty() ? nullptr : mr::Str(cohort.c_str()); };
        links.gameStarted = [this] { calls.push_back("gameStarted"); };
        links.gameFinished = [this](float score) { calls.push_back("gameFinished " + std::to_string(static_cast<int>(score))); };
        links.customEvent = [this](GameLinks::Text name, GameLinks::Text parameter, int32_t value) {
            calls.push_back("event " + name->ToUtf8() + " " + parameter->ToUtf8() + "=" + std::to_string(value));
        };
        links.offerContinue = [this] { calls.push_back("offerContinue"); };
        links.requestReview = [this] { calls.push_back("requestReview"); };
        links.hapticImpact = [this](int32_t style) { calls.push_back("haptic " + std::to_string(style)); };
        links.reportScore = [this](int64_t score) { calls.push_back("reportScore " + std::to_string(score)); };
        links.showInterstitial = [this](std::function<void()> done) {
            calls.push_back("showInterstitial");
            done();
        };
        links.allUnlocked = [this] { calls.push_back("allUnlocked"); };
        links.messagePopup = [this](GameLinks::Text title, GameLinks::Text text) { calls.push_back("popup " + title->ToUtf8() + " | " + text->ToUtf8()); };
        return links;
    }
    size_t Count(const std::string& call) const
    {
        size_t n = 0;
        for (const std::string& c : calls)
            n += c == call;
        return n;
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

struct GameFixture : ::testing::Test
{
    Recorder recorder;
    Scene scene;

    void SetUp() override
    {
        PlayerPrefsDeleteAll();
        SetGameLinks(recorder.Links());
        GameFlow::Score = 0;
        TowerBuilder::Level = 0;
    }
    void TearDown() override
    {
        SetGameLinks(GameLinks::Defaults());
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
