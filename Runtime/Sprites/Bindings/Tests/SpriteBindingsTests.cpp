/*
 * Drives the sprite and atlas bindings from end to end. Native sprites and renderers are set up
 * here, then read or changed through their managed wrappers, and the outcome is compared on the
 * other side. The atlas tests run the opposite way, from a request for a tag to a managed or
 * native listener, with the log captured to see what was reported. They share the process's atlas
 * manager and the static atlasRequested event, so every listener added is also removed before its
 * test ends.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Managed/Engine/Sprites/Sprites.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestEnvironment.h"
#include "Runtime/Sprites/Sprite.h"
#include "Runtime/Sprites/SpriteAtlasManager.h"
#include "Runtime/Sprites/SpriteRenderer.h"
#include "Testing/LogCapture.h"

using mr::Ref;

namespace
{
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new BridgeTestEnvironment(true));

// The cast to T is unchecked: the caller has to name the managed class that belongs to the native
// object.
template<class T>
Ref<T> Managed(Object* native)
{
    return Ref<T>(static_cast<T*>(ScriptingObjectForNative(native)));
}

TEST(SpriteBindingsTest, ScriptsReadSpriteDataAndTintRenderers)
{
    Sprite* sprite = ObjectProduce<Sprite>();
    sprite->SetRect(Rectf(1, 2, 30, 40));
    sprite->SetBorder(Vector4f(3, 4, 5, 6));
    sprite->SetPixelsToUnits(32);
    // The texture rectangle differs from the sprite's own rectangle in every number, so a getter
    // that read the wrong one would show.
    sprite->GetRenderData().textureRect = Rectf(7, 8, 9, 10);
    Ref<OrvixEngine::Sprite> managed = Managed<OrvixEngine::Sprite>(sprite);
    ASSERT_TRUE(managed);
    EXPECT_EQ(managed->get_rect().m_Width, 30.0f);
    EXPECT_EQ(managed->get_border().w, 6.0f);
    EXPECT_EQ(managed->get_pixelsPerUnit(), 32.0f);
    EXPECT_EQ(managed->get_textureRect().m_XMin, 7.0f);
    EXPECT_FALSE(managed->get_packed());
    EXPECT_FALSE(managed->get_texture());
    // Without a texture the coordinates are the whole picture.
    EXPECT_EQ(OrvixEngine::Sprites::DataUtility::GetOuterUV(managed).z, 1.0f);
    EXPECT_EQ(OrvixEngine::Sprites::DataUtility::GetMinSize(managed).y, 10.0f);

    // Packed without the rectangle flag is the one state in which textureRect is refused; adding
    // the flag below makes the same read succeed with the same data.
    sprite->GetRenderData().settingsRaw = kSpritePacked;
    EXPECT_EQ(RaisedBy([&] { managed->get_textureRect(); }).Text(), "OrvixEngine.OrvixException: Sprite is not rectangle-packed. TextureRect is invalid.");
    sprite->GetRenderData().settingsRaw = kSpritePacked | kSpritePackingRectangle;
    EXPECT_TRUE(managed->get_packed());
    EXPECT_EQ(managed->get_textureRect().m_YMin, 8.0f);

    const char* const classes[] = {"Transform", "SpriteRenderer", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Tinted", classes);
    SpriteRenderer* renderer = go->QueryComponent<SpriteRenderer>();
    Managed<OrvixEngine::SpriteRenderer>(renderer)->set_color(OrvixEngine::Color{0.5f, 0.25f, 1, 1});
    EXPECT_EQ(renderer->GetColor().g, 0.25f);
    DestroyGameObjectHierarchy(*go);

    // The managed wrapper outlives its native sprite from here on, which is how the two kinds of
    // receiver check are told apart: pixelsPerUnit reports a null argument, get_rect a null
    // reference.
    DestroyObjectAndFree(sprite);
    const RaisedException pixelsPerUnit = RaisedBy([&] { managed->get_pixelsPerUnit(); });
    EXPECT_EQ(pixelsPerUnit.type, "System.ArgumentNullException");
    EXPECT_NE(pixelsPerUnit.message.find("_orvix_self"), std::string::npos) << pixelsPerUnit.message;
    EXPECT_EQ(RaisedBy([&] { managed->get_rect(); }).type, "System.NullReferenceException");
}

// At namespace scope so that the listeners, which capture nothing, can write to it.
std::vector<std::string> s_Heard;

TEST(SpriteBindingsTest, AtlasRequestsReachTheScriptListenerAndWarnWhenNobodyListens)
{
    using OrvixEngine::U2D::SpriteAtlasManager;
    using Callback = SpriteAtlasManager::RequestAtlasCallback;
    ::SpriteAtlasManager* manager = GetSpriteAtlasManager();
    ASSERT_NE(manager, nullptr);
    Sprite* sprite = ObjectProduce<Sprite>();
    // A tag nobody answers stays waiting in the process's manager, so each run asks with tags of its own.
    static int s_Run = 0;
    const std::string run = "#" + std::to_string(++s_Run);
    s_Heard.clear();
    // Asks for one tag and runs the manager's update at once, so the listener has been called, or
    // the warning logged, by the time this returns. On the first run "ui" goes out as "ui#1".
    const auto request = [&](const char* tag) {
        dynamic_array<CoreString> tags(kMemTempAlloc);
        tags.push_back(CoreString((tag + run).c_str(), kMemTempAlloc));
        sprite->SetAtlasTags(tags);
        manager->RequestAtlas(*sprite);
        manager->Update();
    };

    {
        LogCapture capture;
        // No listener has been added yet, so this request must end in the warning, and its tag
        // stays pending for the next one.
        request("nobody");
        EXPECT_TRUE(capture.Has("SpriteAtlasManager.atlasRequested wasn't listened to while nobody" + run + " requested."));
    }

    Ref<Callback> listener = Callback::Create([](mr::Ref<OrvixEngine::String> tag, mr::Ref<System::Action<mr::Ref<OrvixEngine::U2D::SpriteAtlas>>> done) {
        s_Heard.push_back(tag->ToUtf8());
        done->Invoke(nullptr); // an atlas that is not live registers nothing
    });
    SpriteAtlasManager::add_atlasRequested(listener);
    {
        LogCapture capture;
        request("ui");
        // Answering with a null atlas still counts as listening: the request returns true and
        // nothing is logged.
        EXPECT_TRUE(capture.Messages().empty());
    }
    // The tag nobody answered goes out again with the next request.
    EXPECT_EQ(s_Heard, (std::vector<std::string>{"nobody" + run, "ui" + run}));
    // The delegate passed to listeners as their second argument is held in a static field, so it
    // is still there after the callback has returned.
    EXPECT_TRUE(SpriteAtlasManager::s_RegisterDelegate) << "the register action is kept";
    EXPECT_EQ(SpriteAtlasManager::s_RegisterDelegate->get_Method()->get_Name()->ToUtf8(), "Register");
    SpriteAtlasManager::remove_atlasRequested(listener);

    Ref<Callback> failing = Callback::Create([](mr::Ref<OrvixEngine::String>, mr::Ref<System::Action<mr::Ref<OrvixEngine::U2D::SpriteAtlas>>>) {
        mr::ThrowInvalidOperation("no atlas here");
    });
    // The previous listener is already off, so the raising one is alone and its exception decides
    // the outcome of the request.
    SpriteAtlasManager::add_atlasRequested(failing);
    {
        LogCapture capture;
        request("broken");
        // Exactly one message: the exception report must not be followed by the warning that
        // nobody listened, although the request function returns false in both cases. Its raised
        // flag is what separates them.
        ASSERT_EQ(capture.Messages().size(), 1u);
        const CapturedLogMessage& entry = capture.Messages()[0];
        // Searching backwards from position 0 can only match at the start, so a result of 0 means
        // that the message begins with this text.
        EXPECT_EQ(entry.message.rfind("Sprite Atlas : Exception triggering SpriteAtlasManager.atlasRequested callback.\n", 0), 0u) << entry.message;
        EXPECT_NE(entry.message.find("no atlas here"), std::string::npos) << entry.message;
        // Reported as the bridge reports managed exceptions: its trace travels beside the text.
        EXPECT_EQ(entry.type, kLogTypeException);
    }
    SpriteAtlasManager::remove_atlasRequested(failing);

    // The tag whose listener raised is still pending in the process's manager: one more request, answered,
    // takes it out.
    static std::vector<const void*> s_Actions;
    // Static storage lets the listener use the vector without a capture, but it also survives a
    // repeated run, hence the clearing.
    s_Actions.clear();
    Ref<Callback> answering = Callback::Create([](mr::Ref<OrvixEngine::String> tag, mr::Ref<System::Action<mr::Ref<OrvixEngine::U2D::SpriteAtlas>>> done) {
        s_Heard.push_back(tag->ToUtf8());
        // Only the address is kept, to compare identity later; it is not dereferenced.
        s_Actions.push_back(done.Get());
        done->Invoke(nullptr);
    });
    SpriteAtlasManager::add_atlasRequested(answering);
    s_Heard.clear();
    request("drain");
    // Had "nobody" or "ui" still been pending they would be heard here too, so this also shows
    // that an answered tag is not sent again.
    EXPECT_EQ(s_Heard, (std::vector<std::string>{"broken" + run, "drain" + run}));
    // Every request hands out the one register action, kept in the class's static field.
    EXPECT_EQ(s_Actions, std::vector<const void*>(2, SpriteAtlasManager::s_RegisterDelegate.Get()));
    const mr::Field* kept = SpriteAtlasManager::StaticClass()->FindField("s_RegisterDelegate");
    ASSERT_TRUE(kept && kept->IsStatic());
    // The subtraction needs both fields to lie in one array; a result of 1 puts s_RegisterDelegate
    // directly after atlasRequested.
    EXPECT_EQ(kept - SpriteAtlasManager::StaticClass()->FindField("atlasRequested"), 1);
    SpriteAtlasManager::remove_atlasRequested(answering);
    DestroyObjectAndFree(sprite);
}
std::string s_NativeTag;
// Starts as a non-null address, so that finding null later proves the listener ran and was given a
// null action.
const void* s_NativeAction = &s_NativeTag;
void NativeAtlasListener(const char* tag, void* action)
{
    s_NativeTag = tag;
    s_NativeAction = action;
}

// A listener may be a native function: it gets the tag as UTF-8 and the action as a native function.
TEST(SpriteBindingsTest, AnAtlasListenerMayBeANativeFunction)
{
    using OrvixEngine::U2D::SpriteAtlasManager;
    Ref<SpriteAtlasManager::RequestAtlasCallback> native =
        SpriteAtlasManager::RequestAtlasCallback::FromFunctionPointer(reinterpret_cast<void*>(&NativeAtlasListener));
    native->Invoke(mr::Str(u"hero \u00e9"), nullptr);
    // The single UTF-16 unit 00E9 arrives as the two bytes C3 A9, which makes the tag seven bytes
    // long.
    EXPECT_EQ(s_NativeTag, "hero \xc3\xa9");
    EXPECT_EQ(s_NativeAction, nullptr);
    // The register action is bound to an internal call, which is no native callback.
    SpriteAtlasManager::add_atlasRequested(native);
    EXPECT_EQ(RaisedBy([] { SpriteAtlasManager::RequestAtlas(mr::Str("hero")); }).type, "System.NotSupportedException");
    SpriteAtlasManager::remove_atlasRequested(native);
    // Removing the last listener leaves the event itself null, so no handler remains for later
    // tests.
    EXPECT_FALSE(SpriteAtlasManager::atlasRequested);
}
} // namespace
