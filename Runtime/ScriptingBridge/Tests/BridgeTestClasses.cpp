/*
 * Registers the test scripts with the managed runtime: each block lists the fields, constructors
 * and methods that the runtime can find by name on a class declared in the header. The C++ bodies
 * stay in the header, so a member added there also needs its entry here before a lookup by name
 * can reach it.
 */
#include "Runtime/ScriptingBridge/Tests/BridgeTestClasses.h"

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
MR_DESCRIBE(UnprintableException, "TestScripts.dll", "TestScripts")
{
    MR_CTOR();
    MR_CTOR_OVERLOAD(Ref<String>);
    MR_VIRTUAL(get_Message);
}
MR_DESCRIBE(EndlesslyUnprintableException, "TestScripts.dll", "TestScripts")
{
    MR_CTOR();
    MR_CTOR_OVERLOAD(Ref<String>);
    MR_VIRTUAL(get_Message);
}
MR_DESCRIBE(Tracer, "TestScripts.dll", "TestScripts") { MR_METHOD(Run); }
MR_DESCRIBE_NESTED(Player::Inner, Player) {}
MR_DESCRIBE_NESTED(Player::Inner::Deepest, Player::Inner) {}
MR_DESCRIBE(FakeList, "TestScripts.dll", "System.Collections.Generic")
{
    // The C++ class is not generic, so its described name is overwritten here. Name and namespace
    // then equal those of the corlib list, and only the image, TestScripts.dll, tells the two
    // apart.
    b.GetClass()->name = "List`1";
}
} // namespace TestScripts
