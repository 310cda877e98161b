/*
 * Builds animator records by hand, from the bottom up: leaves and blend nodes go into a tree,
 * conditions into transitions, and trees and transitions into states. The builders return raw
 * pointers to memory the Arena owns, so the arena must outlive all of them. Parameters, blend
 * nodes and conditions refer to each other only by the hash of a name, so a name has to be spelled
 * the same in each place. CountingAllocator stands apart and lets a test count open allocations or
 * make them fail.
 */
#pragma once
// Builders for the constant records the evaluation tests feed in: records live in an arena so that their
// offset pointers stay valid, and a recording fake of the animator's playables.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <initializer_list>
#include <vector>

#include <zlib.h>

#include "Modules/Animation/Kinetra/AnimatorServices.h"
#include "Modules/Animation/Kinetra/ConstantsClip.h"
#include "Modules/Animation/Kinetra/ConstantsController.h"
#include "Modules/Animation/Kinetra/MemoryAllocator.h"
#include "Modules/Animation/Kinetra/ValueArray.h"

namespace kinetra::test
{
// The CRC-32 of the characters without the terminating zero. Case matters.
inline uint32_t Key(const char* name) { return uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(name), uInt(strlen(name)))); }

// Records that never move, value-initialised.
class Arena
{
public:
    // Alignment is that of Block, 16 bytes. No destructor is run for the records, only their bytes
    // are freed, so T should not own memory of its own.
    template<class T>
    T* Make(size_t count = 1)
    {
        // Rounds the size up to whole blocks: 20 bytes need (20 + 15) / 16 = 2 blocks.
        m_Blocks.emplace_back(new Block[(sizeof(T) * count + sizeof(Block) - 1) / sizeof(Block)]);
        T* p = reinterpret_cast<T*>(m_Blocks.back().get());
        for (size_t i = 0; i < count; ++i)
            new (p + i) T();
        return p;
    }
    // T must be default-constructible and assignable, as the elements are made first and then
    // overwritten. An empty list still returns a non-null pointer, to no elements.
    template<class T>
    T* Copy(std::initializer_list<T> values)
    {
        T* p = Make<T>(values.size());
        size_t i = 0;
        for (const T& v : values)
            p[i++] = v;
        return p;
    }
    // A table of offset pointers to the given records.
    template<class T>
    OffsetPtr<T>* Table(std::initializer_list<T*> records)
    {
        // At least one entry, so an empty list also yields a readable table. Each entry is set in
        // its final place in the arena.
        OffsetPtr<T>* table = Make<OffsetPtr<T>>(records.size() ? records.size() : 1);
        size_t i = 0;
        for (T* r : records)
            table[i++].Set(r);
        return table;
    }
    // Writes count and pointer together so that they cannot disagree; an empty list gives zero and
    // null.
    template<class T>
    void SetTable(OffsetPtr<OffsetPtr<T>>& field, uint32_t& count, std::initializer_list<T*> records)
    {
        count = uint32_t(records.size());
        field.Set(records.size() ? Table(records) : nullptr);
    }

private:
    struct alignas(16) Block
    {
        unsigned char bytes[16];
    };
    // Growing this vector moves only the owning pointers, while the blocks stay where they are.
    std::vector<std::unique_ptr<Block[]>> m_Blocks;
};

// The value is a float for every type: Build cuts it to a whole number for an int (2.7 becomes 2)
// and takes anything but zero as true for a bool.
struct Parameter
{
    const char* name;
    uint32_t type;
    float value;
};

// A parameter layout and its values: one entry per parameter, each in the array of its type.
struct Parameters
{
    ValueArrayConstant* constant = nullptr;
    ValueArray* values = nullptr;

    // Each type has its own running index: a float, an int and another float get 0, 0 and 1. A
    // second call replaces both pointers, and the earlier records remain in the arena.
    void Build(Arena& arena, std::initializer_list<Parameter> list)
    {
        constant = arena.Make<ValueArrayConstant>();
        values = arena.Make<ValueArray>();
        ValueConstant* entries = arena.Make<ValueConstant>(list.size() ? list.size() : 1);
        constant->m_Count = uint32_t(list.size());
        constant->m_ValueArray.Set(entries);
        std::vector<float> floats;
        std::vector<int32_t> ints;
        std::vector<bool> bools;
        size_t i = 0;
        for (const Parameter& p : list)
        {
            entries[i].m_ID = Key(p.name);
            entries[i].m_Type = p.type;
            if (p.type == kFloatType)
            {
                entries[i].m_Index = uint32_t(floats.size());
                floats.push_back(p.value);
            }
            else if (p.type == kIntType)
            {
                entries[i].m_Index = uint32_t(ints.size());
                ints.push_back(int32_t(p.value));
            }
            else
            {
                // Every type other than float and int is stored as a bool.
                entries[i].m_Index = uint32_t(bools.size());
                bools.push_back(p.value != 0.0f);
            }
            ++i;
        }
        values->m_FloatCount = uint32_t(floats.size());
        // One element more than counted, so the array is never empty; m_FloatCount keeps the true
        // number.
        values->m_FloatValues.Set(arena.Make<float>(floats.size() + 1));
        for (size_t k = 0; k < floats.size(); ++k)
            values->m_FloatValues[k] = floats[k];
        values->m_IntCount = uint32_t(ints.size());
        values->m_IntValues.Set(arena.Make<int32_t>(ints.size() + 1));
        for (size_t k = 0; k < ints.size(); ++k)
            values->m_IntValues[k] = ints[k];
        values->m_BoolCount = uint32_t(bools.size());
        // std::vector<bool> packs its bits and has no array of bool to copy from, so the values go
        // over one at a time.
        values->m_BoolValues.Set(arena.Make<bool>(bools.size() + 1));
        for (size_t k = 0; k < bools.size(); ++k)
            values->m_BoolValues[k] = bools[k];
    }
    // Returns null for a name that was not given to Build. The accessors below use the result
    // directly, so they need a known name.
    const ValueConstant* Entry(const char* name) const
    {
        for (uint32_t i = 0; i < constant->m_Count; ++i)
            if (constant->m_ValueArray[i].m_ID == Key(name))
                return &constant->m_ValueArray[i];
        return nullptr;
    }
    // The index counts within one type's array, so the setter has to match the parameter's type.
    void SetFloat(const char* name, float v) { values->m_FloatValues[Entry(name)->m_Index] = v; }
    void SetInt(const char* name, int32_t v) { values->m_IntValues[Entry(name)->m_Index] = v; }
    void SetBool(const char* name, bool v) { values->m_BoolValues[Entry(name)->m_Index] = v; }
    bool Bool(const char* name) const { return values->m_BoolValues[Entry(name)->m_Index]; }
};

// Blend tree nodes.
inline BlendTreeNodeConstant* Leaf(Arena& arena, uint32_t clipID, float duration = 1.0f)
{
    BlendTreeNodeConstant* n = arena.Make<BlendTreeNodeConstant>();
    n->m_ClipID = clipID;
    n->m_Duration = duration;
    return n;
}

// The children are positions in the list later passed to Tree. In {Node1d(arena, "Speed", {0, 1},
// {1, 2}), Leaf(...), Leaf(...)} they name the two leaves. Give one threshold per child, since the
// two counts are stored without being compared.
inline BlendTreeNodeConstant* Node1d(Arena& arena, const char* parameter, std::initializer_list<float> thresholds,
                                     std::initializer_list<uint32_t> children)
{
    BlendTreeNodeConstant* n = arena.Make<BlendTreeNodeConstant>();
    n->m_BlendType = kBlendTree1D;
    n->m_BlendEventID = Key(parameter);
    n->m_ChildCount = uint32_t(children.size());
    n->m_ChildIndices.Set(arena.Copy(children));
    Blend1dDataConstant* d = arena.Make<Blend1dDataConstant>();
    d->m_ChildCount = uint32_t(thresholds.size());
    d->m_ChildThresholdArray.Set(arena.Copy(thresholds));
    n->m_Blend1dData.Set(d);
    return n;
}

// Takes finished ids, one per child, where Node1d hashes the name itself; pass Key(name).
inline BlendTreeNodeConstant* NodeDirect(Arena& arena, std::initializer_list<uint32_t> events,
                                         std::initializer_list<uint32_t> children, bool normalized)
{
    BlendTreeNodeConstant* n = arena.Make<BlendTreeNodeConstant>();
    n->m_BlendType = kBlendTreeDirect;
    n->m_ChildCount = uint32_t(children.size());
    n->m_ChildIndices.Set(arena.Copy(children));
    BlendDirectDataConstant* d = arena.Make<BlendDirectDataConstant>();
    d->m_ChildCount = uint32_t(events.size());
    d->m_ChildBlendEventIDArray.Set(arena.Copy(events));
    d->m_NormalizedBlendValues = normalized;
    n->m_BlendDirectData.Set(d);
    return n;
}

// The caller picks the blend type because several kinds share this position data.
inline BlendTreeNodeConstant* Node2d(Arena& arena, uint32_t type, const char* x, const char* y,
                                     std::initializer_list<Vector2f> positions, std::initializer_list<uint32_t> children)
{
    BlendTreeNodeConstant* n = arena.Make<BlendTreeNodeConstant>();
    n->m_BlendType = type;
    n->m_BlendEventID = Key(x);
    n->m_BlendEventYID = Key(y);
    n->m_ChildCount = uint32_t(children.size());
    n->m_ChildIndices.Set(arena.Copy(children));
    Blend2dDataConstant* d = arena.Make<Blend2dDataConstant>();
    d->m_ChildCount = uint32_t(positions.size());
    d->m_ChildPositionArray.Set(arena.Copy(positions));
    n->m_Blend2dData.Set(d);
    return n;
}

// The order of nodes matters, as child indices count from the start of this list.
inline BlendTreeConstant* Tree(Arena& arena, std::initializer_list<BlendTreeNodeConstant*> nodes)
{
    BlendTreeConstant* t = arena.Make<BlendTreeConstant>();
    arena.SetTable(t->m_NodeArray, t->m_NodeCount, nodes);
    return t;
}

// State machine records.
inline ConditionConstant* Condition(Arena& arena, uint32_t mode, const char* parameter, float threshold = 0.0f)
{
    ConditionConstant* c = arena.Make<ConditionConstant>();
    c->m_ConditionMode = mode;
    c->m_EventID = Key(parameter);
    c->m_EventThreshold = threshold;
    return c;
}

// Without conditions the count is zero and the table null.
inline TransitionConstant* Transition(Arena& arena, uint32_t destination, std::initializer_list<ConditionConstant*> conditions,
                               float duration = 0.25f)
{
    TransitionConstant* t = arena.Make<TransitionConstant>();
    t->m_DestinationState = destination;
    t->m_TransitionDuration = duration;
    arena.SetTable(t->m_ConditionConstantArray, t->m_ConditionConstantCount, conditions);
    return t;
}

// The layer prefix is fixed: "Idle" gets the hash of "Idle" as its name and that of "Base.Idle" as
// both paths. Passing null for the tree leaves the blend tree fields at their defaults.
inline StateConstant* State(Arena& arena, const char* name, BlendTreeConstant* tree, std::initializer_list<TransitionConstant*> transitions)
{
    StateConstant* s = arena.Make<StateConstant>();
    s->m_NameID = Key(name);
    s->m_PathID = Key((std::string("Base.") + name).c_str());
    s->m_FullPathID = s->m_PathID;
    arena.SetTable(s->m_TransitionConstantArray, s->m_TransitionConstantCount, transitions);
    if (tree != nullptr)
    {
        s->m_BlendTreeConstantIndexCount = 1;
        // The single index entry 0 selects the only tree in the table set next.
        s->m_BlendTreeConstantIndexArray.Set(arena.Copy<int32_t>({0}));
        arena.SetTable(s->m_BlendTreeConstantArray, s->m_BlendTreeCount, {tree});
    }
    return s;
}

// The heap, counting what is still out.
class CountingAllocator final : public memory::Allocator
{
public:
    // With failAfter = 2 two calls succeed, and the third and all later ones return null. A
    // refused call does not change live.
    void* Allocate(size_t size, size_t /*alignment: always 64*/) override
    {
        if (failAfter == 0)
            return nullptr;
        if (failAfter > 0)
            --failAfter;
        ++live;
        return ::operator new(size, std::align_val_t(64));
    }
    // Must pass the same alignment as Allocate, because aligned new and delete have to match. Null
    // is ignored and not counted.
    void Deallocate(void* p) override
    {
        if (p == nullptr)
            return;
        --live;
        ::operator delete(p, std::align_val_t(64));
    }
    // Zero once everything handed out has been returned.
    int live = 0;
    int failAfter = -1; // allocations left before every later one fails; -1 never
};
} // namespace kinetra::test
