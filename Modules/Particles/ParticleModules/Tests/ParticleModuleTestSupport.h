#pragma once
// What the module tests share: curves from keys, a module's stored bytes, and reads of them followed by the
// module's check, as the particle system runs it after every transfer.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemTransfer.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Modules/Particles/ParticleStorage.h"
#include "Modules/Particles/Tests/ParticleTestRecords.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"

inline void ParticleTestSetKeys(AnimationCurve& curve, std::initializer_list<Keyframe> keys)
{
    curve.m_Curve.clear();
    for (const Keyframe& k : keys)
        curve.m_Curve.push_back(k);
    curve.ResetCaches();
}

// A curve-mode MinMaxCurve over `keys` scaled by `scalar`.
inline void ParticleTestCurve(MinMaxCurve& c, float scalar, std::initializer_list<Keyframe> keys)
{
    c.mode = kMinMaxCurveCurve;
    c.scalar = scalar;
    ParticleTestSetKeys(MinMaxCurveGetMaxCurve(c).curve, keys);
    c.Rebuild();
}

template<class Module>
std::vector<uint8_t> ParticleTestModuleBytes(Module& module)
{
    dynamic_array<uint8_t> written(kMemTempAlloc);
    WriteValueToMemory(module, written);
    return std::vector<uint8_t>(written.begin(), written.end());
}

template<class Module>
void ParticleTestCheckModule(Module& module, const ParticleSystemMainSettings& main)
{
    if constexpr (ParticleModuleTraits<Module::kModuleId>::validates)
        ParticleModuleOps::checkConsistency(Module::kModuleId, module, main);
}

// A streamed read of the bytes, then the module's check; false when the reader failed.
template<class Module>
bool ParticleTestReadModule(Module& module, const std::vector<uint8_t>& bytes, const ParticleSystemMainSettings& main = ParticleSystemMainSettings())
{
    const bool read = ReadValueFromMemory(module, bytes.data(), bytes.size());
    ParticleTestCheckModule(module, main);
    return read;
}

// A converting read through `tree` (its root the module), then the module's check.
template<class Module>
void ParticleTestConvertModule(Module& module, const TypeTree& tree, const std::vector<uint8_t>& bytes,
    const ParticleSystemMainSettings& main = ParticleSystemMainSettings())
{
    ParticleTestConvertingRead(module, Module::GetModuleName(), tree, bytes);
    ParticleTestCheckModule(module, main);
}

template<class Module>
TypeTree ParticleTestModuleTree(Module& module)
{
    TypeTree tree;
    BuildTypeTree(module, Module::GetModuleName(), tree, 0);
    return tree;
}

// A tree's fields below its root, one line each ("name type", " align" when marked), children indented by
// two spaces; the insides of MinMaxCurve fields are left out (their own tests cover them).
inline std::string ParticleTestTreeOutline(const TypeTree& tree)
{
    std::string out;
    std::function<void(TypeTreeIterator, int)> walk = [&](TypeTreeIterator node, int depth) {
        for (; node; node = node.Next())
        {
            out += std::string(size_t(depth) * 2, ' ') + node.Name() + " " + node.Type() + ((node.MetaFlags() & kAlignBytesFlag) ? " align" : "") + "\n";
            if (std::string(node.Type()) != "MinMaxCurve")
                walk(node.FirstChild(), depth + 1);
        }
    };
    walk(TypeTreeIterator(&tree, 0).FirstChild(), 0);
    return out;
}

// One system's update pieces without a component: what the module steps read and write.
struct ParticleModuleJob
{
    ParticleSystemMainSettings settings;
    ParticlePlaybackState state;
    ParticleSystemModuleSet modules;
    ParticleStorage particles;
    ParticleUpdateJobData job;

    ParticleModuleJob()
    {
        modules.Reset();
        job.settings = &settings;
        job.state = &state;
        job.modules = &modules;
        job.particles = &particles;
    }
    // n particles given their start values by the main module at normalised time t.
    void Emit(size_t n, float t = 0.0f, const Matrix4x4f& emission = Matrix4x4f::identity)
    {
        const size_t first = particles.GetParticleCount();
        particles.Resize(first + n);
        ParticleModuleOps::initialize(job, particles, first, emission, t);
    }
};

// The record as the module writes it, read back through the given module's transfer.
template<class Module>
bool ParticleTestRoundTrip(Module& from, Module& to)
{
    return ParticleTestReadModule(to, ParticleTestModuleBytes(from));
}
