// GI data files from a scene's GI folder (downloaded bundles carry them): the first byte picks the
// reader, the rest is the file. Every reader must check tags, versions, counts and lengths against the
// bytes it has, allocate nothing it cannot fill, and give no block for bad bytes.
#include <cstdint>

#include "Host/GI/GI.h"
#include "Runtime/Lighting/RealtimeGI.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    Geo::MemoryStream stream(data + 1, size - 1);
    switch (data[0] % 8)
    {
    case 0:
        Enlighten::FreeInputWorkspace(Enlighten::ReadInputWorkspace(stream));
        break;
    case 1:
        Enlighten::FreeOpaqueBlock(Enlighten::ReadPrecomputedVisibilityData(stream));
        break;
    case 2:
        Enlighten::FreeRadSystemCore(Enlighten::ReadRadSystemCore(stream));
        break;
    case 3:
        Enlighten::FreeOpaqueBlock(Enlighten::ReadClusterAlbedoWorkspaceMaterialData(stream));
        break;
    case 4:
        Enlighten::FreeRadProbeSetCore(Enlighten::ReadRadProbeSetCore(stream));
        break;
    case 5:
        if (Geo::GeoRGBXTexture* texture = Geo::GeoRGBXTexture::Read(stream))
            texture->Release();
        break;
    case 6:
        GIEcmImageFree(GIEcmImageRead(stream, size - 1));
        break;
    default:
        FreeProbeSetPositions(ReadProbeSetPositions(stream, size - 1));
        break;
    }
    return 0;
}
