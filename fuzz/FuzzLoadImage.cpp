// Bytes a script hands to LoadImage: whatever they hold, the texture ends with a decoded image or the
// placeholder, and destroys cleanly.
#include <cstdarg>
#include <cstdint>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Textures/ImageCodecs.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
bool Quiet(int32_t, const char*, va_list) { return false; }
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SetConsoleHook(&Quiet);
    ExecuteRuntimeInitializations();
    RegisterAllClasses();
    InitializeRuntimeTypes(*GetTypeRegistry());
    MessageHandlerInitialize(GetMessageHandler(), GetTypeRegistry(), TypeOf(Object));
    CallClassInitializers(*GetTypeRegistry());
    CallClassPostInitializers(*GetTypeRegistry());
    GetGraphicsCaps().maxTextureSize = 16384;
    GetGraphicsCaps().npotSupport = 2;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Keep images the fuzzer can afford: a few kilobytes of 1-bit PNG honestly expand to a hundred megabytes.
    if (size > 0 && (data[0] == 0x89 || data[0] == 0xFF))
    {
        MemoryImageSource source = {data, size};
        PngDecoder png;
        JpegDecoder jpeg;
        ImageDecoder& decoder = data[0] == 0x89 ? static_cast<ImageDecoder&>(png) : jpeg;
        decoder.SetSource(&ReadMemoryImageSource, &source);
        if (static_cast<uint64_t>(decoder.GetWidth()) * decoder.GetHeight() > (1u << 22))
            return 0;
    }
    Texture2D* texture = ObjectProduce<Texture2D>();
    if (!LoadImageIntoTexture(*texture, data, size, false, false) || texture->GetDataWidth() <= 0)
        __builtin_trap();
    DestroyObjectAndFree(texture);
    return 0;
}
