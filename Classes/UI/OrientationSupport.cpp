/*
 * Converts between orientation numbers, rotation transforms and masks, and turns a view with them.
 * The functions keep no state of their own. Relative turns are built by undoing one orientation's
 * transform and applying another's, and OrientationAfterTransform goes the other way, from a
 * transform back to a number. OrientView uses them to give a view its transform and the bounds
 * that match it.
 */
#include "Classes/UI/OrientationSupport.h"

#include <cmath>

#include "Host/Platform/Device.h"
#include "Host/Platform/Exceptions.h"
#include "Host/Platform/View.h"
#include "Host/Platform/ViewController.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Player/PlayerEntryPoints.h"

int ClampOrientation(int orientation) { return orientation > 4 ? 1 : orientation; }

int ViewControllerOrientation(const host::ViewController* controller)
{
    return controller ? ClampOrientation(controller->InterfaceOrientation()) : 0;
}

host::AffineTransform TransformForOrientation(int orientation)
{
    switch (orientation)
    {
    case 2:
        return host::AffineTransform::Rotation(M_PI);
    case 3:
        return host::AffineTransform::Rotation(M_PI_2);
    case 4:
        return host::AffineTransform::Rotation(-M_PI_2);
    default:
        return host::AffineTransform::Identity();
    }
}

host::AffineTransform TransformBetweenOrientations(int from, int to)
{
    // From 3 to 4 this undoes +90 and then adds -90, a half turn that may read back as 180 or
    // -180.
    return TransformForOrientation(from).Invert().Concat(TransformForOrientation(to));
}

int OrientationAfterTransform(int orientation, const host::AffineTransform& transform)
{
    const float angle = atan2f(static_cast<float>(transform.b), static_cast<float>(transform.a));
    const int rotDeg = static_cast<int>(lround(angle * 57.29577951308232));
    if (rotDeg == 0)
        return orientation;
    if (!(rotDeg == 90 || rotDeg == -90 || rotDeg == 180 || rotDeg == -180))
        host::RaiseAssertion("Classes/UI/OrientationSupport: rotDeg == 0 || rotDeg == 90 || rotDeg == -90 || rotDeg == 180 || rotDeg == -180");
    if (orientation < 1 || orientation > 4)
    {
        ConsolePrint("rotation unhandled: %d\n", rotDeg);
        return orientation;
    }
    // Indexed by the current orientation; slot 0 is filler, since 0 has already returned above.
    // Orientation 1 turned by 90 gives 3, and 3 turned by -90 gives 1 again.
    static const int kPlus90[] = {0, 3, 4, 2, 1};
    static const int kMinus90[] = {0, 4, 3, 1, 2};
    static const int k180[] = {0, 2, 1, 4, 3};
    return rotDeg == 90 ? kPlus90[orientation] : rotDeg == -90 ? kMinus90[orientation] : k180[orientation];
}

void OrientView(host::ViewController* controller, host::View* view, int orientation)
{
    if (!view)
        return;
    // From 8.0 the turn is relative to the controller's orientation; on earlier systems it is
    // absolute.
    const host::AffineTransform t = host::Device::Current().SystemVersionAtLeast("8.0")
        ? TransformBetweenOrientations(ViewControllerOrientation(controller), orientation)
        : TransformForOrientation(orientation);
    const host::Size size = view->Bounds().size;
    // Taken before SetTransform replaces the old transform, so only the change in rotation resizes
    // the bounds: a quarter turn makes 320x568 into 568x320, and repeating the same turn leaves
    // them alone.
    const host::AffineTransform m = view->Transform().Invert().Concat(t);
    view->SetTransform(t);
    view->SetBounds(host::Rect(0, 0, std::fabs(size.width * m.a + size.height * m.c), std::fabs(size.width * m.b + size.height * m.d)));
}

// Bit n stands for orientation n, so 1 and 3 enabled give 2 | 8 = 10.
unsigned EnabledInterfaceOrientationsMask()
{
    unsigned mask = 0;
    for (int orientation = 1; orientation <= 4; ++orientation)
        if (EngineIsOrientationEnabled(orientation))
            mask |= 1u << orientation;
    return mask;
}
