/*
 * Logs each stage of the probe's life, so the order of the engine's calls can be read from the
 * log. Awake prints the stored field values, Start launches the Steps coroutine, and Update counts
 * frames in m_Updates, which Steps prints beside each of its own steps. The describe blocks at the
 * end register both types' fields and methods with the runtime.
 */
#include "Game/Diagnostics/LoadProbe.h"

namespace Diagnostics
{
using OrvixEngine::Debug;

namespace
{
const int32_t kLoggedUpdates = 3;
const int32_t kSteps = 4;

// A null or empty list skips the loop, so Awake needs no check of its own. A comma goes before
// each entry but the first: 1, 2, 3 reads "1,2,3".
Ref<String> JoinGaps(const Ref<System::Collections::Generic::List<int32_t>>& gaps)
{
    Ref<String> text = mr::Lit<"">();
    for (int32_t i = 0; gaps && i < gaps->get_Count(); ++i)
        text = String::Concat(text, i ? mr::Lit<",">() : mr::Lit<"">(), String::Format(mr::Lit<"{0}">(), gaps->get_Item(i)));
    return text;
}
} // namespace

void LoadProbe::Awake()
{
    MR_FRAME();
    // Ring and target may be unset, so each is tested before a member is read and logs as "none".
    Ref<String> ring = m_Ring ? String::Format(mr::Lit<"{0}/{1}">(), m_Ring->index, m_Ring->gap) : mr::Lit<"none">();
    Ref<String> target = OrvixEngine::Object::op_Implicit(m_Target) ? m_Target->get_gameObject()->get_name() : mr::Lit<"none">();
    Debug::Log(String::Format(mr::Lit<"LoadProbe Awake rings={0} label={1} speed={2} gaps={3} ring={4} offset=({5}, {6}, {7}) target={8}">(),
        m_Rings, m_Label, m_Speed, JoinGaps(m_Gaps), ring, m_Offset.x, m_Offset.y, m_Offset.z, target));
}

void LoadProbe::OnEnable() { Debug::Log(mr::Lit<"LoadProbe OnEnable">()); }

void LoadProbe::Start()
{
    MR_FRAME();
    Debug::Log(mr::Lit<"LoadProbe Start">());
    StartCoroutine(Steps());
}

void LoadProbe::Update()
{
    // The count stops at 3, so no step reports more than updates=3 however long its wait was.
    if (m_Updates >= kLoggedUpdates)
        return;
    ++m_Updates;
    Debug::Log(String::Format(mr::Lit<"LoadProbe Update {0}">(), m_Updates));
}

// One step per kind of wait: the next frame, a zero-second wait, the end of the frame.
MR_ITERATOR Ref<System::Collections::IEnumerator> LoadProbe::Steps()
{
    // Step 4 logs and leaves the loop without a yield, which ends the coroutine: three waits
    // separate four log lines.
    for (int32_t k = 1; k <= kSteps; ++k)
    {
        Debug::Log(String::Format(mr::Lit<"LoadProbe step {0} updates={1}">(), k, m_Updates));
        if (k == 1)
            co_yield nullptr;
        else if (k == 2)
            co_yield OrvixEngine::WaitForSeconds::New(0);
        else if (k == 3)
            co_yield OrvixEngine::WaitForEndOfFrame::New();
    }
}

void LoadProbe::OnProbeMessage(Ref<String> text) { Debug::Log(String::Concat(mr::Lit<"LoadProbe message ">(), text)); }

void LoadProbe::OnApplicationPause(bool paused) { Debug::Log(paused ? mr::Lit<"LoadProbe pause true">() : mr::Lit<"LoadProbe pause false">()); }

MR_DESCRIBE(RingSpec, "Game.dll", "Diagnostics")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(index);
    MR_FIELD(gap);
    MR_CTOR();
}

MR_DESCRIBE(LoadProbe, "Game.dll", "Diagnostics")
{
    MR_FIELD(m_Rings);
    MR_FIELD(m_Label, mr::kFieldPrivate).Attr<OrvixEngine::SerializeField>();
    MR_FIELD(m_Speed, mr::kFieldPrivate).Attr<OrvixEngine::SerializeField>();
    MR_FIELD(m_Gaps, mr::kFieldPrivate).Attr<OrvixEngine::SerializeField>();
    MR_FIELD(m_Offset, mr::kFieldPrivate).Attr<OrvixEngine::SerializeField>();
    MR_FIELD(m_Ring, mr::kFieldPrivate).Attr<OrvixEngine::SerializeField>();
    MR_FIELD(m_Target, mr::kFieldPrivate).Attr<OrvixEngine::SerializeField>();
    // Carries no SerializeField attribute, unlike the private fields above, as it is only a
    // run-time count.
    MR_FIELD(m_Updates, mr::kFieldPrivate);
    MR_CTOR();
    MR_METHOD(Awake, mr::kMethodPrivate);
    MR_METHOD(OnEnable, mr::kMethodPrivate);
    MR_METHOD(Start, mr::kMethodPrivate);
    MR_METHOD(Update, mr::kMethodPrivate);
    MR_METHOD(Steps, mr::kMethodPrivate);
    MR_METHOD(OnProbeMessage);
    MR_METHOD(OnApplicationPause, mr::kMethodPrivate);
}
} // namespace Diagnostics
