/*
 * Puts one game object with a script component into the level, and the script asset it names into
 * the managers' assets. The objects are created together before any is filled in, then joined
 * script first. The managed instance is asked for last, as proof that the script's class resolves.
 */
#include "Tools/ContentBuilder/Build/ShellContent.h"

#include "Game/Diagnostics/ShellProbe.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoScript.h"

namespace
{
// Far from the identifiers of the rest of the content in both files.
const int64_t kScriptIdentifier = 80000;
// The same number as the script's does not clash, because the two go to different files; the scene
// takes 80000 to 80002.
const int64_t kFirstSceneIdentifier = 80000;
} // namespace

int32_t AddShellProbe(ObjectFileWriter& managerAssets, ObjectFileWriter& level)
{
    MonoScript* script = managerAssets.CreateObject<MonoScript>(kScriptIdentifier);
    GameObject* go = level.CreateObject<GameObject>(kFirstSceneIdentifier);
    Transform* transform = level.CreateObject<Transform>(kFirstSceneIdentifier + 1);
    MonoBehaviour* probe = level.CreateObject<MonoBehaviour>(kFirstSceneIdentifier + 2);
    if (!script || !go || !transform || !probe)
        return 0;
    script->SetName("ShellProbe");
    MonoScriptInit(*script, "", "ShellProbe", "Diagnostics", "Game.dll", false);
    script->AwakeFromLoad(kDefaultAwakeFromLoad);
    go->SetName("ShellProbe");
    go->AddComponentNoAwake(transform);
    go->Activate();
    transform->SetStagedValues(Vector3f(0, 0, 0), Quaternionf(0, 0, 0, 1), Vector3f(1, 1, 1));
    go->AddComponentNoAwake(probe);
    // The component reaches its class through the script, so this link comes before GetInstance.
    MonoBehaviourSetScript(*probe, script->GetInstanceID());
    System::Object* managed = probe->GetInstance();
    if (!managed || !managed->klass->HasParent(Diagnostics::ShellProbe::StaticClass()))
    {
        ErrorString("The shell probe's script class could not be instantiated.");
        return 0;
    }
    // The script, the game object, its transform and the probe component.
    return 4;
}
