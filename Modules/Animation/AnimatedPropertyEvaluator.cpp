/*
 * Samples float curves at a given time and writes the results into fields of a managed object.
 * Creation resolves each curve's attribute path against the target once and stores the field
 * location beside the curve, so evaluation does no path lookup. The target is not kept: the caller
 * passes one to Evaluate on each call.
 */
#include "Modules/Animation/AnimatedPropertyEvaluator.h"

#include <new>

#include "Modules/Animation/AnimationCurveRecords.h"
#include "Runtime/Foundation/Math/AnimationCurve.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/ScriptingBridge/ManagedFieldPath.h"

namespace
{
struct AnimatedFieldCurve
{
    ManagedFieldLocation field;
    AnimationCurve curve;
};

class AnimatedPropertyEvaluator final : public IAnimatedPropertyEvaluator
{
public:
    ~AnimatedPropertyEvaluator() override;
    void Evaluate(void* target, float time) override;
    // A curve that cannot be allocated is left out.
    void Bind(const ManagedFieldLocation& field, const AnimationCurve& curve);

private:
    dynamic_array<AnimatedFieldCurve*> m_Curves{kMemDynamicArray};
};

template<class T>
T* NewAligned16()
{
    // Failure is allowed here, so null comes back without running the constructor and callers must
    // test for it.
    void* memory = AllocateWithLabel(sizeof(T), 16, kMemAnimation, kAllowFailure, __FILE__, __LINE__);
    return memory ? new (memory) T() : nullptr;
}

AnimatedPropertyEvaluator::~AnimatedPropertyEvaluator()
{
    for (AnimatedFieldCurve* bound : m_Curves)
        OrvixDelete(bound, kMemAnimation);
}

void AnimatedPropertyEvaluator::Bind(const ManagedFieldLocation& field, const AnimationCurve& curve)
{
    AnimatedFieldCurve* bound = NewAligned16<AnimatedFieldCurve>();
    if (bound == nullptr)
        return;
    bound->field = field;
    bound->curve = curve;
    m_Curves.push_back(bound);
}

void AnimatedPropertyEvaluator::Evaluate(void* target, float time)
{
    if (target == nullptr)
        return;
    for (AnimatedFieldCurve* bound : m_Curves)
    {
        AnimationCurve& curve = bound->curve;
        // A single key makes the curve constant, so its value is read directly: one key of 2.5
        // gives 2.5 at any time. Other sizes, zero included, go through CurveEvaluate.
        const float value = curve.m_Curve.size() == 1 ? curve.m_Curve[0].value : CurveEvaluate(curve, nullptr, time);
        ManagedFieldWrite(bound->field, target, value);
    }
}
} // namespace

IAnimatedPropertyEvaluator* CreateAnimatedPropertyEvaluator(const FloatCurveList* curves, System::Object* target)
{
    if (curves == nullptr)
        return nullptr;
    AnimatedPropertyEvaluator* evaluator = NewAligned16<AnimatedPropertyEvaluator>();
    // With no object to resolve paths against, the evaluator is returned with an empty list, and
    // evaluating it writes nothing.
    if (evaluator == nullptr || target == nullptr)
        return evaluator;
    for (const FloatCurve& curve : *curves)
    {
        ManagedFieldLocation field;
        if (ManagedFieldPathResolve(curve.attribute.c_str(), target, field))
            evaluator->Bind(field, curve.curve);
    }
    return evaluator;
}

// Taking the pointer by reference lets the caller's own variable be cleared after the delete.
void DestroyAnimatedPropertyEvaluator(IAnimatedPropertyEvaluator*& evaluator)
{
    OrvixDelete(evaluator, kMemAnimation);
    evaluator = nullptr;
}
