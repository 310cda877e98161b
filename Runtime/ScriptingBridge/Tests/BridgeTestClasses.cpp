#include "Runtime/ScriptingBridge/Tests/BridgeTestClasses.h"

namespace OrvixEngine
{
MR_DESCRIBE(Object, "OrvixEngine.CoreModule.dll", "OrvixEngine")
{
    MR_FIELD(m_CachedPtr, mr::kFieldPrivate);
    MR_CTOR();
}
MR_DESCRIBE(Component, "OrvixEngine.CoreModule.dll", "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(GameObject, "OrvixEngine.CoreModule.dll", "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(ScriptableObject, "OrvixEngine.CoreModule.dll", "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(OrvixException, "OrvixEngine.CoreModule.dll", "OrvixEngine")
{
    MR_CTOR();
}

MR_DESCRIBE(StackTraceUtility, "OrvixEngine.CoreModule.dll", "OrvixEngine")
{
    MR_METHOD(ExtractStringFromExceptionInternal);
    MR_METHOD(PostprocessStacktrace);
    MR_METHOD(SetProjectFolder);
    MR_METHOD(ExtractStackTrace);
}

void StackTraceUtility::ExtractStringFromExceptionInternal(Ref<System::Object> exception, Ref<String>& message, Ref<String>& stackTrace)
{
    ++s_Calls;
    if (s_Mode != kWorking)
        mr::Throw<System::ArgumentException>("extract failed");
    Ref<System::Exception> e = mr::Cast<System::Exception>(exception);
    message = String::Concat(mr::Str((e->klass->name + ": ").c_str()), e->get_Message());
    stackTrace = e->get_StackTrace();
}

Ref<String> StackTraceUtility::PostprocessStacktrace(Ref<String> trace, bool)
{
    ++s_Calls;
    if (s_Mode == kAllThrow)
        mr::Throw<System::NotSupportedException>("postprocess failed");
    return String::Concat(mr::Str("stripped:"), trace);
}

void StackTraceUtility::SetProjectFolder(Ref<String>) { ++s_ProjectFolderCalls; }

Ref<String> StackTraceUtility::ExtractStackTrace() { return mr::Str("OrvixEngine.Debug:Log (System.Object)"); }
} // namespace OrvixEngine

namespace TestScripts
{
MR_DESCRIBE(Player, "TestScripts.dll", "TestScripts")
{
    MR_FIELD(hits);
    MR_CTOR();
    MR_METHOD(Hit);
    MR_METHOD(Fail);
    MR_METHOD(IsAlive);
    MR_METHOD(GetHits);
    MR_METHOD(Describe2);
    MR_METHOD(Sum);
}
MR_DESCRIBE(AssetHolder, "TestScripts.dll", "TestScripts")
{
    MR_FIELD(asset);
    MR_STATIC_FIELD(s_Direct);
    MR_STATIC_FIELD(s_Holder);
    MR_CTOR();
}
MR_DESCRIBE(Boot, "TestScripts.dll", "TestScripts")
{
    MR_METHOD(Run);
    MR_METHOD(Throws);
    MR_METHOD(TakesArgument);
    MR_METHOD(Instance);
    MR_CTOR();
}
MR_DESCRIBE(Receiver, "TestScripts.dll", "TestScripts")
{
    MR_METHOD(OnText);
    MR_METHOD(OnInt);
    MR_METHOD(OnFloat);
    MR_METHOD(OnDouble);
    MR_METHOD(OnBool);
    MR_METHOD(OnObject);
    MR_METHOD(OnNothing);
    MR_METHOD(TwoArguments);
    MR_METHOD(Throws);
    MR_CTOR();
}
MR_DESCRIBE_NESTED(Player::Inner, Player) {}
MR_DESCRIBE_NESTED(Player::Inner::Deepest, Player::Inner) {}
MR_DESCRIBE(FakeList, "TestScripts.dll", "System.Collections.Generic")
{
    b.GetClass()->name = "List`1";
}
} // namespace TestScripts
