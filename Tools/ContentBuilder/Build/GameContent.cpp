/*
 * Turns the game's parsed sources into stored objects in four files: script assets go beside the
 * managers, meshes, materials, clips and plain prefabs into the shared assets, scene objects into
 * the level, and prefabs that carry scripts into the resources. GameBuild holds one Writer per
 * file and the pointers that one step leaves for the next, so the order of calls in AddGameContent
 * matters. Each Writer remembers its failures, which lets a step carry on and be tested once at
 * its end. The result is the writers' combined count, or 0 when something failed.
 */
#include "Tools/ContentBuilder/Build/GameContent.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "Game/Core/AnimatorStates.h"
#include "Game/Core/CameraFollow.h"
#include "Game/Core/GameFlow.h"
#include "Game/Core/KitAdGlue.h"
#include "Game/Core/Localisation.h"
#include "Game/Core/Missions.h"
#include "Game/Core/ScreenHelpers.h"
#include "Game/Core/Screens.h"
#include "Game/Core/Themes.h"
#include "Game/Core/TowerBuilder.h"
#include "Game/MerrowKit/KitAppRater.h"
#include "Game/MerrowKit/KitBootstrap.h"
#include "Game/Packages/EventAnalytics/EventAnalyticsSdk.h"
#include "Managed/UI/Controls/Button.h"
#include "Managed/UI/Graphics/UIText.h"
#include "Modules/Text/Font.h"
#include "Modules/UI/CanvasRenderer.h"
#include "Modules/Physics/Collider.h"
#include "Modules/Physics/MeshCollider.h"
#include "Modules/Physics/PhysicMaterial.h"
#include "Modules/Physics/PhysicsManager.h"
#include "Modules/Physics/Rigidbody.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/ResourceManager.h"
#include "Runtime/Objects/Managers/TagManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Transform/RectTransform.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Sprites/Sprite.h"
#include "Runtime/Sprites/SpriteRenderer.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/MonoScript.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Tools/ContentBuilder/Build/AnimationContent.h"
#include "Tools/ContentBuilder/Build/GameSources.h"
#include "Tools/ContentBuilder/Build/SpriteContent.h"
#include "Tools/ContentBuilder/Build/TextureContent.h"
#include "Tools/ContentBuilder/Build/HUDContent.h"
#include "Tools/ContentBuilder/Build/KitContent.h"
#include "Tools/ContentBuilder/Build/MeshGenerators.h"
#include "Tools/ContentBuilder/Build/ShaderContent.h"

namespace
{
using mr::Ref;
typedef System::Collections::Generic::List<OrvixEngine::GameObject> ObjectList;
typedef System::Collections::Generic::List<int32_t> IntList;

// Radians in one degree.
const float kDegrees = 3.14159265358979f / 180.0f;
const char kDangerTag[] = "Danger";
const char kGameAssembly[] = "Game.dll";
// The HUD's scripts and scene objects, apart from the game's own.
const int64_t kHUDScriptIdentifier = 6000;
// The HUD writes into the same script file and level as the game's own writers, which count up
// from 100 and 3000. Those counters must stay below 6000 and 92000, or two objects would claim one
// identifier.
const int64_t kHUDIdentifier = 92000;
// The background quad stands far behind the tower and covers the whole view at that distance: just over the
// 60-degree view's height (462) so that its gradient runs from the bottom of the screen to the top, and wide
// enough for any aspect.
const float kBackgroundDistance = 400.0f;
// Against a view about 462 high at that distance, this width covers aspects up to about 4.3 to 1.
const float kBackgroundWidth = 2000.0f;
const float kBackgroundHeight = 480.0f;
// Continuous collision detection against static colliders.
const int32_t kContinuousDetection = 1;
// The score popups' labels, in the HUD's reference pixels.
const float kPopupLabelSize[2] = {400, 140};
const int32_t kPopupTextSize = 96;
const char kBonusPopupText[] = "Bonus!";

// A rotation about y from the half angle. Yaw(90) is (0, 0.707, 0, 0.707) and turns +z onto +x,
// the convention that Ring() counts its pieces in.
Quaternionf Yaw(float degrees) { return Quaternionf(0, std::sin(degrees * kDegrees * 0.5f), 0, std::cos(degrees * kDegrees * 0.5f)); }
// A rotation about x. A positive angle tips +z towards -y, so a camera that looks along +z looks
// down.
Quaternionf Pitch(float degrees) { return Quaternionf(std::sin(degrees * kDegrees * 0.5f), 0, 0, std::cos(degrees * kDegrees * 0.5f)); }

// The global manager in the given slot as a T, or null when there is no manager table or the
// object there is of another type. Callers must test the result.
template<class T>
T* Manager(const GameContentFiles& files, int32_t slot)
{
    return files.managers ? dynamic_object_cast<T>(files.managers[slot]) : nullptr;
}

// The managed object that stands for a native one, for storing in a script's field. A null native
// object, one without a managed counterpart and one of another class all give an empty reference
// without an error, so a step that depends on the field has to test it, as Camera() does.
template<class T>
Ref<T> Managed(Object* native)
{
    System::Object* object = native ? ScriptingObjectForNative(native) : nullptr;
    return object && object->klass->HasParent(T::StaticClass()) ? Ref<T>(static_cast<T*>(object)) : Ref<T>();
}

// Objects of one file from a running local identifier; every failure is remembered.
struct Writer
{
    ObjectFileWriter& file;
    // The next local identifier to hand out. It moves on even when creating an object fails, and
    // the steps that create objects without Make() advance it themselves.
    int64_t next;
    int32_t written = 0;
    // Stays set once it is set, so a step may ignore one result and test this at its end.
    bool failed = false;

    template<class T>
    T* Make()
    {
        T* object = file.CreateObject<T>(next++);
        if (object == nullptr)
            failed = true;
        else
            ++written;
        return object;
    }
    // Makes a game object and its transform, so it takes two identifiers, the game object's first.
    // A null parent makes a root: a scene root in the level, a prefab in the shared assets or
    // resources. Returns null when either object could not be created.
    GameObject* Node(const char* name, Transform* parent, const Vector3f& position, const Quaternionf& rotation = Quaternionf(0, 0, 0, 1),
        const Vector3f& scale = Vector3f(1, 1, 1))
    {
        GameObject* go = Make<GameObject>();
        Transform* transform = Make<Transform>();
        if (!go || !transform)
            return nullptr;
        go->SetName(name);
        go->AddComponentNoAwake(transform);
        go->Activate();
        transform->SetStagedValues(position, rotation, scale);
        if (parent)
        {
            // The link is stored on both sides, as the child's parent and in the parent's child
            // list. The list's order is the order of the siblings, which Popups() rearranges.
            transform->SetParentInternal(parent);
            parent->GetChildrenInternal().push_back(ImmediatePtr<Transform>(transform));
        }
        return go;
    }
    // A rectangle stretched over its parent's, its pivot at the given point of it.
    GameObject* RectNode(const char* name, RectTransform* parent, const Vector2f& pivot)
    {
        GameObject* go = Make<GameObject>();
        RectTransform* rect = Make<RectTransform>();
        if (!go || !rect)
            return nullptr;
        go->SetName(name);
        rect->Reset();
        go->AddComponentNoAwake(rect);
        go->Activate();
        rect->SetStagedValues(Vector3f(0, 0, 0), Quaternionf(0, 0, 0, 1), Vector3f(1, 1, 1));
        // Anchors at opposite corners with no size delta make the rectangle exactly as large as
        // its parent. For a fixed size, move both anchors to one point and then set a size, as
        // Popup() does for its label.
        rect->SetAnchorMin(Vector2f(0, 0));
        rect->SetAnchorMax(Vector2f(1, 1));
        rect->SetSizeDelta(Vector2f(0, 0));
        rect->SetPivot(pivot);
        if (parent)
        {
            rect->SetParentInternal(parent);
            parent->GetChildrenInternal().push_back(ImmediatePtr<Transform>(rect));
        }
        return go;
    }
    // Makes a component with its default values and attaches it. Callers set their own values on
    // the returned component, after Reset has run, since Reset would overwrite earlier ones.
    template<class T>
    T* Add(GameObject& go)
    {
        T* component = Make<T>();
        if (component)
        {
            component->Reset();
            go.AddComponentNoAwake(component);
        }
        return component;
    }
    // Every slot draws with the named material of the build's material table (none while it has no such).
    void Draw(GameObject& go, Mesh& mesh, const char* materialName) { Draw(go, mesh, FindBuiltMaterial(materialName)); }
    // Gives the object a filter and a renderer with one material slot per submesh. The mesh is
    // referred to by identifier, so many objects can share one, as the pieces of all the rings do.
    // Nothing is returned: a failure shows only in the writer's failed flag.
    void Draw(GameObject& go, Mesh& mesh, Material* material)
    {
        MeshFilter* filter = Make<MeshFilter>();
        MeshRenderer* renderer = Make<MeshRenderer>();
        if (!filter || !renderer)
            return;
        filter->SetSharedMesh(mesh.GetInstanceID());
        renderer->Reset();
        renderer->SetMaterialCount(static_cast<int32_t>(mesh.GetSubMeshCount()));
        if (material)
            for (int32_t slot = 0; slot < renderer->GetMaterialCount(); ++slot)
                renderer->SetMaterial(slot, PPtr<Material>(material));
        go.AddComponentNoAwake(filter);
        go.AddComponentNoAwake(renderer);
    }
    // A material on the shader and textures of a built one, with its own colours.
    Material* MakeMaterial(const MaterialSource& source, Material* base)
    {
        // An unknown base is a mistake in the content, so it is logged with both names; a material
        // that could not be created is only recorded. Both end in null.
        Material* material = base ? Make<Material>() : nullptr;
        if (!material)
        {
            if (!base)
                ErrorStringFormat("The game content Themes.json cannot be used: material \"%s\" names the unknown base \"%s\".", source.name.c_str(),
                    source.base.c_str());
            failed = true;
            return nullptr;
        }
        material->SetName(source.name.c_str());
        material->m_Shader = base->m_Shader;
        // The base gives its shader and its textures but not its colours, so a colour that the
        // source leaves out is absent from the new material.
        material->m_SavedProperties.m_TexEnvs = base->m_SavedProperties.m_TexEnvs;
        for (const auto& colour : source.colours)
        {
            ShaderPropertyName id = kShaderPropertyNameUnset;
            ShaderPropertyNameInit(id, colour.first.c_str());
            material->m_SavedProperties.m_Colors.Insert(id, ColorRGBA(colour.second[0], colour.second[1], colour.second[2], colour.second[3]));
        }
        return material;
    }
    Mesh* MakeMesh(const char* name, const GeneratedMesh& geometry)
    {
        Mesh* mesh = Make<Mesh>();
        // A mesh whose geometry could not be written is still returned. The failed flag is the
        // real result, and Prefabs() tests it before the meshes are used.
        if (mesh && !WriteGeneratedMesh(geometry, *mesh))
            failed = true;
        if (mesh)
            mesh->SetName(name);
        return mesh;
    }
    AnimationClip* Clip(const AnimationClipDescription& description)
    {
        // The animation helpers create their objects under an identifier handed to them, not
        // through Make(), so this method and the next two record the failure themselves.
        AnimationClip* clip = AddAnimationClip(file, next++, description);
        if (clip == nullptr)
            failed = true;
        return clip;
    }
    AnimatorController* Controller(const char* name, const orvix::animation::ControllerDesc& description, const std::vector<AnimationClip*>& clips)
    {
        AnimatorController* controller = AddAnimatorController(file, next++, name, description, clips);
        if (controller == nullptr)
            failed = true;
        return controller;
    }
    Animator* Animate(GameObject& go, AnimatorController* controller)
    {
        // A null controller counts as a failure, so the result of Controller() can be passed on
        // without a test.
        Animator* animator = controller ? AddAnimator(file, next++, go, *controller) : nullptr;
        if (animator == nullptr)
            failed = true;
        return animator;
    }
    // A script component on the game object; its managed instance, to fill before the write.
    template<class T>
    T* Script(GameObject& go, MonoScript& script)
    {
        MonoBehaviour* behaviour = Make<MonoBehaviour>();
        if (!behaviour)
            return nullptr;
        go.AddComponentNoAwake(behaviour);
        MonoBehaviourSetScript(*behaviour, script.GetInstanceID());
        // The script is set first because it says which class the instance has. The class test
        // protects the cast below: a behaviour whose script names another class is reported as a
        // failure instead of being written through the wrong type.
        System::Object* instance = behaviour->GetInstance();
        if (instance && instance->klass->HasParent(T::StaticClass()))
            return static_cast<T*>(instance);
        ErrorStringFormat("The game's script %s could not be instantiated.", T::StaticClass()->name.c_str());
        failed = true;
        return nullptr;
    }
};

// The ring piece: a sector of the ring turned so that its middle lies along +x, centred on y = 0.
GeneratedMesh MakeRingPiece(const GameSources& sources)
{
    // With 12 pieces each sector spans 30 degrees.
    const float angle = 360.0f / static_cast<float>(sources.pieces);
    GeneratedMesh mesh = MakeAnnularSector(sources.innerRadius, sources.outerRadius, angle, sources.thickness, 4, true);
    // The generated sector starts at +x and turns towards -z: turning it back by half its angle puts its
    // middle on +x.
    const float c = std::cos(angle * 0.5f * kDegrees), s = std::sin(angle * 0.5f * kDegrees);
    // For that 30-degree sector the middle lies at (0.966, 0, -0.259), and c and s are 0.966 and
    // 0.259. The new x is 0.933 + 0.067 = 1 and the new z is 0.25 - 0.25 = 0, so the middle lands
    // on +x.
    auto rotate = [c, s](const Vector3f& v) { return Vector3f(v.x * c - v.z * s, v.y, v.x * s + v.z * c); };
    for (Vector3f& p : mesh.positions)
        p = rotate(p);
    for (Vector3f& n : mesh.normals)
        n = rotate(n);
    // Only the direction of a tangent turns; w holds the sign of the bitangent, which a rotation
    // does not change.
    for (Vector4f& t : mesh.tangents)
    {
        const Vector3f r = rotate(Vector3f(t.x, t.y, t.z));
        t = Vector4f(r.x, r.y, r.z, t.w);
    }
    return mesh;
}

// Describes a clip with a single track on the scale. All of the game's clips are made through
// this, so playing them leaves position and rotation to the scripts.
AnimationClipDescription ScaleClip(const char* name, bool loop, std::vector<AnimationTrackKey> keys)
{
    AnimationClipDescription clip;
    clip.name = name;
    clip.sampleRate = 30.0f;
    clip.loop = loop;
    clip.tracks.push_back({"", kBindTransformScale, std::move(keys)});
    return clip;
}

// The clip is an index into the list of clips handed to Writer::Controller with the description,
// so both must be changed together.
orvix::animation::ControllerStateDesc State(const char* name, int32_t clip, bool loop)
{
    orvix::animation::ControllerStateDesc state;
    state.name = name;
    state.clip = clip;
    state.loop = loop;
    return state;
}

// The ball's visual rests in idle; the bounce trigger or a played bounce squashes it once and the bounce's
// end returns it to idle. The game turns the visual, so the clips touch its scale only.
orvix::animation::ControllerDesc BallController()
{
    orvix::animation::ControllerDesc desc;
    orvix::animation::ControllerParameterDesc trigger;
    trigger.name = AnimatorStates::kBounceTrigger;
    trigger.type = kinetra::kTriggerType;
    desc.parameters.push_back(trigger);
    orvix::animation::ControllerLayerDesc layer;
    layer.name = "Base Layer";
    // Transitions name their destination by its index in this list: 0 is idle and 1 is the bounce.
    layer.states = {State(AnimatorStates::kIdle, 0, true), State(AnimatorStates::kBounce, 1, false)};
    orvix::animation::ControllerTransitionDesc squash;
    squash.destination = 1;
    squash.conditions.push_back({kinetra::kConditionModeIf, AnimatorStates::kBounceTrigger, 0.0f});
    layer.states[0].transitions.push_back(squash);
    orvix::animation::ControllerTransitionDesc back;
    back.destination = 0;
    // An exit time of 1 is the end of the clip, so the squash plays through once. The transition
    // has no condition, so the way back needs no trigger.
    back.hasExitTime = true;
    back.exitTime = 1.0f;
    layer.states[1].transitions.push_back(back);
    desc.layers.push_back(layer);
    return desc;
}

// A screen element rests; its one state swells it once and returns it to rest: the progress bar's (played at
// each ring passed, once the animator is enabled near the tower's foot) and the unlocks' (played at a tap on
// the unlock button with nothing left to buy).
orvix::animation::ControllerDesc SwellOnceController(const char* state)
{
    // There are no parameters, and no transition leads into the second state: it is entered only
    // when the game plays it by name. The name passed in must therefore be the constant that the
    // game plays, which is why both callers take it from UIManager.
    orvix::animation::ControllerDesc desc;
    orvix::animation::ControllerLayerDesc layer;
    layer.name = "Base Layer";
    layer.states = {State(AnimatorStates::kIdle, 0, true), State(state, 1, false)};
    orvix::animation::ControllerTransitionDesc back;
    back.destination = 0;
    back.hasExitTime = true;
    back.exitTime = 1.0f;
    layer.states[1].transitions.push_back(back);
    desc.layers.push_back(layer);
    return desc;
}

// A single state that does not loop and has no way out, so a popup runs through its clip once and
// rests at the last key, which is scale zero.
orvix::animation::ControllerDesc PopupController()
{
    orvix::animation::ControllerDesc desc;
    orvix::animation::ControllerLayerDesc layer;
    layer.name = "Base Layer";
    layer.states = {State(AnimatorStates::kPopup, 0, false)};
    desc.layers.push_back(layer);
    return desc;
}

// The state of one build. Each step reads what earlier ones left here: Managers() sets the tags,
// Prefabs() the meshes and ring prefabs, Ball() the flow and the popup controller, and Themes()
// the themes. A null pointer here means that its step has not run or has failed. The sources and
// files are held by reference, so both must outlive the build.
struct GameBuild
{
    const GameSources& sources;
    const GameContentFiles& files;
    Writer scripts, level, shared, resources;
    TagManager* tags = nullptr;
    Mesh* pieceMesh = nullptr;
    Mesh* columnMesh = nullptr;
    Mesh* ballMesh = nullptr;
    Mesh* ballHull = nullptr;
    Mesh* splatMesh = nullptr;
    dynamic_array<GameObject*> ringPrefabs{kMemTempAlloc};
    std::map<std::string, Material*> themeMaterials;
    int32_t hudObjects = 0;
    GameFlow* flow = nullptr; // the ball's
    ThemeManager* themes = nullptr; // the tower's
    AnimatorController* popupController = nullptr;

    // Sets where each file's identifiers start. They need to be unique within one file only, so
    // the level and the shared assets can both start at 3000.
    GameBuild(const GameSources& s, const GameContentFiles& f)
        : sources(s), files(f), scripts{f.managerAssets, 100}, level{f.level, 3000}, shared{f.shared, 3000}, resources{f.resources, 1}
    {
    }

    bool Failed() const { return scripts.failed || level.failed || shared.failed || resources.failed; }
    // The HUD is written by AddHUD under identifiers of its own, so its count is added separately.
    int32_t Written() const { return scripts.written + level.written + shared.written + resources.written + hudObjects; }

    // Makes the script asset for a class of the game's assembly. It must exist before a behaviour
    // can use the class, and it is also listed in the script manager when the build has one. The
    // game's own classes have no namespace; the kit's and the SDK packages' classes pass theirs.
    MonoScript* Script(const char* className, const char* nameSpace = "")
    {
        MonoScript* script = scripts.Make<MonoScript>();
        if (!script)
            return nullptr;
        script->SetName(className);
        MonoScriptInit(*script, "", className, nameSpace, kGameAssembly, false);
        script->AwakeFromLoad(kDefaultAwakeFromLoad);
        if (MonoManager* manager = Manager<MonoManager>(files, kMonoManagerSlot))
            manager->m_Scripts.push_back(script->GetInstanceID());
        return script;
    }

    // An empty tag leaves the object as it is. Managers() must have run before: it sets the tag
    // manager used here and registers the danger and bonus tags.
    void Tag(GameObject& go, const std::string& tag)
    {
        if (!tag.empty())
            go.SetTag(static_cast<uint16_t>(tags->StringToTag(CoreString(tag.c_str()))));
    }

    // A ring prefab: its pieces from the gap's far edge round, the danger ones opposite the gap.
    GameObject* Ring(const RingSource& ring)
    {
        GameObject* root = shared.Node(ring.name.c_str(), nullptr, Vector3f(0, 0, 0));
        if (!root)
            return nullptr;
        Transform* rootTransform = root->QueryComponent<Transform>();
        const float step = 360.0f / static_cast<float>(sources.pieces);
        // Slots are counted from the gap's near edge, and the gap takes the first ones. With 12
        // pieces, a gap of 3 and its centre at 0, the step is 30 and slot 0 lies at 0 - 15 * 2 =
        // -30. The gap covers -30, 0 and 30, and the loop places pieces from slot 3 at 60 to slot
        // 11 at 300.
        const float firstCentre = ring.gapCentre - step * 0.5f * static_cast<float>(ring.gap - 1);
        const int32_t present = sources.pieces - ring.gap;
        // Centres the danger pieces among those present. In the same example with 3 danger pieces,
        // 9 are present and the first is slot 3 + 6 / 2 = 6, so slots 6, 7 and 8 lie at 150, 180
        // and 210, facing the gap. An odd remainder rounds down, which moves the group half a
        // piece towards the lower slots.
        const int32_t firstDanger = ring.gap + (present - ring.danger) / 2;
        for (int32_t k = ring.gap; k < sources.pieces; ++k)
        {
            // A piece's middle lies at local yaw `centre`; the mesh's middle is at yaw 90 (+x).
            const float centre = firstCentre + step * static_cast<float>(k);
            // Names count from 0 at the first piece after the gap, not from the slot number.
            const std::string name = "Piece" + std::to_string(k - ring.gap);
            // The mesh is centred on its own height, so lowering it by half the thickness puts the
            // walking surface at the ring's own height.
            GameObject* piece = shared.Node(name.c_str(), rootTransform, Vector3f(0, -sources.thickness * 0.5f, 0), Yaw(centre - 90.0f));
            if (!piece)
                return nullptr;
            const bool danger = k >= firstDanger && k < firstDanger + ring.danger;
            // The danger tag replaces the ring's own tag on these pieces; they do not carry both.
            Tag(*piece, danger ? std::string(kDangerTag) : ring.tag);
            shared.Draw(*piece, *pieceMesh, danger ? "Danger" : "Ring");
            // A 30-degree sector is nearly convex: its hull only fills the inner arc's chord.
            if (MeshCollider* collider = shared.Add<MeshCollider>(*piece))
            {
                collider->SetConvex(true);
                collider->SetMesh(PPtr<Mesh>(pieceMesh));
            }
        }
        return root;
    }

    bool Prefabs()
    {
        pieceMesh = shared.MakeMesh("RingPiece", MakeRingPiece(sources));
        // The column's radius reaches the rings' inner edge once the tower scales it.
        columnMesh = shared.MakeMesh("TowerColumn", MakeCylinder(sources.innerRadius / 9.9f, 2.0f, 32));
        ballMesh = shared.MakeMesh("BallSphere", MakeUVSphere(sources.ball.radius, 24, 16));
        // The drawn sphere has more corners than a cooked hull may keep: the ball collides as an icosphere.
        ballHull = shared.MakeMesh("BallHull", MakeIcosphere(sources.ball.radius, 2));
        splatMesh = shared.MakeMesh("Splat", MakeQuad(1.0f));
        // Ring() uses the piece mesh without testing it, so a failed mesh must end the step here.
        if (shared.failed)
            return false;
        for (const RingSource& ring : sources.rings)
            ringPrefabs.push_back(Ring(ring));
        return !shared.failed;
    }

    // Finds a ring prefab by the name it was given in the sources; the first match wins. Null when
    // no ring has that name.
    GameObject* Prefab(const std::string& name)
    {
        for (GameObject* go : ringPrefabs)
            if (go && name == go->GetName())
                return go;
        return nullptr;
    }

    // The list keeps the order of the names and one entry for each, repeated names included. A
    // name without a prefab would add an empty entry.
    Ref<ObjectList> Objects(const std::vector<std::string>& names)
    {
        Ref<ObjectList> list = mr::New<ObjectList>();
        for (const std::string& name : names)
            list->Add(Managed<OrvixEngine::GameObject>(Prefab(name)));
        return list;
    }

    static Ref<IntList> Ints(const std::vector<int>& values)
    {
        Ref<IntList> list = mr::New<IntList>();
        for (int v : values)
            list->Add(v);
        return list;
    }

    // The bonus prefab has no mesh, only a box that acts as a trigger, so it detects the ball
    // without stopping it.
    GameObject* Bonus()
    {
        GameObject* bonus = shared.Node(sources.bonusName.c_str(), nullptr, Vector3f(0, 0, 0));
        if (!bonus)
            return nullptr;
        Tag(*bonus, sources.bonusTag);
        if (BoxCollider* zone = shared.Add<BoxCollider>(*bonus))
        {
            // The zone sits in the middle of the ring's width on the -z side, where the camera
            // stands. With radii 2 and 4 its centre is at z = -3.
            zone->SetCenter(Vector3f(0, 0, -(sources.innerRadius + sources.outerRadius) * 0.5f));
            zone->SetSize(Vector3f(sources.bonusSize, sources.bonusSize, sources.bonusSize));
            zone->SetTrigger(true);
        }
        return bonus;
    }

    // Puts the builder on the tower object that the scene already has and fills its fields from
    // the sources. Pool i and count list i come from the same index, so they belong together. The
    // pools, the finish and the rescue ring are looked up by name among the ring prefabs, so
    // Prefabs() must have run.
    bool Tower(MonoScript& script)
    {
        const TowerSource& t = sources.tower;
        Transform* towerTransform = files.tower.QueryComponent<Transform>();
        GameObject* column = level.Node("Column", towerTransform, Vector3f(0, t.startHeight, 0));
        TowerBuilder* builder = level.Script<TowerBuilder>(files.tower, script);
        GameObject* bonus = Bonus();
        if (!column || !builder || !bonus)
            return false;
        level.Draw(*column, *columnMesh, "Column");
        builder->RingPool0 = Objects(t.pools[0]);
        builder->RingPool1 = Objects(t.pools[1]);
        builder->RingPool2 = Objects(t.pools[2]);
        builder->RingPool3 = Objects(t.pools[3]);
        builder->Counts0 = Ints(t.counts[0]);
        builder->Counts1 = Ints(t.counts[1]);
        builder->Counts2 = Ints(t.counts[2]);
        builder->Counts3 = Ints(t.counts[3]);
        builder->FinishPrefab = Managed<OrvixEngine::GameObject>(Prefab(t.finish));
        builder->RescueRingPrefab = Managed<OrvixEngine::GameObject>(Prefab(t.rescue));
        builder->BonusPrefab = Managed<OrvixEngine::GameObject>(bonus);
        builder->Column = Managed<OrvixEngine::GameObject>(column);
        // The builder starts at the height where the column was placed above.
        builder->BuildHeight = t.startHeight;
        builder->DragThreshold = t.dragThreshold;
        builder->DragSensitivity = t.dragSensitivity;
        builder->MaxDragDelta = t.maxDragDelta;
        return true;
    }

    GameObject* Ball(MonoScript& script)
    {
        const BallSource& b = sources.ball;
        const Vector3f start = Vector3f(0, sources.tower.startHeight, 0) + b.offset;
        GameObject* ball = level.Node("Ball", nullptr, start);
        // The drawn mesh and the animator go on this child, while the collider and the body stay
        // on the ball. The bounce can then squash the look without changing the shape that
        // collides.
        GameObject* visual = ball ? level.Node("BallVisual", ball->QueryComponent<Transform>(), Vector3f(0, 0, 0)) : nullptr;
        GameObject* splat = shared.Node("Splat", nullptr, Vector3f(0, 0, 0));
        PhysicMaterial* material = level.Make<PhysicMaterial>();
        if (!visual || !splat || !material)
            return nullptr;
        level.Draw(*visual, *ballMesh, "Ball");
        shared.Draw(*splat, *splatMesh, "Splat");
        material->Reset();
        material->SetName("Ball");
        material->SetFriction(b.friction);
        material->SetBounciness(b.bounciness);
        MeshCollider* collider = level.Add<MeshCollider>(*ball);
        Rigidbody* body = level.Add<Rigidbody>(*ball);
        if (!collider || !body)
            return nullptr;
        // A mesh collider on a body that physics moves has to be convex.
        collider->SetConvex(true);
        collider->SetMesh(PPtr<Mesh>(ballHull));
        collider->ApplyMaterial(PPtr<PhysicMaterial>(material));
        // The body starts with the drag for the top of the tower; the flow receives the values for
        // both ends below.
        body->SetDrag(b.dragAtTop);
        body->SetCollisionDetection(kContinuousDetection);
        // Kept for the HUD step, which fills in the labels, popups and unlock markers through this
        // pointer.
        flow = level.Script<GameFlow>(*ball, script);
        if (!flow)
            return nullptr;
        flow->DragAtTop = b.dragAtTop;
        flow->DragAtBottom = b.dragAtBottom;
        flow->BallMaterial = Managed<OrvixEngine::PhysicMaterial>(material);
        flow->BallVisual = Managed<OrvixEngine::GameObject>(visual);
        flow->BrokenMaterial = Managed<OrvixEngine::Material>(FindBuiltMaterial("Broken"));
        flow->SplatPrefabs = mr::New<ObjectList>();
        flow->SplatPrefabs->Add(Managed<OrvixEngine::GameObject>(splat));
        // The unlock markers are the HUD's (HUD()), hidden until bought.
        flow->UnlockMarkers = mr::New<ObjectList>();
        flow->UnlockPrices = Ints(b.unlockPrices);
        // Animations() also makes the popup controller that the HUD step needs later. The ball
        // counts as built only when both calls succeed.
        return Animations(*visual) && Skins(*ball, *visual) ? ball : nullptr;
    }

    // The looks a player may choose, under the visual so that they bounce with it: skin 0 is the visual's
    // own look, every other a shell just over it in its colour, hidden until selected.
    bool Skins(GameObject& ball, GameObject& visual)
    {
        const std::vector<Vector3f>& colours = sources.ball.skins;
        // Without colours there is nothing to choose from, so the ball gets no selector and the
        // step succeeds.
        if (colours.empty())
            return true;
        MonoScript* script = Script("SkinSelector");
        SkinSelector* selector = script ? level.Script<SkinSelector>(ball, *script) : nullptr;
        Material* base = FindBuiltMaterial("Ball");
        if (!selector || !base)
            return false;
        selector->Skins = mr::New<ObjectList>();
        for (size_t k = 0; k < colours.size(); ++k)
        {
            const std::string name = "Skin" + std::to_string(k);
            // A shell is 4 percent larger than the ball, so it covers the ball's own surface
            // instead of coinciding with it.
            const float shell = k == 0 ? 1.0f : 1.04f;
            GameObject* skin = level.Node(name.c_str(), visual.QueryComponent<Transform>(), Vector3f(0, 0, 0), Quaternionf(0, 0, 0, 1), Vector3f(shell, shell, shell));
            if (!skin)
                return false;
            // Skin 0 stays an empty node, since the visual itself is its look, and colours[0] is
            // not read here. It is still added to the list, so a skin's index in the list equals
            // its number.
            if (k > 0)
            {
                const Vector3f& c = colours[k];
                // The second colour is the first at 80 percent: (1, 0.5, 0) gives (0.8, 0.4, 0).
                // Both are set here because the base's colours are not copied.
                MaterialSource look{"BallSkin" + std::to_string(k), "Ball", {{"_ColorA", {c.x, c.y, c.z, 1}}, {"_ColorB", {c.x * 0.8f, c.y * 0.8f, c.z * 0.8f, 1}}}};
                Material* material = shared.MakeMaterial(look, base);
                if (!material)
                    return false;
                level.Draw(*skin, *ballMesh, material);
                skin->Deactivate();
            }
            selector->Skins->Add(Managed<OrvixEngine::GameObject>(skin));
        }
        return !Failed();
    }

    // A score popup prefab: its animator grows it in, and its first child carries the label. The game spawns
    // it at the world's origin, the overlay canvas's lower-left corner: the popup covers its parent from
    // there, so its label stands at the given point of the screen. Beside the other script prefabs, which
    // load after their scripts.
    GameObject* Popup(const char* name, AnimatorController& controller, MonoScript& textScript, const Vector2f& at, const char* shown)
    {
        GameObject* popup = resources.RectNode(name, nullptr, Vector2f(0, 0));
        GameObject* label = popup ? resources.RectNode("Label", popup->QueryComponent<RectTransform>(), Vector2f(0.5f, 0.5f)) : nullptr;
        if (!label || !resources.Add<CanvasRenderer>(*label))
            return nullptr;
        RectTransform* rect = label->QueryComponent<RectTransform>();
        // With both anchors at one point the size delta is the label's real size, 400 by 140. The
        // point is a fraction of the parent: (0.5, 0.62) lies halfway across and 62 percent of the
        // way up.
        rect->SetAnchorMin(at);
        rect->SetAnchorMax(at);
        rect->SetSizeDelta(Vector2f(kPopupLabelSize[0], kPopupLabelSize[1]));
        OrvixEngine::UI::Text* text = resources.Script<OrvixEngine::UI::Text>(*label, textScript);
        // The class is tested before the cast that stores the font below. A missing font fails the
        // popup, and with it the whole HUD step.
        System::Object* font = ScriptingObjectForNative(files.font);
        if (!text || !font || !font->klass->HasParent(OrvixEngine::Font::StaticClass()))
            return nullptr;
        text->m_TintColor = OrvixEngine::Color{1, 0.9f, 0.3f, 1};
        text->m_Text = mr::Str(shown);
        text->m_FontSettings->m_FontAsset = Ref<OrvixEngine::Font>(static_cast<OrvixEngine::Font*>(font));
        text->m_FontSettings->m_PixelSize = kPopupTextSize;
        text->m_FontSettings->m_Anchor = OrvixEngine::TextAnchor::MiddleCenter;
        return resources.Animate(*popup, &controller) ? popup : nullptr;
    }

    // The popups' parent covers the HUD's canvas.
    bool Popups(const HUDObjects& hud)
    {
        // Both popups and their parent depend on what AddHUD and Ball() left behind, so this runs
        // after the two.
        RectTransform* canvas = hud.canvas ? hud.canvas->QueryComponent<RectTransform>() : nullptr;
        if (!canvas || !hud.textScript || !popupController)
        {
            ErrorString("The game's score popups need the HUD's canvas and its label script.");
            return false;
        }
        // The bonus popup comes 300 pixels right of the score popup: its label stands further left, below it.
        GameObject* scorePopup = Popup("ScorePopup", *popupController, *hud.textScript, Vector2f(0.5f, 0.62f), "");
        GameObject* bonusPopup = Popup("BonusPopup", *popupController, *hud.textScript, Vector2f(0.3f, 0.55f), kBonusPopupText);
        GameObject* parent = level.RectNode("ScorePopups", canvas, Vector2f(0.5f, 0.5f));
        if (!scorePopup || !bonusPopup || !parent || Failed())
            return false;
        // Drawn first, under the screens' panels.
        auto& children = canvas->GetChildrenInternal();
        // RectNode has just appended the parent as the canvas's last child. The rotation moves it
        // to the front and keeps the order of the others: {A, B, P} becomes {P, A, B}.
        std::rotate(children.begin(), children.end() - 1, children.end());
        flow->PopupPrefab = Managed<OrvixEngine::GameObject>(scorePopup);
        flow->BonusPopupPrefab = Managed<OrvixEngine::GameObject>(bonusPopup);
        flow->PopupParent = Managed<OrvixEngine::Transform>(parent->QueryComponent<Transform>());
        return true;
    }

    bool Animations(GameObject& visual)
    {
        const Vector3f one(1, 1, 1);
        AnimationClip* idle = shared.Clip(ScaleClip("BallIdle", true, {{0.0f, one}, {1.0f, one}}));
        // The ball is flattest at 0.06, stretches a little too tall at 0.16 and is back at its own
        // scale at 0.25. It ends as the idle clip begins, so the return to idle shows no jump.
        AnimationClip* bounce = shared.Clip(ScaleClip("BallBounce", false,
            {{0.0f, one}, {0.06f, Vector3f(1.3f, 0.7f, 1.3f)}, {0.16f, Vector3f(0.9f, 1.1f, 0.9f)}, {0.25f, one}}));
        // The popup grows a little past its full size, holds it from 0.3 to 0.8 and shrinks to
        // nothing by 0.95.
        AnimationClip* grow = shared.Clip(ScaleClip("ScorePopup", false,
            {{0.0f, Vector3f(0.2f, 0.2f, 0.2f)}, {0.15f, Vector3f(1.2f, 1.2f, 1.2f)}, {0.3f, one}, {0.8f, one}, {0.95f, Vector3f(0, 0, 0)}}));
        if (shared.failed)
            return false;
        // The clips stand in the order that BallController() counts them: 0 idle, 1 bounce.
        AnimatorController* ball = shared.Controller("Ball", BallController(), {idle, bounce});
        popupController = shared.Controller("ScorePopup", PopupController(), {grow});
        level.Animate(visual, ball);
        return !Failed();
    }

    // Makes a material and records it by name, so a later one can use it as its base. A material
    // must therefore be made before the ones that build on it, and a repeated name replaces the
    // earlier entry.
    Material* ThemeMaterial(const MaterialSource& source)
    {
        Material* base = FindThemeTarget(source.base);
        Material* material = shared.MakeMaterial(source, base);
        if (material)
            themeMaterials[source.name] = material;
        return material;
    }
    // Materials made for the themes are searched first, so one of them hides a built material of
    // the same name.
    Material* FindThemeTarget(const std::string& name)
    {
        const auto it = themeMaterials.find(name);
        return it != themeMaterials.end() ? it->second : FindBuiltMaterial(name.c_str());
    }
    // Makes one material for each theme from the chosen member of its source. Each of these lists
    // follows the order of the themes, so index i means the same theme in all of them.
    Ref<ThemeManager::MaterialList> Palettes(MaterialSource ThemeSource::*which)
    {
        Ref<ThemeManager::MaterialList> list = mr::New<ThemeManager::MaterialList>();
        for (const ThemeSource& theme : sources.themes.themes)
            list->Add(Managed<OrvixEngine::Material>(ThemeMaterial(theme.*which)));
        return list;
    }
    // Finds an existing material and makes none. A missing one is logged and recorded, not
    // returned as an error, so Themes() can assign all its targets, report each missing name and
    // test the outcome once at its end.
    Ref<OrvixEngine::Material> Target(const std::string& name)
    {
        Material* material = FindThemeTarget(name);
        if (!material)
        {
            ErrorStringFormat("The game content Themes.json cannot be used: the target material \"%s\" does not exist.", name.c_str());
            shared.failed = true;
        }
        return Managed<OrvixEngine::Material>(material);
    }

    // The themes paint the shared materials; the camera's background sprite, the gradient stretched over the
    // view, shows the main colour C in its sprite colour.
    bool Themes(MonoScript& script)
    {
        const ThemesSource& t = sources.themes;
        // These come first because the background, the targets and the palettes may name them.
        for (const MaterialSource& extra : t.extra)
            ThemeMaterial(extra);
        // Kept because the HUD step hands it to AddHUD, so the themes must be built before the
        // HUD.
        themes = level.Script<ThemeManager>(files.tower, script);
        Material* background = ThemeMaterial(t.background);
        Texture2D* gradient = FindBuiltTexture("BackgroundGradient");
        if (!gradient)
        {
            ErrorString("The game content cannot be built: the background gradient texture was not built.");
            return false;
        }
        const Rectf rect(0, 0, static_cast<float>(gradient->GetDataWidth()), static_cast<float>(gradient->GetDataHeight()));
        // The sprite is not created through Make(), so the identifier is taken and the count
        // raised by hand; the comparison adds 1 on success and 0 on failure.
        Sprite* sky = MakeQuadSprite(shared.file, shared.next++, "BackgroundSky", *gradient, rect);
        shared.written += sky != nullptr;
        // The fallback only avoids reading a null sprite while the scale is worked out; the
        // failure itself is returned a few lines below.
        const Vector2f units = sky ? sky->GetSizeInUnits() : Vector2f(1, 1);
        // A child of the camera, so the background moves with the view. Dividing by the sprite's
        // own size gives it the wanted size whatever the texture measures: a sprite 2 units wide
        // is scaled by 2000 / 2 = 1000.
        GameObject* node = level.Node("Background", files.camera.QueryComponent<Transform>(), Vector3f(0, 0, kBackgroundDistance), Quaternionf(0, 0, 0, 1),
            Vector3f(kBackgroundWidth / units.x, kBackgroundHeight / units.y, 1));
        SpriteRenderer* renderer = node ? level.Add<SpriteRenderer>(*node) : nullptr;
        if (!themes || !background || !sky || !renderer)
            return false;
        renderer->SetMaterialCount(1);
        renderer->SetMaterial(0, PPtr<Material>(background));
        renderer->SetSprite(sky->GetInstanceID());
        themes->MainMaterial = Target(t.main);
        themes->Target2 = Target(t.target2);
        themes->Target3 = Target(t.target3);
        themes->Target4 = Target(t.target4);
        themes->BlendTarget = Target(t.blend);
        themes->MainPalettes = Palettes(&ThemeSource::main);
        themes->Palettes2 = Palettes(&ThemeSource::target2);
        themes->Palettes3 = Palettes(&ThemeSource::target3);
        themes->Palettes4 = Palettes(&ThemeSource::target4);
        themes->BlendStartPalettes = Palettes(&ThemeSource::blendStart);
        themes->BlendEndPalettes = Palettes(&ThemeSource::blendEnd);
        themes->FeverMaterial = Managed<OrvixEngine::Material>(ThemeMaterial(t.fever));
        themes->MirrorMaterial = Managed<OrvixEngine::Material>(ThemeMaterial(t.mirror));
        themes->Accent1 = Managed<OrvixEngine::Material>(ThemeMaterial(t.accent1));
        themes->Accent2 = Managed<OrvixEngine::Material>(ThemeMaterial(t.accent2));
        themes->RandomColourSource = Managed<OrvixEngine::Material>(ThemeMaterial(t.randomSource));
        themes->Background = Managed<OrvixEngine::SpriteRenderer>(renderer);
        return !Failed();
    }

    // The scene's camera takes its place above the ball and its pitch, and follows the ball; the developer's
    // screenshot tool renders it into a portrait target of the HUD's size and a taller one.
    bool Camera(MonoScript& script, MonoScript& screenshotScript, GameObject& ball)
    {
        const BallSource& b = sources.ball;
        // The ball's starting height plus the camera's offset. A tower start of 100, a ball offset
        // of 2 and a camera offset of 5 give 107. The follow script gets the same offset below, so
        // the stored position agrees with its setting.
        const float y = sources.tower.startHeight + b.offset.y + b.cameraOffset;
        GameObject& camera = files.camera;
        camera.QueryComponent<Transform>()->SetStagedValues(Vector3f(0, y, -50.0f), Pitch(b.cameraPitch), Vector3f(1, 1, 1));
        CameraFollow* follow = level.Script<CameraFollow>(camera, script);
        if (!follow)
            return false;
        follow->HeightOffset = b.cameraOffset;
        follow->Target = Managed<OrvixEngine::GameObject>(&ball);
        ScreenshotTool* screenshots = level.Script<ScreenshotTool>(camera, screenshotScript);
        RenderTexture* targets[2] = {level.Make<RenderTexture>(), level.Make<RenderTexture>()};
        if (!screenshots || !targets[0] || !targets[1])
            return false;
        const int32_t sizes[2][2] = {{750, 1334}, {1125, 2436}};
        for (int32_t i = 0; i < 2; ++i)
        {
            targets[i]->SetName(i == 0 ? "Screenshot Target" : "Screenshot Target Tall");
            targets[i]->SetWidth(sizes[i][0]);
            targets[i]->SetHeight(sizes[i][1]);
        }
        // The leading colons are needed: inside this struct the plain name Camera means this
        // method, not the component.
        screenshots->Camera = Managed<OrvixEngine::Camera>(camera.QueryComponent<::Camera>());
        screenshots->Target1 = Managed<OrvixEngine::RenderTexture>(targets[0]);
        screenshots->Target2 = Managed<OrvixEngine::RenderTexture>(targets[1]);
        // Managed() gives an empty reference without an error, so the three fields are tested
        // here.
        return screenshots->Camera && screenshots->Target1 && screenshots->Target2;
    }

    // The prefab singletons and the table, found by lower-case path.
    bool Singletons(MonoScript& localisation, MonoScript& missions)
    {
        ResourceManager* manager = Manager<ResourceManager>(files, kResourceManagerSlot);
        GameObject* localisationPrefab = resources.Node("Localisation", nullptr, Vector3f(0, 0, 0));
        GameObject* missionPrefab = resources.Node("MissionTracker", nullptr, Vector3f(0, 0, 0));
        TextAsset* table = resources.Make<TextAsset>();
        if (!manager || !localisationPrefab || !missionPrefab || !table)
            return false;
        table->SetName("Strings");
        // The text is passed with its length, so it does not depend on a terminating zero.
        table->SetText(CoreString(sources.strings.data(), sources.strings.size()));
        // The result is not tested here: a failure sets the writer's flag, which AddGameContent
        // reads at its end.
        resources.Script<Localisation>(*localisationPrefab, localisation);
        MissionTracker* tracker = resources.Script<MissionTracker>(*missionPrefab, missions);
        if (!tracker)
            return false;
        // The missions keep the order of the sources.
        tracker->Missions = mr::New<MissionTracker::MissionList>();
        for (const MissionSource& m : sources.missions)
        {
            Ref<MissionInfo> info = mr::New<MissionInfo>();
            info->Kind = static_cast<MissionKind>(m.kind);
            info->Target = m.target;
            info->TextKey = mr::Str(m.textKey.c_str());
            tracker->Missions->Add(info);
        }
        // These keys are the paths by which the game asks for the objects, so they must change
        // together with the code that loads them.
        manager->AddResource("localisation", localisationPrefab->GetInstanceID());
        manager->AddResource("missiontracker", missionPrefab->GetInstanceID());
        manager->AddResource("localisation/strings", table->GetInstanceID());
        return true;
    }

    // The kit: its settings asset and the ad glue's prefab in the resources, and its start-up on the scene's
    // first root object with the SDK prefabs, which stay inactive so that the start-up sets up a copy before
    // it wakes.
    bool Kit(const char* contentFolder)
    {
        MonoScript* bootstrapScript = Script("KitBootstrap", "MerrowKit");
        MonoScript* settingsScript = Script("KitSettings", "MerrowKit");
        MonoScript* raterScript = Script("KitAppRater", "MerrowKit");
        MonoScript* analyticsScript = Script("EventAnalyticsComponent", "SdkPackages");
        MonoScript* progressionScript = Script("ProgressionAnalyticsComponent", "SdkPackages");
        MonoScript* glueScript = Script("KitAdGlue");
        // The cross-promotion's runner is added at start-up, its players by the screens.
        if (!Script("CrossPromoRunner", "MerrowKit") || !Script("CrossPromoSinglePlayer", "MerrowKit") || !Script("CrossPromoCyclingPlayer", "MerrowKit"))
            return false;
        ResourceManager* manager = Manager<ResourceManager>(files, kResourceManagerSlot);
        MonoBehaviour* settings = resources.Make<MonoBehaviour>();
        // One test for everything requested above, before the first pointer is dereferenced.
        if (!bootstrapScript || !settingsScript || !raterScript || !analyticsScript || !progressionScript || !glueScript || !manager || !settings)
            return false;
        MonoBehaviourSetScript(*settings, settingsScript->GetInstanceID());
        settings->SetName("MerrowSettings");
        System::Object* instance = settings->GetInstance();
        // The kit's folder lies beside the content folder: for a folder "A/Game" the settings come
        // from "A/MerrowKit/Settings.json".
        const std::string source = std::string(contentFolder) + "/../MerrowKit/Settings.json";
        // The settings are read straight into the managed instance, so its class is tested before
        // the cast.
        if (!instance || !instance->klass->HasParent(MerrowKit::KitSettings::StaticClass()) ||
            !ReadKitSettings(source.c_str(), *static_cast<MerrowKit::KitSettings*>(instance)))
            return false;
        manager->AddResource("merrowsettings", settings->GetInstanceID());
        GameObject* gluePrefab = resources.Node("KitAdGlue", nullptr, Vector3f(0, 0, 0));
        if (!gluePrefab || !resources.Script<KitAdGlue>(*gluePrefab, *glueScript))
            return false;
        manager->AddResource("kitadglue", gluePrefab->GetInstanceID());

        // Made before the tower and the ball, which gives it lower identifiers in the level than
        // theirs.
        GameObject* root = level.Node("MerrowKit", nullptr, Vector3f(0, 0, 0));
        MerrowKit::KitBootstrap* kit = root ? level.Script<MerrowKit::KitBootstrap>(*root, *bootstrapScript) : nullptr;
        if (!kit)
            return false;
        // Beside the other script prefabs: a file read before its scripts would dereference them while loading.
        auto prefab = [this](const char* name) {
            GameObject* go = resources.Node(name, nullptr, Vector3f(0, 0, 0));
            if (go)
                go->Deactivate();
            return go;
        };
        GameObject* analytics = prefab("EventAnalytics");
        GameObject* progression = prefab("ProgressionAnalytics");
        GameObject* network = prefab("AdNetwork");
        GameObject* crash = prefab("CrashReporting");
        GameObject* attribution = prefab("Attribution");
        // The start-up only instantiates the rating prompt: its copy must be active to start and hear the
        // games finish.
        GameObject* rater = resources.Node("AppRater", nullptr, Vector3f(0, 0, 0));
        // The two analytics prefabs and the rating prompt get a script; the ad network, crash and
        // attribution prefabs are plain game objects.
        if (!analytics || !progression || !network || !crash || !attribution || !rater || !resources.Script<SdkPackages::EventAnalyticsComponent>(*analytics, *analyticsScript) ||
            !resources.Script<SdkPackages::ProgressionAnalyticsComponent>(*progression, *progressionScript) ||
            !resources.Script<MerrowKit::KitAppRater>(*rater, *raterScript))
            return false;
        kit->EventAnalyticsPrefab = Managed<OrvixEngine::GameObject>(analytics);
        kit->ProgressionPrefab = Managed<OrvixEngine::GameObject>(progression);
        kit->AdNetworkPrefab = Managed<OrvixEngine::GameObject>(network);
        kit->CrashPrefab = Managed<OrvixEngine::GameObject>(crash);
        kit->AttributionPrefab = Managed<OrvixEngine::GameObject>(attribution);
        kit->RaterPrefab = Managed<OrvixEngine::GameObject>(rater);
        return true;
    }

    // The HUD in the scene; the ball's game flow shows its numbers through the HUD's labels.
    bool HUD(const char* contentFolder)
    {
        HUDObjects objects;
        // A reference, not a copy, because the labels are filled in by the AddHUD call that
        // follows.
        const std::map<std::string, GameObject*>& labels = objects.labels;
        const int32_t written = AddHUD(contentFolder, {files.managerAssets, kHUDScriptIdentifier, files.level, kHUDIdentifier,
                                                          Manager<MonoManager>(files, kMonoManagerSlot), files.font, &sources.missions, &sources.ball.skins, flow, themes},
            objects);
        // A count of 0 means that the HUD failed. The flow is tested as well, since everything
        // below writes through it.
        if (!written || !flow)
            return false;
        hudObjects = written;
        if (!Popups(objects))
            return false;
        // Pairs the name of a HUD label with the flow's field that receives it. To show another
        // number, add the field to GameFlow and a row here.
        const std::pair<const char*, GameFlow::Target GameFlow::*> fields[] = {{"LivesLabel", &GameFlow::LivesLabel}, {"ScoreLabel", &GameFlow::ScoreLabel},
            {"CoinsLabel", &GameFlow::CoinsLabel}, {"PriceLabel", &GameFlow::PriceLabel}, {"LevelLabel", &GameFlow::LevelLabel},
            {"NextLevelLabel", &GameFlow::NextLevelLabel}, {"BestLabel", &GameFlow::BestLabel}, {"NewBestLabel", &GameFlow::NewBestLabel},
            {"PercentLabel", &GameFlow::PercentLabel}, {"WinLabel", &GameFlow::WinLabel}, {"CoinRewardLabel", &GameFlow::CoinRewardLabel},
            {"GameOverPanel", &GameFlow::GameOverPanel}, {"WinPanel", &GameFlow::WinPanel}, {"CoinReward", &GameFlow::CoinReward}};
        // A label that the HUD does not have leaves its field as it was and is no error.
        for (const auto& field : fields)
            if (const auto it = labels.find(field.first); it != labels.end())
                flow->*field.second = Managed<OrvixEngine::GameObject>(it->second);
        if (const auto it = objects.screenFields.find("ProgressImage"); it != objects.screenFields.end())
            flow->ProgressImage = Managed<OrvixEngine::GameObject>(it->second);
        // These come after AddHUD because they look up their objects in what it returned; the
        // first failure ends the step.
        return Unlocks(objects) && ProgressAnimator(objects) && UnlockAnimator(objects);
    }

    // The screens' progress animator on the progress bar, off until the ball is most of the way down.
    bool ProgressAnimator(const HUDObjects& objects)
    {
        const auto bar = objects.screenFields.find("ProgressAnimator");
        // A HUD without the bar is allowed, so this succeeds without making clips.
        if (bar == objects.screenFields.end())
            return true;
        const Vector3f one(1, 1, 1);
        AnimationClip* rest = shared.Clip(ScaleClip("ProgressRest", true, {{0.0f, one}, {1.0f, one}}));
        // The swell is 8 percent wider and 50 percent taller at its peak, and returns to the
        // resting scale where the rest clip takes over.
        AnimationClip* swell = shared.Clip(ScaleClip("ProgressSwell", false, {{0.0f, one}, {0.12f, Vector3f(1.08f, 1.5f, 1)}, {0.3f, one}}));
        AnimatorController* controller = shared.failed ? nullptr : shared.Controller("Progress", SwellOnceController(UIManager::kProgressState), {rest, swell});
        // The clips and the controller are shared assets, but the animator goes into the level,
        // because the bar is a scene object.
        Animator* animator = controller ? level.Animate(*bar->second, controller) : nullptr;
        if (!animator)
            return false;
        animator->SetEnabled(false);
        return true;
    }

    // The screens' unlock animator on the unlocks, which answers a tap with nothing left to buy.
    bool UnlockAnimator(const HUDObjects& objects)
    {
        const auto unlocks = objects.screenFields.find("UnlockAnimator");
        // The unlocks are optional in the same way as the progress bar.
        if (unlocks == objects.screenFields.end())
            return true;
        const Vector3f one(1, 1, 1);
        AnimationClip* rest = shared.Clip(ScaleClip("UnlocksRest", true, {{0.0f, one}, {1.0f, one}}));
        AnimationClip* swell = shared.Clip(ScaleClip("UnlocksSwell", false, {{0.0f, one}, {0.15f, Vector3f(1.1f, 1.1f, 1)}, {0.4f, one}}));
        AnimatorController* controller = shared.failed ? nullptr : shared.Controller("Unlocks", SwellOnceController(UIManager::kAllUnlockedState), {rest, swell});
        return controller && level.Animate(*unlocks->second, controller);
    }

    // The HUD's unlock markers (one per item the ball's description counts) and its unlock button.
    bool Unlocks(const HUDObjects& objects)
    {
        const auto markers = objects.flowObjects.find("UnlockMarker");
        // A missing entry counts as zero markers, which passes only when the ball's description
        // counts none.
        const size_t count = markers == objects.flowObjects.end() ? 0 : markers->second.size();
        if (count != static_cast<size_t>(sources.ball.unlockMarkers))
        {
            ErrorStringFormat("The game content shows %d unlock markers where the ball's description counts %d.", static_cast<int>(count), sources.ball.unlockMarkers);
            return false;
        }
        // The markers keep the HUD's order, so a marker's index in the flow is its index in the
        // HUD.
        for (size_t i = 0; i < count; ++i)
            flow->UnlockMarkers->Add(Managed<OrvixEngine::GameObject>(markers->second[i]));
        // The button is optional; when there are several, the first is used.
        if (const auto button = objects.flowObjects.find("UnlockButton"); button != objects.flowObjects.end() && !button->second.empty())
            flow->UnlockButton = Managed<OrvixEngine::GameObject>(button->second[0]);
        return true;
    }

    // Sets the project-wide values that the game depends on. It runs first because Tag() needs the
    // tag manager and the two tags registered here.
    bool Managers()
    {
        tags = Manager<TagManager>(files, kTagManagerSlot);
        PhysicsManager* physics = Manager<PhysicsManager>(files, kPhysicsManagerSlot);
        TimeManager* time = Manager<TimeManager>(files, kTimeManagerSlot);
        if (!tags || !physics || !time)
        {
            ErrorString("The game content needs the tag, physics and time managers in the global managers.");
            return false;
        }
        // The two tags take the first two user slots, so another user tag has to start at the
        // third.
        tags->RegisterDefaultTag(kFirstUserTag, CoreString(kDangerTag));
        tags->RegisterDefaultTag(kFirstUserTag + 1, CoreString(sources.bonusTag.c_str()));
        physics->SetGravity(sources.ball.gravity);
        time->SetFixedDeltaTime(sources.ball.fixedTimestep);
        return true;
    }
};
} // namespace

namespace
{
// Applies to each build that follows in this process until it is set again, so it has to be set
// before AddGameContent runs.
bool g_WithoutKit = false;
} // namespace

void SetBuildWithoutKit(bool without) { g_WithoutKit = without; }

int32_t AddGameContent(const char* contentFolder, const GameContentFiles& files)
{
    GameSources sources;
    // Nothing is written before the sources have been read, so unreadable content leaves the files
    // untouched.
    if (!ReadGameSources(contentFolder, sources))
        return 0;
    GameBuild build(sources, files);
    // The prefabs need the tags from Managers(), and the tower and the ball need the meshes and
    // rings from Prefabs().
    if (!build.Managers() || !build.Prefabs())
        return 0;
    // These pointers are not tested one by one. The Failed() test below covers them all and has to
    // stay ahead of the calls that dereference them.
    MonoScript* towerScript = build.Script("TowerBuilder");
    MonoScript* flowScript = build.Script("GameFlow");
    MonoScript* cameraScript = build.Script("CameraFollow");
    MonoScript* screenshotScript = build.Script("ScreenshotTool");
    MonoScript* localisationScript = build.Script("Localisation");
    MonoScript* missionScript = build.Script("MissionTracker");
    MonoScript* themeScript = build.Script("ThemeManager");
    // The kit's start-up comes first of all: the game flow reads the cohort it assigns.
    if (build.Failed() || (!g_WithoutKit && !build.Kit(contentFolder)))
        return 0;
    // The tower's builder comes first after it, so it loads the stored level before the game flow fills
    // the level labels from it.
    const bool towerBuilt = build.Tower(*towerScript);
    GameObject* ball = towerBuilt ? build.Ball(*flowScript) : nullptr;
    // Each step runs only if the one before it succeeded. The camera needs the ball to follow, and
    // the HUD comes last because it is given the ball's flow and the tower's themes.
    const bool ok = ball && build.Camera(*cameraScript, *screenshotScript, *ball) && build.Singletons(*localisationScript, *missionScript) && build.Themes(*themeScript) &&
        build.HUD(contentFolder);
    // Some steps record a failure without returning it, such as a Draw() that could not make its
    // renderer, so the flags are read once more before the count is returned.
    return ok && !build.Failed() ? build.Written() : 0;
}
