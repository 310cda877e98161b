/*
 * Checks how animation curves are bound to particle module properties by the hash of their path. A
 * recording animation interface catches the binding object that the particle module registers, and
 * the tests then drive it as an animation system would: generate a binding from a path, set the
 * target, bind, then set and get values. The sorted table behind the lookup is tested directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <zlib.h>

#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemPropertyBinding.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Objects/Core/ClassTypes.h"

namespace
{
// Keeps the three arguments of the registration; the other overrides do nothing beyond meeting the
// interface.
class RecordingAnimation final : public IAnimation
{
public:
    bool BindSkinnedMeshBonesToAvatar(Object&, const uint32_t*, int32_t, int16_t*) override { return false; }
    void RegisterCustomBinding(const Type* t, int32_t kind, const IAnimationBinding* b) override
    {
        type = t;
        bindingKind = kind;
        binding = b;
    }
    IAnimatedPropertyEvaluator* CreateAnimatedPropertyEvaluator(const FloatCurveList*, System::Object*) override { return nullptr; }
    void DestroyAnimatedPropertyEvaluator(IAnimatedPropertyEvaluator*& evaluator) override { evaluator = nullptr; }
    const Type* type = nullptr;
    int32_t bindingKind = 0;
    const IAnimationBinding* binding = nullptr;
};

// Computes the reference hash with zlib's CRC-32 over the path without its terminating zero,
// independently of the hash code under test.
uint32_t ZlibCrc(const char* path) { return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(path), static_cast<uInt>(std::strlen(path)))); }

const IAnimationBinding& Binding()
{
    // The recorder is static, so registration happens on the first call and later calls return the
    // same binding. It must outlive that call because the binding is read from it each time.
    static RecordingAnimation animation;
    if (animation.binding == nullptr)
        RegisterParticleSystemAnimationBinding(&animation);
    EXPECT_EQ(animation.type, TypeOf(ParticleSystem));
    EXPECT_EQ(animation.bindingKind, 27);
    return *animation.binding;
}

TEST(ParticleSystemPropertyBinding, BindsModulePathsAndForwardsToTheModule)
{
    const IAnimationBinding& binding = Binding();
    ParticleSystem* system = ObjectProduce<ParticleSystem>();
    BoundCurve bound;
    ASSERT_TRUE(binding.GenerateBinding("InheritVelocityModule.enabled", false, bound));
    EXPECT_EQ(bound.attribute, ZlibCrc("InheritVelocityModule.enabled"));
    bound.targetObject = system;
    EXPECT_EQ(binding.BindValue(bound), &kAnimationBoolValue);
    binding.SetFloatValue(bound, 1.0f);
    EXPECT_TRUE(system->GetModules().inheritVelocity.enabled);
    EXPECT_EQ(binding.GetFloatValue(bound), 1.0f);
    // A switch is stored as a bool but animated as a float, so values near zero must count as off:
    // 0.0005 is below the threshold of 0.001.
    binding.SetFloatValue(bound, 0.0005f);
    EXPECT_FALSE(system->GetModules().inheritVelocity.enabled) << "within 0.001 of zero is off";

    // A curve's scalars bind as floats and reach the module's curve.
    const MinMaxCurve& curve = system->GetModules().inheritVelocity.curve;
    struct Scalar
    {
        const char* path;
        const float* field;
    };
    for (const Scalar& s : {Scalar{"InheritVelocityModule.m_Curve.scalar", &curve.scalar}, Scalar{"InheritVelocityModule.m_Curve.minScalar", &curve.minScalar}})
    {
        SCOPED_TRACE(s.path);
        BoundCurve scalar;
        ASSERT_TRUE(binding.GenerateBinding(s.path, false, scalar));
        scalar.targetObject = system;
        EXPECT_EQ(binding.BindValue(scalar), &kAnimationFloatValue);
        // The custom index carries the path hash as a signed number, and the later get and set
        // calls reach the right scalar with it.
        EXPECT_EQ(scalar.customIndex, static_cast<int32_t>(ZlibCrc(s.path)));
        binding.SetFloatValue(scalar, 0.75f);
        EXPECT_EQ(*s.field, 0.75f);
        EXPECT_EQ(binding.GetFloatValue(scalar), 0.75f);
    }

    BoundCurve misspelt;
    misspelt.targetObject = system;
    EXPECT_FALSE(binding.GenerateBinding("InheritVelocityModule.enabeld", false, misspelt));
    EXPECT_EQ(misspelt.attribute, ZlibCrc("InheritVelocityModule.enabeld")) << "the hash is stored anyway";
    // An unknown path must do no harm at run time: reading gives 0, writing changes nothing and
    // binding gives no value type.
    EXPECT_EQ(binding.GetFloatValue(misspelt), 0.0f);
    binding.SetFloatValue(misspelt, 1.0f);
    EXPECT_EQ(binding.BindValue(misspelt), nullptr);

    // The object-reference flag is ignored when binding, and means "no value type" after.
    BoundCurve reference;
    EXPECT_TRUE(binding.GenerateBinding("TrailModule.enabled", true, reference));
    reference.isObjectReference = true;
    EXPECT_EQ(binding.BindValue(reference), nullptr);
    DestroyObjectAndFree(system);
}

TEST(ParticleSystemPropertyBinding, TableIsSortedBySignedHashAndLooksUpItsEnds)
{
    Binding();
    const ParticleSystemPropertyBinding& binding = *GetParticleSystemPropertyBinding();
    const ModulePropertyBindingList& records = binding.GetRecords();
    ASSERT_GT(records.size(), 21u) << "every module's switch and the modules' own properties";
    // The comparison is signed, so a hash with the top bit set sorts before the small ones:
    // 0x80000000 comes before 1. Being strictly ascending also rules out two properties with the
    // same hash.
    for (size_t i = 1; i < records.size(); ++i)
        EXPECT_LT(static_cast<int32_t>(records[i - 1].hash), static_cast<int32_t>(records[i].hash));
    EXPECT_EQ(binding.FindModulePropertyBinding(ZlibCrc("SubModule.enabled")), nullptr) << "the sub-emitter module animates nothing";
    EXPECT_EQ(binding.FindModulePropertyBinding(records.front().hash), &records.front());
    EXPECT_EQ(binding.FindModulePropertyBinding(records.back().hash), &records.back());
    const int32_t lowest = static_cast<int32_t>(records.front().hash), highest = static_cast<int32_t>(records.back().hash);
    // The neighbours just outside the table must not be found. The guards keep the subtraction and
    // the addition from overflowing a signed integer.
    if (lowest > INT32_MIN)
    {
        EXPECT_EQ(binding.FindModulePropertyBinding(static_cast<uint32_t>(lowest - 1)), nullptr);
    }
    if (highest < INT32_MAX)
    {
        EXPECT_EQ(binding.FindModulePropertyBinding(static_cast<uint32_t>(highest + 1)), nullptr);
    }
}
} // namespace
