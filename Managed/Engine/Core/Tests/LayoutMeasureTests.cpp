// The layout engine's measure request answered through the node's managed measure function.
#include "Managed/Engine/Core/LayoutNative.h"

#include <gtest/gtest.h>

namespace
{
using mr::Ref;
using OrvixEngine::Vector2;
using OrvixEngine::CSSLayout::LayoutMeasureFunction;
using OrvixEngine::CSSLayout::Native;

struct Heard
{
    intptr_t node;
    float width;
    int32_t widthMode;
    float height;
    int32_t heightMode;
};
Heard s_Heard;

TEST(LayoutMeasure, OnlyALiveMeasureFunctionOfTheNodeWritesTheSize)
{
    Ref<LayoutMeasureFunction> measure = LayoutMeasureFunction::Create([](intptr_t node, float w, int32_t wm, float h, int32_t hm) {
        s_Heard = {node, w, wm, h, hm};
        Vector2 size;
        size.ctor(w * 2.0f, h + 1.0f);
        return size;
    });
    Native::cctor();
    auto weak = [](Ref<System::Object> target) {
        return mr::New<System::WeakReference>(target);
    };
    Native::s_MeasureFunctions->set_Item(1, weak(measure));
    Native::s_MeasureFunctions->set_Item(2, weak(weak(nullptr)) /* not a measure function */);
    Ref<System::WeakReference> gone = weak(measure);
    gone->set_Target(nullptr);
    Native::s_MeasureFunctions->set_Item(3, gone);
    EXPECT_TRUE(Native::s_MeasureFunctions->get_Item(1)->get_IsAlive());
    EXPECT_FALSE(gone->get_IsAlive());

    const struct
    {
        intptr_t node;
        bool writes;
    } cases[] = {{1, true}, {2, false}, {3, false}, {4, false}};
    for (const auto& c : cases)
    {
        float result[2] = {-7.0f, -7.0f};
        s_Heard = {};
        Native::CSSNodeMeasureInvoke(c.node, 10.0f, 1, 20.0f, 2, reinterpret_cast<intptr_t>(result));
        if (c.writes)
        {
            EXPECT_EQ(result[0], 20.0f) << "width first";
            EXPECT_EQ(result[1], 21.0f);
            EXPECT_EQ(s_Heard.node, c.node);
            EXPECT_EQ(s_Heard.widthMode, 1);
            EXPECT_EQ(s_Heard.heightMode, 2);
        }
        else
        {
            EXPECT_EQ(result[0], -7.0f) << "node " << c.node << ": the result memory is left as it was";
            EXPECT_EQ(result[1], -7.0f);
            EXPECT_EQ(s_Heard.node, 0);
        }
    }
}
} // namespace
