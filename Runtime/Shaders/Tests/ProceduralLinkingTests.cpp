#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Shaders/ProceduralLinking.h"
#include "Testing/LogCapture.h"

namespace
{
const char kLinkingTestAssembly[] = "graph rings\ninput 1 $outputsize 8\ninput 2 tint 3\noutput 3 diffuse\noutput 4 mask\n";

std::shared_ptr<ProceduralPackageData> MakePackage()
{
    auto package = std::make_shared<ProceduralPackageData>();
    package->assembly.assign(kLinkingTestAssembly, kLinkingTestAssembly + strlen(kLinkingTestAssembly));
    return package;
}

// A record of the rings graph: both inputs (identifiers not known yet, found by kit index) and the diffuse
// output with the mask as its alpha source.
ProceduralGenerationRecord MakeRecord(int32_t material, const std::shared_ptr<ProceduralPackageData>& package)
{
    ProceduralGenerationRecord record;
    record.material = material;
    record.package = package;
    record.graphName = "rings";
    ProceduralInputRecord size, tint;
    size.name = "$outputsize";
    size.kitType = 8;
    size.kitIndex = 0;
    size.value[0] = size.value[1] = 3;
    tint.name = "tint";
    tint.kitType = 3;
    tint.kitIndex = 1;
    tint.alteredOutputs = {4};
    record.inputs = {size, tint};
    ProceduralOutputRecord diffuse;
    diffuse.texture = 100 + material;
    diffuse.outputIdentifier = 3ull << 32;
    diffuse.alphaSource = 1;
    diffuse.alphaSourceIdentifier = 4ull << 32;
    record.outputs = {diffuse};
    return record;
}

class ProceduralLinkingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SubstanceKitResetFailures();
        ASSERT_EQ(substanceContextInit(&m_Kit, nullptr, nullptr, nullptr, nullptr), 0u);
    }
    void TearDown() override
    {
        for (ProceduralGenerationRecord* record : m_Owned)
            ReleaseLinkedHandle(record->linked);
        substanceContextRelease(m_Kit);
        SubstanceKitResetFailures();
    }
    ProceduralGenerationRecord* Own(ProceduralGenerationRecord record)
    {
        m_Records.push_back(std::make_unique<ProceduralGenerationRecord>(std::move(record)));
        m_Owned.push_back(m_Records.back().get());
        return m_Owned.back();
    }
    SubstanceContext* m_Kit = nullptr;
    std::vector<std::unique_ptr<ProceduralGenerationRecord>> m_Records;
    std::vector<ProceduralGenerationRecord*> m_Owned;
};

// Two materials of one graph in one batch link together: the second copy's colliding identifiers come back
// renumbered through the callback, each record finds its inputs in the shared render handle, and the alpha
// source's inputs learn that they alter the output built from it.
TEST_F(ProceduralLinkingTest, TwoMaterialsOfOneGraphShareOneLinkedHandle)
{
    auto package = MakePackage();
    ProceduralGenerationRecord* a = Own(MakeRecord(1, package));
    ProceduralGenerationRecord* b = Own(MakeRecord(2, package));
    LogCapture capture;
    PackSubstances(m_Kit, {a, b});
    EXPECT_EQ(capture.Count(), 0u);
    ASSERT_NE(a->linked, nullptr);
    EXPECT_EQ(a->linked, b->linked);
    EXPECT_EQ(a->linked->references.load(), 2);
    EXPECT_EQ(a->linked->awaitingFirstResults.load(), 2);
    EXPECT_TRUE(a->flags & kProceduralAwaitingFirstResults);
    EXPECT_EQ(a->inputs[1].identifier, 2u) << "read from the graph linked alone";
    EXPECT_EQ(a->inputs[1].linkedIdentifier, 2u);
    // The first record's rebuilt output took 5, so the second copy's 1 to 4 became 6 to 9.
    EXPECT_EQ(b->inputs[1].linkedIdentifier, 7u) << "the second copy's tint was renumbered";
    EXPECT_EQ(a->inputs[1].kitIndex, 1);
    EXPECT_EQ(b->inputs[1].kitIndex, 3);
    EXPECT_EQ(b->outputs[0].identifierBeforeShuffling, 8u) << "the second copy's diffuse";
    EXPECT_EQ(b->outputs[0].AlphaLinkedIdentifier(), 9u);
    EXPECT_NE(a->outputs[0].LinkedIdentifier(), b->outputs[0].LinkedIdentifier());
    EXPECT_TRUE(a->inputs[1].alteredOutputs.count(3)) << "the mask's input alters the diffuse built from it";
    EXPECT_EQ(substanceHandleGetInitSize(a->linked->render), a->linked->binarySize) << "a private copy goes with its size";
    EXPECT_FALSE(package->pushed) << "the packing marks are cleared for the next batch";
    EXPECT_TRUE(package->pushedGraphs.empty());
}

// A record that keeps its linked binary in the package links once; with the binary saved it is not linked
// again (a failing link changes nothing).
TEST_F(ProceduralLinkingTest, APackageSavedBinaryIsReused)
{
    auto package = MakePackage();
    ProceduralGenerationRecord* first = Own(MakeRecord(1, package));
    first->flags |= kProceduralKeepLinkedInPackage;
    PackSubstances(m_Kit, {first});
    ASSERT_NE(first->linked, nullptr);
    EXPECT_TRUE(first->linked->packageOwned);
    ASSERT_EQ(package->savedBinaries.count("rings"), 1u);
    EXPECT_EQ(substanceHandleGetInitSize(first->linked->render), 0u) << "a saved binary is handed over without its size";

    ProceduralGenerationRecord* again = Own(MakeRecord(2, package));
    again->flags |= kProceduralKeepLinkedInPackage;
    again->inputs[0].identifier = 1; // known: no lookup link
    again->inputs[1].identifier = 2;
    SubstanceKitFailNext("substanceLinkerHandleLink", 5);
    LogCapture capture;
    PackSubstances(m_Kit, {again});
    EXPECT_EQ(capture.Count(), 0u);
    ASSERT_NE(again->linked, nullptr);
    EXPECT_EQ(again->linked->binary, package->savedBinaries["rings"].data());
    EXPECT_EQ(substanceHandleGetInitSize(again->linked->render), 0u);
    EXPECT_FALSE(again->flags & kProceduralFailed);
}

// Kit failures mark the record they happened on, name the step, and leave the rest of the batch linked.
TEST_F(ProceduralLinkingTest, FailuresMarkTheirRecordOnly)
{
    auto package = MakePackage();
    ProceduralGenerationRecord* broken = Own(MakeRecord(1, package));
    broken->inputs[0].identifier = 1; // identifiers known: no lookup link
    broken->inputs[1].identifier = 2;
    ProceduralGenerationRecord* fine = Own(MakeRecord(2, MakePackage()));
    fine->graphName = "other";
    fine->inputs[0].identifier = 1;
    fine->inputs[1].identifier = 2;
    LogCapture capture;
    SubstanceKitFailNext("substanceLinkerHandlePushAssemblyMemory", 9);
    PackSubstances(m_Kit, {broken, fine});
    EXPECT_TRUE(capture.Has("Failed to pack substance (substanceLinkerHandlePushAssemblyMemory)"));
    EXPECT_TRUE(broken->flags & kProceduralFailed);
    EXPECT_EQ(broken->linked, nullptr);
    EXPECT_FALSE(fine->flags & kProceduralFailed);
    EXPECT_NE(fine->linked, nullptr);

    // Baked size and seed: the size becomes a constant of the link; an input the handle does not list is
    // refused unless it is one of the baked ones.
    ProceduralGenerationRecord* baked = Own(MakeRecord(3, MakePackage()));
    baked->flags |= kProceduralBakedSizeAndSeed;
    ProceduralInputRecord ghost;
    ghost.name = "ghost";
    ghost.identifier = 77;
    baked->inputs.push_back(ghost);
    capture.Clear();
    PackSubstances(m_Kit, {baked});
    EXPECT_TRUE(capture.Has("Failed to pack substances (SubstanceInputDesc)"));
    EXPECT_TRUE(baked->flags & kProceduralFailed);
    EXPECT_EQ(capture.Messages()[0].instanceID, 3);

    capture.Clear();
    SubstanceKitFailNext("substanceLinkerContextInit", 1);
    ProceduralGenerationRecord* unlinked = Own(MakeRecord(4, MakePackage()));
    PackSubstances(m_Kit, {unlinked});
    EXPECT_TRUE(capture.Has("Failed to initialize substance linker"));
    EXPECT_TRUE(unlinked->flags & kProceduralFailed);
}

// A linked binary no copy can hold fails its batch with the messages of each copy, and a failed link leaves
// the package ready for its next batch (the assembly is pushed again).
TEST_F(ProceduralLinkingTest, CopiesMemoryRefusesFailTheBatchAndTheNextBatchLinks)
{
    const size_t kLargerThanMemory = ~size_t(0) - 65535;
    struct Case
    {
        bool keepInPackage;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {false, {"Could not allocate memory for Substance linked data"}},
        {true, {"Could not allocate memory for a Substance package linked data", "Failed to save SBSBIN data for material rings",
                   "Could not allocate memory for Substance linked data"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.keepInPackage);
        auto package = MakePackage();
        ProceduralGenerationRecord* record = Own(MakeRecord(1, package));
        record->inputs[0].identifier = 1; // known: the only link is the batch's
        record->inputs[1].identifier = 2;
        if (c.keepInPackage)
            record->flags |= kProceduralKeepLinkedInPackage;
        SubstanceKitReportNextLinkSize(kLargerThanMemory);
        LogCapture capture;
        PackSubstances(m_Kit, {record});
        std::vector<std::string> seen;
        for (const CapturedLogMessage& m : capture.Messages())
            if (m.message != "Overflow in memory allocator.")
                seen.push_back(m.message);
        EXPECT_EQ(seen, c.messages);
        EXPECT_TRUE(record->flags & kProceduralFailed);
        EXPECT_EQ(record->linked, nullptr);
        EXPECT_TRUE(package->savedBinaries.empty());
        EXPECT_FALSE(package->pushed);
    }

    auto package = MakePackage();
    ProceduralGenerationRecord* refused = Own(MakeRecord(1, package));
    refused->inputs[0].identifier = 1;
    refused->inputs[1].identifier = 2;
    SubstanceKitFailNext("substanceLinkerHandleLink", 5);
    PackSubstances(m_Kit, {refused});
    ASSERT_TRUE(refused->flags & kProceduralFailed);
    ProceduralGenerationRecord* next = Own(MakeRecord(2, package));
    next->graphName = "other";
    next->inputs[0].identifier = 1;
    next->inputs[1].identifier = 2;
    LogCapture capture;
    PackSubstances(m_Kit, {next});
    EXPECT_EQ(capture.Count(), 0u);
    EXPECT_FALSE(next->flags & kProceduralFailed);
    EXPECT_NE(next->linked, nullptr);
}

TEST(ProceduralBudgetTest, ProcessorEntriesAndBudgetLevels)
{
    uint8_t entries[32];
    SubstanceProcessorEntries(2, 1, entries);
    EXPECT_EQ(std::count(entries, entries + 32, 9), 1) << "half of one processor is still one";
    SubstanceProcessorEntries(2, 8, entries);
    EXPECT_EQ(std::count(entries, entries + 32, 9), 4);
    SubstanceProcessorEntries(1, 8, entries);
    EXPECT_EQ(std::count(entries, entries + 32, 9), 1);
    SubstanceProcessorEntries(0, 8, entries);
    EXPECT_EQ(std::count(entries, entries + 32, 9), 32);
    struct Case
    {
        int32_t level;
        bool active;
        uint64_t bytes;
    };
    for (const Case& c : {Case{0, true, 64ull << 20}, Case{1, false, 128ull << 20}, Case{2, true, 256ull << 20}, Case{3, true, 0}, Case{4, false, 1},
             Case{9, true, 64ull << 20}})
        EXPECT_EQ(SubstanceBudgetBytes(c.level, c.active), c.bytes) << c.level;
}
} // namespace

namespace
{
class ProceduralGenerationTest : public ::testing::Test
{
protected:
    void SetUp() override { SubstanceKitResetFailures(); }
    void TearDown() override
    {
        for (auto& record : m_Records)
            ReleaseLinkedHandle(record->linked);
        SubstanceKitResetFailures();
    }
    ProceduralGenerationRecord& Linked(int32_t material)
    {
        m_Records.push_back(std::make_unique<ProceduralGenerationRecord>(MakeRecord(material, MakePackage())));
        ProceduralGenerationRecord& record = *m_Records.back();
        PackSubstances(m_Generator.GetKit(), {&record});
        EXPECT_NE(record.linked, nullptr);
        return record;
    }
    ProceduralGenerator m_Generator;
    std::vector<std::unique_ptr<ProceduralGenerationRecord>> m_Records;
};

// Changed inputs and outputs without pixels are computed; an unchanged record computes nothing; all
// outputs again on request. The computed pixels follow the pushed inputs.
TEST_F(ProceduralGenerationTest, ChangedInputsAndMissingOutputsAreComputed)
{
    ProceduralGenerationRecord& record = Linked(1);
    record.inputs[0].flags |= kProceduralInputChanged;
    record.inputs[1].flags |= kProceduralInputChanged;
    record.inputs[1].value[0] = 0.5f;
    EXPECT_TRUE(m_Generator.GenerateRecord(record));
    EXPECT_TRUE(m_Generator.Errors().empty());
    ASSERT_EQ(m_Generator.GeneratedOutputs().count(101), 1u);
    const ProceduralGeneratedOutput& out = m_Generator.GeneratedOutputs()[101];
    EXPECT_EQ(out.width, 8u) << "2^3 from $outputsize";
    // The rebuilt output's red comes from the diffuse's red; the pushed values sum to 3 + 3 + 0.5.
    EXPECT_EQ(out.texels[0], SubstanceKitTexel(3, 6.5f, 0, 0, 0));
    EXPECT_EQ(record.inputs[1].flags & kProceduralInputChanged, 0u) << "the hint pass clears the change";
    EXPECT_EQ(GetSubstanceBudgetHolder(), record.linked);
    EXPECT_EQ(substanceHandleGetResources(record.linked->render)->memoryBudget, 64ull << 20);

    record.outputs[0].present = 1;
    EXPECT_FALSE(m_Generator.GenerateRecord(record)) << "nothing changed";
    EXPECT_TRUE(m_Generator.GeneratedOutputs().empty());
    record.flags |= kProceduralRegenerateAll;
    EXPECT_TRUE(m_Generator.GenerateRecord(record));
    EXPECT_EQ(m_Generator.GeneratedOutputs().count(101), 1u);
    EXPECT_EQ(record.flags & kProceduralRegenerateAll, 0u);

    // Another render handle takes the budget; the last one rests at its idle level.
    ProceduralGenerationRecord& other = Linked(2);
    other.flags |= kProceduralRegenerateAll;
    m_Generator.GenerateRecord(other);
    EXPECT_EQ(GetSubstanceBudgetHolder(), other.linked);
    EXPECT_EQ(substanceHandleGetResources(record.linked->render)->memoryBudget, 1u);
}

// A string input is pushed as its code points, zero-terminated, in a buffer the record's copies share; an
// invalid UTF-8 text pushes as empty.
TEST_F(ProceduralGenerationTest, StringInputsArePushedAsSharedCodePoints)
{
    const char assembly[] = "graph words\ninput 1 $outputsize 8\ninput 2 caption 6\noutput 3 diffuse\noutput 4 mask\n";
    auto package = std::make_shared<ProceduralPackageData>();
    package->assembly.assign(assembly, assembly + strlen(assembly));
    m_Records.push_back(std::make_unique<ProceduralGenerationRecord>(MakeRecord(3, package)));
    ProceduralGenerationRecord& record = *m_Records.back();
    record.graphName = "words";
    record.inputs[1].name = "caption";
    record.inputs[1].kitType = 6;
    record.inputs[1].valueType = 9;
    record.inputs[1].alteredOutputs.clear();
    PackSubstances(m_Generator.GetKit(), {&record});
    ASSERT_NE(record.linked, nullptr);

    struct Case
    {
        const char* text;
        std::vector<uint32_t> units;
    };
    for (const Case& c : {Case{"a\xc3\xb1", {0x61, 0xF1, 0}}, Case{"\xff\xfe", {0}}})
    {
        record.inputs[1].text = c.text;
        record.inputs[1].flags |= kProceduralInputChanged;
        m_Generator.GenerateRecord(record);
        const std::shared_ptr<SharedInputBuffer> buffer = record.inputs[1].textBuffer;
        ASSERT_NE(buffer, nullptr) << c.text;
        EXPECT_EQ(std::vector<uint32_t>(buffer->begin(), buffer->end()), c.units) << c.text;
        ProceduralGenerationRecord copy;
        CopyGenerationRecord(copy, record);
        EXPECT_EQ(copy.inputs[1].textBuffer, buffer) << "a copy shares the buffer";
        DestroyGenerationRecord(copy);
    }
}

// A failed value push reports code 0, a failed output push the kit's code.
TEST_F(ProceduralGenerationTest, KitFailuresBecomeMaterialErrors)
{
    ProceduralGenerationRecord& record = Linked(7);
    record.inputs[1].flags |= kProceduralInputChanged;
    SubstanceKitFailNext("substanceHandlePushSetInput", 5);
    EXPECT_TRUE(m_Generator.GenerateRecord(record));
    ASSERT_GE(m_Generator.Errors().size(), 1u);
    EXPECT_EQ(m_Generator.Errors()[0].code, 0u);
    EXPECT_STREQ(m_Generator.Errors()[0].message, "Failed to apply substance input");
    EXPECT_EQ(m_Generator.Errors()[0].material, 7);

    m_Generator.Errors().clear();
    record.inputs[1].flags |= kProceduralInputHint;
    record.outputs[0].present = 0;
    m_Generator.GenerateRecord(record); // the value push takes the first call
    m_Generator.Errors().clear();
    record.inputs[1].flags |= kProceduralInputChanged;
    SubstanceKitFailNext("substanceHandlePushOutputs", 12);
    EXPECT_TRUE(m_Generator.GenerateRecord(record));
    ASSERT_EQ(m_Generator.Errors().size(), 1u);
    EXPECT_EQ(m_Generator.Errors()[0].code, 12u);
    EXPECT_STREQ(m_Generator.Errors()[0].message, "Failed to apply substance texture outputs");

    ProceduralGenerationRecord failed;
    failed.flags = kProceduralFailed;
    EXPECT_TRUE(m_Generator.GenerateRecord(failed)) << "a failed record counts as done";
}
} // namespace

namespace
{
ProceduralGenerationRecord MakeInputs()
{
    ProceduralGenerationRecord record;
    ProceduralInputRecord choice, count, level, tint, picture;
    choice.name = "pattern";
    choice.valueType = 7;
    choice.kitType = 4;
    choice.enumValues = {{2, "rings"}, {5, "stripes"}};
    count.name = "count";
    count.label = "Ring count";
    count.kitType = 4;
    level.name = "level";
    level.kitType = 4;
    level.flags = kProceduralInputClamp;
    level.minimum = 1;
    level.maximum = 10;
    tint.name = "tint";
    tint.kitType = 1;
    tint.flags = kProceduralInputClamp;
    tint.minimum = 0;
    tint.maximum = 1;
    picture.name = "picture";
    picture.valueType = 8;
    picture.kitType = 5;
    record.inputs = {choice, count, level, tint, picture};
    return record;
}

// Values take the input's kind: enumerations a listed value, integers the nearest whole number (halves up,
// toward zero past that), clamped ones their range; a texture input always counts as changed.
TEST(ProceduralInputTest, ValuesAreConstrainedToTheirInput)
{
    ProceduralGenerationRecord record = MakeInputs();
    struct Case
    {
        const char* text;
        float given;
        float stored;
    };
    for (const Case& c : {Case{"pattern", 3, 2}, Case{"pattern", 5, 5}, Case{"count", 2.5f, 3}, Case{"Ring count", -1.7f, -1}, Case{"level", 12.4f, 10},
             Case{"level", -3, 1}, Case{"tint", 1.5f, 1}})
    {
        const float value[4] = {c.given, 0, 0, 0};
        SetProceduralInputValue(record, c.text, value, false, "m", 1);
        EXPECT_EQ(FindProceduralInput(record, c.text)->value[0], c.stored) << c.text << " " << c.given;
    }
    const float same[4] = {3, 0, 0, 0};
    EXPECT_TRUE(SetProceduralInputValue(record, "count", same, false, "m", 1));
    EXPECT_FALSE(SetProceduralInputValue(record, "count", same, false, "m", 1)) << "an equal value is no change";
    EXPECT_TRUE(SetProceduralInputValue(record, "picture", same, false, "m", 1));
    EXPECT_TRUE(SetProceduralInputValue(record, "picture", same, false, "m", 1));
    EXPECT_FALSE(SetProceduralInputValue(record, "nothing", same, false, "m", 1));
}

// A cached material stops trusting its cache on a change; a baked seed forces a new link; a material that
// bakes and discards refuses changes while playing, with a warning naming it.
TEST(ProceduralInputTest, ChangesMarkWhatTheyNeed)
{
    ProceduralGenerationRecord cached = MakeInputs();
    cached.loadingBehaviour = 4;
    const float three[4] = {3, 0, 0, 0};
    ASSERT_TRUE(SetProceduralInputValue(cached, "count", three, false, "m", 1));
    EXPECT_TRUE(cached.flags & kProceduralCacheStale);
    EXPECT_TRUE(cached.flags & kProceduralRegenerateAll);
    for (const ProceduralInputRecord& input : cached.inputs)
        EXPECT_TRUE(input.flags & kProceduralInputForce) << input.name;

    ProceduralGenerationRecord baked = MakeInputs();
    ProceduralInputRecord seed;
    seed.name = "$randomseed";
    seed.kitType = 4;
    baked.inputs.push_back(seed);
    baked.flags = kProceduralBakedSizeAndSeed;
    baked.linked = NewLinkedSubstanceHandle();
    ProceduralGenerationRecord snapshot;
    CopyGenerationRecord(snapshot, baked);
    EXPECT_EQ(baked.linked->references.load(), 2);
    SetProceduralInputValue(baked, "$randomseed", three, false, "m", 1);
    EXPECT_EQ(baked.linked, nullptr) << "the next request links again";
    EXPECT_FALSE(baked.flags & kProceduralBakedSizeAndSeed);
    EXPECT_EQ(snapshot.linked->references.load(), 1);
    DestroyGenerationRecord(snapshot);

    ProceduralGenerationRecord discarding = MakeInputs();
    discarding.loadingBehaviour = kProceduralBakeAndDiscard;
    LogCapture capture;
    EXPECT_FALSE(SetProceduralInputValue(discarding, "count", three, true, "Rock", 9));
    EXPECT_TRUE(capture.Has("ProceduralMaterial Rock is in 'BakeAndDiscard' mode and its inputs cannot be set."));
    EXPECT_EQ(capture.Messages()[0].instanceID, 9);
    EXPECT_EQ(discarding.inputs[1].value[0], 0.0f);
}
} // namespace
