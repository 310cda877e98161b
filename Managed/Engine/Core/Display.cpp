/*
 * Keeps the static display list in step with the engine and answers size and mouse queries through
 * bound calls that write into out parameters. RecreateDisplayList swaps the list and the main
 * display but tells nobody; FireDisplaysUpdated is the separate step that runs the script
 * handlers, so they see the new list when it is called second.
 */
#include "Managed/Engine/Core/Display.h"

#include "Managed/Engine/Core/CoreModule.h"

namespace OrvixEngine
{
void Display::cctor()
{
    displays = mr::NewArray<Display>({mr::New<Display>()});
    // The same object as element 0, so get_main has a display to return before the engine's first
    // list arrives.
    _mainDisplay = (*displays)[0];
    onDisplaysUpdated = nullptr;
}

int32_t Display::get_renderingWidth()
{
    // Starting from 0 gives a defined result even where the engine writes nothing.
    int32_t w = 0, h = 0;
    GetRenderingExtImpl(nativeDisplay, w, h);
    return w;
}

int32_t Display::get_renderingHeight()
{
    int32_t w = 0, h = 0;
    GetRenderingExtImpl(nativeDisplay, w, h);
    return h;
}

int32_t Display::get_systemWidth()
{
    int32_t w = 0, h = 0;
    GetSystemExtImpl(nativeDisplay, w, h);
    return w;
}

int32_t Display::get_systemHeight()
{
    int32_t w = 0, h = 0;
    GetSystemExtImpl(nativeDisplay, w, h);
    return h;
}

Vector3 Display::RelativeMouseAt(Vector3 inputMouseCoordinates)
{
    int32_t rx = 0, ry = 0;
    // A position that is not a number or lies beyond the integer range names no display pixel.
    const auto pixel = [](float v) -> int32_t {
        // Converting a float outside the int32_t range is undefined in C++, hence the test first.
        // The limit is the largest float below 2^31; a NaN fails both comparisons and gives 0, and
        // 12.9 is cut to 12.
        return v >= -2147483520.0f && v <= 2147483520.0f ? static_cast<int32_t>(v) : 0;
    };
    const int32_t index = RelativeMouseAtImpl(pixel(inputMouseCoordinates.x), pixel(inputMouseCoordinates.y), rx, ry);
    return Vector3 {static_cast<float>(rx), static_cast<float>(ry), static_cast<float>(index)};
}

// The new list is in place before element 0 is read, so an empty list stays installed when that fails.
void Display::RecreateDisplayList(Ref<System::Array<void*>> nativeDisplay)
{
    MR_STATICS();
    const int32_t count = nativeDisplay->get_Length();
    displays = mr::NewArray<Display>(count);
    // Element i wraps native pointer i in a fresh object, so a Display that a script kept from an
    // earlier list does not change.
    for (int32_t i = 0; i < count; ++i)
        (*displays)[i] = mr::New<Display>((*nativeDisplay)[i]);
    _mainDisplay = (*displays)[0];
}

void Display::FireDisplaysUpdated()
{
    MR_STATICS();
    // Null while nobody has subscribed.
    if (Ref<DisplaysUpdatedCallback> handler = onDisplaysUpdated)
        handler->Invoke();
}

MR_DESCRIBE(Display, kCoreModule, "OrvixEngine")
{
    MR_FIELD(nativeDisplay, mr::kFieldAssembly);
    MR_STATIC_FIELD(displays, mr::kFieldPublic | mr::kFieldStatic);
    MR_STATIC_FIELD(_mainDisplay, mr::kFieldAssembly | mr::kFieldStatic);
    MR_STATIC_FIELD(onDisplaysUpdated, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CCTOR();
    MR_CTOR();
    MR_CTOR_OVERLOAD(void*);
    MR_METHOD(get_renderingWidth);
    MR_METHOD(get_renderingHeight);
    MR_METHOD(get_systemWidth);
    MR_METHOD(get_systemHeight);
    MR_METHOD(get_main);
    MR_METHOD(RelativeMouseAt);
    MR_METHOD(RecreateDisplayList, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(FireDisplaysUpdated, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(GetRenderingExtImpl, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(GetSystemExtImpl, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(RelativeMouseAtImpl, mr::kMethodPrivate | mr::kMethodStatic);
}
MR_DESCRIBE_NESTED(Display::DisplaysUpdatedCallback, Display)
{
    DescribeInvoke(b);
}
} // namespace OrvixEngine
