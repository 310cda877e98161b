/*
 * Answers the native layout engine's request for the size of a node. The node's address is looked
 * up in a static table of weak references, the function found there is invoked, and the size it
 * returns is written to the address that the engine passed.
 */
#include "Managed/Engine/Core/LayoutNative.h"

#include "Managed/Engine/Core/CoreModule.h"

namespace OrvixEngine::CSSLayout
{
void Native::cctor() { s_MeasureFunctions = mr::New<MeasureMap>(); }

Ref<LayoutMeasureFunction> Native::GetMeasureFunction(intptr_t node)
{
    Ref<System::WeakReference> entry;
    if (!s_MeasureFunctions || !s_MeasureFunctions->TryGetValue(node, entry) || !entry)
        return nullptr;
    // The target is read once into a strong reference, so it cannot be collected between the
    // checks and the return.
    Ref<System::Object> target = entry->get_Target();
    // The exact class is compared because the static_cast below checks nothing itself.
    if (!target || target->GetClass() != LayoutMeasureFunction::StaticClass())
        return nullptr;
    return static_cast<LayoutMeasureFunction*>(target.Get());
}

void Native::CSSNodeMeasureInvoke(intptr_t node, float width, int32_t widthMode, float height, int32_t heightMode, intptr_t returnValueAddress)
{
    Ref<LayoutMeasureFunction> measure = GetMeasureFunction(node);
    if (!measure)
        return;
    const Vector2 size = measure->Invoke(node, width, widthMode, height, heightMode);
    // The address must have room for two consecutive floats, width first.
    float* result = reinterpret_cast<float*>(returnValueAddress);
    result[0] = size.x;
    result[1] = size.y;
}

MR_DESCRIBE(LayoutMeasureFunction, kCoreModule, "OrvixEngine.CSSLayout")
{
    b.template Method<&LayoutMeasureFunction::Invoke>("Invoke", mr::kMethodPublic | mr::kMethodVirtual);
}

MR_DESCRIBE(Native, kCoreModule, "OrvixEngine.CSSLayout")
{
    MR_STATIC_FIELD(s_MeasureFunctions, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CCTOR();
    MR_METHOD(GetMeasureFunction, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(CSSNodeMeasureInvoke, mr::kMethodPrivate | mr::kMethodStatic);
}
} // namespace OrvixEngine::CSSLayout
