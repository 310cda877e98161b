#pragma once
// The haptic feedback plugin's stand-in: impacts of a style.
#include "Host/SDKs/SdkFake.h"

namespace host
{
namespace sdk
{
class Haptics : public SdkFake
{
public:
    static Haptics& Get();
    Haptics() : SdkFake("haptics") {}
    void Impact(int32_t style);
};
} // namespace sdk
} // namespace host
