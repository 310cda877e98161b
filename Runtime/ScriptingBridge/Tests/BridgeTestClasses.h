#pragma once
// Scripts for the bridge to call, over the engine's own managed classes.
#include <functional>
#include <string>
#include <vector>

#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Managed/Engine/Core/EngineObjects.h"
#include "Managed/Engine/Core/StackTraces.h"
#include "Runtime/ScriptingBridge/ScriptingTypes.h"

namespace TestScripts
{
using mr::Ref;
using System::String;

class Player : public OrvixEngine::Object
{
    MR_CLASS(Player, OrvixEngine::Object)
    int32_t hits;
    void ctor()
    {
        Super::ctor();
        hits = 1;
    }
    void Hit(int32_t amount) { hits += amount; }
    void Fail() { mr::Throw<System::InvalidOperationException>("the player failed"); }
    bool IsAlive() { return hits > 0; }
    int32_t GetHits() { return hits; }
    Ref<String> Describe2(Ref<String> prefix, float scale, double twice, bool flag, int64_t big)
    {
        return String::Format(mr::Str("{0}{1}:{2}:{3}:{4}:{5}"), prefix, hits, scale, twice, flag, big);
    }
    static int32_t Sum(int32_t a, int32_t b) { return a + b; }
    class Inner : public System::Object
    {
        MR_CLASS(Inner, System::Object)
        class Deepest : public System::Object
        {
            MR_CLASS(Deepest, System::Object)
        };
    };
};

// Managed code that keeps engine objects: from a static field, directly or through another object.
class AssetHolder : public System::Object
{
    MR_CLASS(AssetHolder, System::Object)
    Ref<OrvixEngine::Object> asset;
    static inline Ref<OrvixEngine::Object> s_Direct;
    static inline Ref<AssetHolder> s_Holder;
};

// Run-on-load methods.
class Boot : public System::Object
{
    MR_CLASS(Boot, System::Object)
    static inline int32_t s_Runs = 0;
    static void Run() { ++s_Runs; }
    static void Throws() { mr::Throw<System::InvalidOperationException>("boot failed"); }
    static void TakesArgument(int32_t amount) { s_Runs += amount; }
    void Instance() { ++s_Runs; }
};

// A script that records the messages it gets.
class Receiver : public OrvixEngine::Object
{
    MR_CLASS(Receiver, OrvixEngine::Object)
    static inline std::vector<std::string> s_Calls;
    void OnText(Ref<String> text) { s_Calls.push_back("text " + text->ToUtf8()); }
    void OnInt(int32_t value) { s_Calls.push_back("int " + std::to_string(value)); }
    void OnFloat(float value) { s_Calls.push_back("float " + std::to_string(value)); }
    void OnDouble(double value) { s_Calls.push_back("double " + std::to_string(value)); }
    void OnBool(bool value) { s_Calls.push_back(value ? "bool true" : "bool false"); }
    void OnObject(Ref<System::Object> value) { s_Calls.push_back(value ? "object " + value->klass->name : "object null"); }
    void OnNothing() { s_Calls.push_back("nothing"); }
    void TwoArguments(int32_t, int32_t) { s_Calls.push_back("two"); }
    void Throws(Ref<String>) { mr::Throw<System::InvalidOperationException>("receiver failed"); }
};

// Exceptions whose message getter raises, so that the engine's own text helpers fail over them: the
// first raises an ordinary ArgumentException, the second one more of its own kind every time.
class UnprintableException : public System::Exception
{
    MR_CLASS(UnprintableException, System::Exception)
    void ctor() { Super::ctor(); }
    void ctor(Ref<String> message) { Super::ctor(message); }
    Ref<String> get_Message() override { mr::Throw<System::ArgumentException>("no message to give"); }
};

class EndlesslyUnprintableException : public System::Exception
{
    MR_CLASS(EndlesslyUnprintableException, System::Exception)
    static inline int32_t s_MessageReads = 0;
    void ctor() { Super::ctor(); }
    void ctor(Ref<String> message) { Super::ctor(message); }
    Ref<String> get_Message() override
    {
        ++s_MessageReads;
        mr::Throw<EndlesslyUnprintableException>();
    }
};

// Runs native code inside a managed frame, as the engine's natives run under managed callers.
class Tracer : public System::Object
{
    MR_CLASS(Tracer, System::Object)
    static inline std::function<void()> s_Body;
    static void Run() { s_Body(); }
};

// Named like the corlib list, in another image.
class FakeList : public System::Object
{
    MR_CLASS(FakeList, System::Object)
};
} // namespace TestScripts

// The System.Type a managed caller passes for the class.
inline ScriptingSystemTypeObjectPtr TypeObject(ScriptingClassPtr klass) { return klass->GetTypeObject(); }
