/*
 * Walks the managed object graph with an explicit work list and hands the objects that match a
 * filter class to a callback in batches. LivenessBegin makes the state that holds the marks, the
 * pending list and the current batch. A walk from a root or from the statics pushes its starting
 * references and then drains the list before it returns. The marks last until LivenessEnd, so
 * several walks on one state report an object at most once. LivenessEnd comes last, as it frees
 * the state.
 */
#include "Host/ManagedRuntime/Liveness.h"

#include <unordered_set>
#include <vector>

#include "Host/ManagedRuntime/Array.h"

namespace mr
{
struct LivenessState
{
    Class* filter;
    size_t batch;
    LivenessReportCallback report;
    void* userData;
    LivenessHook endHook;
    std::unordered_set<System::Object*> marked;
    std::vector<System::Object*> pending;
    std::vector<System::Object*> found;
};

namespace
{
void Flush(LivenessState* s)
{
    if (!s->found.empty())
        s->report(s->found.data(), static_cast<int32_t>(s->found.size()), s->userData);
    s->found.clear();
}

// An object is marked when pushed, not when popped, so cycles end and an object reached by two
// paths is queued once. Null is dropped here, which lets callers pass field values unchecked.
void Push(LivenessState* s, Class* declared, void* reference)
{
    System::Object* o = ToObject(declared, reference);
    if (o == nullptr || !s->marked.insert(o).second)
        return;
    s->pending.push_back(o);
}

// The shift corrects offsets that count from the start of a boxed object: 0 when base is an
// object, -kBoxedPayloadOffset when base is a bare value with no header before it.
void ScanReferences(LivenessState* s, const char* base, const Class* layout, int32_t shift)
{
    for (size_t i = 0; i < layout->referenceOffsets.size(); ++i)
        Push(s, layout->referenceTypes[i], *reinterpret_cast<void* const*>(base + layout->referenceOffsets[i] + shift));
}

void Drain(LivenessState* s)
{
    while (!s->pending.empty())
    {
        System::Object* o = s->pending.back();
        s->pending.pop_back();
        Class* c = o->klass;
        if (s->filter == nullptr || c->IsSubclassOf(s->filter))
        {
            s->found.push_back(o);
            if (s->found.size() >= s->batch)
                Flush(s);
        }
        if (c->IsArray())
        {
            auto* array = static_cast<System::Array<void>*>(o);
            // Elements that are value types without references are not visited at all.
            Class* element = c->elementClass;
            const char* data = static_cast<const char*>(array->GetElementsAddress());
            int32_t n = array->GetLength();
            if (!element->IsValueType())
                for (int32_t i = 0; i < n; ++i)
                    Push(s, element, reinterpret_cast<void* const*>(data)[i]);
            else if (!element->referenceOffsets.empty())
                for (int32_t i = 0; i < n; ++i)
                    ScanReferences(s, data + static_cast<size_t>(i) * static_cast<size_t>(element->valueSize), element, -kBoxedPayloadOffset);
        }
        else
            ScanReferences(s, reinterpret_cast<const char*>(o), c, 0);
    }
    // Hands over the last, partly filled batch, so nothing found is still held back when the walk
    // returns.
    Flush(s);
}
} // namespace

LivenessState* LivenessBegin(Class* filter, int32_t capacityHint, LivenessReportCallback report, void* userData,
    LivenessHook beginHook, LivenessHook endHook)
{
    LivenessState* s = new LivenessState;
    s->filter = filter;
    // A hint of 50 gives batches of 1000, a hint of 4000 gives 4000.
    s->batch = static_cast<size_t>(capacityHint < 1000 ? 1000 : capacityHint);
    s->report = report;
    s->userData = userData;
    s->endHook = endHook;
    s->found.reserve(s->batch);
    if (beginHook)
        beginHook(userData);
    return s;
}

void LivenessFromRoot(System::Object* root, LivenessState* state)
{
    Push(state, nullptr, root);
    Drain(state);
}

void LivenessFromStatics(LivenessState* state)
{
    std::vector<Class*> classes;
    GetAllClasses(classes);
    for (Class* c : classes)
        for (const Field& f : c->fields)
        {
            if (!f.IsStatic() || f.staticAddress == nullptr)
                continue;
            if (!f.typeClass->IsValueType())
                Push(state, f.typeClass, *static_cast<void* const*>(f.staticAddress));
            else
                ScanReferences(state, static_cast<const char*>(f.staticAddress), f.typeClass, -kBoxedPayloadOffset);
        }
    Drain(state);
}

void LivenessEnd(LivenessState* state)
{
    if (state == nullptr)
        return;
    state->marked.clear();
    if (state->endHook)
        state->endHook(state->userData);
    delete state;
}
} // namespace mr
