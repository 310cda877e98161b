/*
 * Turns drawables presented by the Metal layer into RGBA byte frames for callers who asked for
 * one. The constructor installs a sink that counts each present process-wide, takes the due
 * requests off the list under the lock, and converts the texture only when there is at least one.
 * RequestFrame adds to that same list, tagging its entry with the count of drawables scheduled so
 * far, which the sink compares with the sequence of the one being presented.
 */
#include "Host/Metal/MetalViewLayer.h"

#include <atomic>

namespace host
{
namespace
{
std::atomic<uint64_t> s_TotalPresents{0};
}

MetalViewLayer::MetalViewLayer() : m_Layer(Strong<CAMetalLayer>::Adopt(new CAMetalLayer()))
{
    m_Layer->SetFrameSink([this](const MTLTexture& texture) {
        s_TotalPresents.fetch_add(1, std::memory_order_relaxed);
        std::vector<std::function<void(const MetalFrame&)>> requests;
        {
            // A request waits for a drawable taken after it; an unordered present serves every one.
            const uint64_t sequence = m_Layer->PresentingSequence();
            // Due requests leave the list under the lock but run after it is released, so a
            // callback may call RequestFrame again without deadlocking.
            std::lock_guard<std::mutex> lock(m_Lock);
            for (auto it = m_Requests.begin(); it != m_Requests.end();)
                if (sequence == 0 || sequence > it->first)
                {
                    requests.push_back(std::move(it->second));
                    it = m_Requests.erase(it);
                }
                else
                    ++it;
        }
        if (requests.empty())
            return;
        // The stand-in's own access: a drawable may be framebuffer-only to the engine, not to the screen.
        MetalFrame frame;
        frame.width = static_cast<int>(texture.width());
        frame.height = static_cast<int>(texture.height());
        frame.rgba.resize(static_cast<size_t>(frame.width) * frame.height * 4);
        for (uint32_t y = 0; y < texture.height(); ++y)
            for (uint32_t x = 0; x < texture.width(); ++x)
            {
                float c[4];
                texture.ReadTexel(0, 0, 0, x, y, 0, c);
                uint8_t* p = frame.rgba.data() + (static_cast<size_t>(y) * frame.width + x) * 4;
                // Clamps first, then rounds to nearest: 0.5 gives 127.5 + 0.5, stored as 128.
                for (int i = 0; i < 4; ++i)
                    p[i] = static_cast<uint8_t>(c[i] <= 0.0f ? 0 : c[i] >= 1.0f ? 255 : static_cast<int>(c[i] * 255.0f + 0.5f));
            }
        for (auto& request : requests)
            request(frame);
    });
}

// The sink captures this, so it must be gone before the members are.
MetalViewLayer::~MetalViewLayer() { m_Layer->SetFrameSink(nullptr); }

void MetalViewLayer::RequestFrame(std::function<void(const MetalFrame&)> callback)
{
    // With 3 scheduled, the request waits for sequence 4 or later.
    const uint64_t scheduled = m_Layer->ScheduledCount();
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Requests.emplace_back(scheduled, std::move(callback));
}

uint64_t MetalViewLayer::TotalPresentCount() { return s_TotalPresents.load(std::memory_order_relaxed); }
} // namespace host
