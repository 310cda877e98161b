#pragma once
// The layer of a view that renders with Metal: a view's layer in the platform's view tree, owning the
// Metal layer that hands out drawables. Presented frames can be asked for (screenshots).
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "Host/Metal/Metal.h"
#include "Host/Platform/View.h"

namespace host
{
// A presented frame as RGBA bytes, top row first.
struct MetalFrame
{
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

class MetalViewLayer : public Layer
{
public:
    MetalViewLayer();
    ~MetalViewLayer() override;
    CAMetalLayer* GetMetalLayer() const { return m_Layer.get(); }
    // The frame of the next drawable taken for presenting after this call goes to the callback (on the
    // thread that presents, once it is presented), as a screen would show the frame rendered next.
    void RequestFrame(std::function<void(const MetalFrame&)> callback);
    uint64_t PresentCount() const { return m_Layer->PresentedCount(); }
    static uint64_t TotalPresentCount();

private:
    Strong<CAMetalLayer> m_Layer;
    std::mutex m_Lock;
    // Each with the count of drawables taken for presenting when it was made.
    std::vector<std::pair<uint64_t, std::function<void(const MetalFrame&)>>> m_Requests;
};
} // namespace host
