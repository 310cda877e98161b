#include "Runtime/GfxDevice/GraphicsCaps.h"

GraphicsCaps& GetGraphicsCaps()
{
    static GraphicsCaps s_Caps = GraphicsCaps();
    return s_Caps;
}

void ResetGraphicsCaps() { GetGraphicsCaps() = GraphicsCaps(); }
