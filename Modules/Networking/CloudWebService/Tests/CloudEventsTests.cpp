/*
 * Covers the path of a cloud event from JSON text, through the blocks that gather queued events,
 * to the folders in which blocks are kept on disk. Producer tests queue records, let a manual
 * scheduler run the pending jobs on the test's own thread, and then compare what a recording
 * listener heard. Nothing queued shows its effect until the jobs run, and time moves when a test
 * changes the fake clock. Archive tests skip the producer and call the archive functions on blocks
 * directly, using a temporary folder that the fixture clears before and after each test.
 */
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "Modules/Networking/CloudWebService/CloudServiceEvent.h"
#include "Modules/Networking/CloudWebService/EventBlocks.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Serialization/Files/LocalFileSystem.h"
#include "Runtime/Serialization/Json/JsonTransferWriter.h"
#include "Testing/LogCapture.h"
#include "Testing/TestFixtures.h"

using namespace OrvixEngine::CloudWebService;
namespace fs = std::filesystem;

namespace
{
// Adds one optional field to the base event, so the expected JSON can show both the field order
// and the absence of an empty field.
class NamedEvent : public CloudServiceEvent
{
public:
    NamedEvent(const char* name, uint32_t flags = 0) : CloudServiceEvent(name, flags) {}
    void WriteFields(JsonTransferWriter& writer) const override
    {
        // The base fields go first because the expected strings have ts ahead of note.
        CloudServiceEvent::WriteFields(writer);
        if (!note.empty())
            writer.TransferString(note.c_str(), "note");
    }
    std::string note;
};

// Passes version and prefix through unchanged, a null prefix included, and copies the result so
// that a failed comparison prints as text.
std::string Serialized(const CloudServiceEvent& event, uint32_t version, const char* prefix)
{
    CoreString out;
    SerializeEvent(event, out, version, prefix);
    return out.c_str();
}

TEST(CloudServiceEvent, SerialisesToTheVersionedAndThePlainShape)
{
    NamedEvent start("appStart");
    start.ts = 1700000000123;
    start.note = "x";
    NamedEvent quoted("say \"hi\"");
    struct Case
    {
        // A version above 0 wraps the fields in msg and ends the type with the version, so version
        // 1 with prefix "analytics" gives "analytics.appStart.v1" and version 2 without a prefix
        // gives "appStart.v2". Version 0 puts the fields beside the type and drops the prefix,
        // even when one is passed.
        const CloudServiceEvent* event;
        uint32_t version;
        const char* prefix;
        const char* expected;
    } cases[] = {
        {&start, 1, "analytics", "{\"type\":\"analytics.appStart.v1\",\"msg\":{\"ts\":1700000000123,\"note\":\"x\"}}"},
        {&start, 2, nullptr, "{\"type\":\"appStart.v2\",\"msg\":{\"ts\":1700000000123,\"note\":\"x\"}}"},
        {&start, 0, "ignored", "{\"type\":\"appStart\",\"ts\":1700000000123,\"note\":\"x\"}"},
        {&quoted, 0, nullptr, "{\"type\":\"say \\\"hi\\\"\",\"ts\":0}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Serialized(*c.event, c.version, c.prefix), c.expected);

    DataErrorEvent report;
    // The two file entries exist from construction, and the lines below index them without adding
    // any, so a wrong size has to end the test here. Their names "e" and "s" are already set too,
    // as the expected text shows.
    ASSERT_EQ(report.files.size(), 2u);
    EXPECT_EQ(report.files.get_label(), kMemDynamicArray);
    report.ts = 5;
    report.path = "/a";
    report.folder = "1.00000000";
    report.files[0].result = 1;
    report.files[1].locked = 1;
    EXPECT_EQ(Serialized(report, 0, nullptr),
        "{\"type\":\"error\",\"ts\":5,\"name\":\"delete_failed\",\"custom_params\":{\"path\":\"/a\",\"folder\":\"1.00000000\","
        "\"files\":[{\"name\":\"e\",\"result\":1,\"locked\":0},{\"name\":\"s\",\"result\":0,\"locked\":1}]}}");
}

// Runs jobs when the test says so, on the test's thread.
class ManualScheduler : public ICloudJobScheduler
{
public:
    bool Initialize() override { return true; }
    // Queued jobs are not run here: each goes to its abandon function if it has one. An abandon
    // function must not schedule new work, because growing the vector would invalidate this loop.
    bool Shutdown() override
    {
        for (auto& job : jobs)
            if (job.abandon)
                job.abandon(job.data);
        jobs.clear();
        return true;
    }
    bool ScheduleJob(CloudJobFunction function, void* data, CloudJobFunction abandon) override
    {
        jobs.push_back({function, data, abandon});
        return true;
    }
    void RunAll()
    {
        // The list is checked again after each job, so work that a job schedules is run in the
        // same call.
        while (!jobs.empty())
        {
            // The job is copied and removed before it runs, since its function may add to the
            // vector and move the storage a reference would point into.
            Job job = jobs.front();
            jobs.erase(jobs.begin());
            job.function(job.data);
        }
    }
    struct Job
    {
        CloudJobFunction function;
        void* data;
        CloudJobFunction abandon;
    };
    std::vector<Job> jobs;
};

// Remembers the texts of every ready block; holds blocks when asked to.
class RecordingListener : public IDataProducerListener
{
public:
    void OnBlockStarted(EventBlock& block) override { started.push_back(block.folderName.c_str()); }
    void OnBlockReady(EventBlock& block) override
    {
        // The texts are copied because the block can be reset and filled again before the test
        // compares them.
        std::vector<std::string> texts;
        for (CloudEventRecord* r : block.events)
            texts.push_back(r->text.c_str());
        ready.push_back(texts);
        // Marking the block inside the callback keeps the producer from taking it for new events
        // until someone resets it.
        if (hold)
            block.heldByDispatcher = true;
    }
    std::vector<std::string> started;
    std::vector<std::vector<std::string>> ready;
    bool hold = false;
};

double g_FakeSeconds = 0;
double FakeSeconds(void*) { return g_FakeSeconds; }

class EventBlockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CreateFileSystem();
        // The process id keeps test runs in parallel processes out of each other's folders. A
        // folder left by an earlier process with the same id is removed next.
        m_Archive = fs::temp_directory_path() / ("orvix-blocks-" + std::to_string(getpid()));
        fs::remove_all(m_Archive);
        fs::create_directories(m_Archive);
        ASSERT_TRUE(producer.Initialize(m_Archive.c_str(), &scheduler));
        producer.SetListener(&listener);
        g_FakeSeconds = 0;
        SetTimeSinceStartupSource(&FakeSeconds);
    }
    void TearDown() override
    {
        SetTimeSinceStartupSource(nullptr);
        // Jobs a test left behind are abandoned rather than run, while the producer they were
        // scheduled by still exists.
        scheduler.Shutdown();
        producer.Shutdown();
        // A test may end with blocks still held or filled, so all of them are emptied by hand
        // before the file system goes away.
        for (uint32_t i = 0; i < EventBlockProducer::kBlockCount; ++i)
            producer.GetBlock(i).Reset();
        fs::remove_all(m_Archive);
        DestroyFileSystem();
    }
    void Queue(const char* text, uint32_t kind = kCloudEventPlain, uint32_t flags = 0, const char* destination = "")
    {
        CloudEventRecord* r = CloudEventRecord::Create();
        r->text = text;
        r->kind = kind;
        r->flags = flags;
        r->destination = destination;
        EXPECT_TRUE(producer.QueueEvent(r));
        // This drops the creator's reference whether or not the event was accepted. A record that
        // stays in a block therefore lives on the producer's own reference.
        r->Release();
    }
    static std::string Read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        // A file that cannot be opened adds nothing to the stream, so a missing file and an empty
        // one both read as an empty string.
        s << in.rdbuf();
        return s.str();
    }

    ManualScheduler scheduler;
    EventBlockProducer producer;
    RecordingListener listener;
    fs::path m_Archive;
};

// The outer list holds the ready blocks in the order they were announced, the inner one the event
// texts of a block.
typedef std::vector<std::vector<std::string>> Blocks;

TEST_F(EventBlockTest, GroupKeysSplitBlocksAndKindThreeTravelsAlone)
{
    // The arguments are the session header, the event count that fills a block and the time-out in
    // seconds. At 300 each, neither limit closes a block here, so the splits come from the events
    // alone.
    producer.Start("{}", 300, 300);
    Queue("{plain}");
    Queue("{two-a}", kCloudEventNewProtocol);
    Queue("{two-b}", kCloudEventNewProtocol);
    Queue("{alone}", kCloudEventAlone, 0, "http://127.0.0.1/x");
    Queue("{after}", kCloudEventAlone, 0, "http://127.0.0.1/x");
    scheduler.RunAll();
    // The plain event closes when the kind changes, and the two new-protocol events share a block.
    // "{after}" has the same kind and destination as "{alone}" but still gets a block of its own,
    // which stays open and so is not in the list.
    EXPECT_EQ(listener.ready, (Blocks{{"{plain}"}, {"{two-a}", "{two-b}"}, {"{alone}"}}));
    // Index 4, one past the last of the four blocks, means that no block is open. GetBlock may be
    // called just for a smaller value.
    ASSERT_LT(producer.GetCurrentBlock(), 4u);
    EXPECT_STREQ(producer.GetBlock(producer.GetCurrentBlock()).groupKey.c_str(), "3|http://127.0.0.1/x");
}

TEST_F(EventBlockTest, FullBlocksAndCompletingFlagsCloseTheBlock)
{
    producer.Start("{}", 5, 300);
    // The limit is five, so events 0 to 4 close the first block and event 5 opens the next, which
    // is not announced yet.
    for (int i = 0; i < 6; ++i)
        Queue(("{" + std::to_string(i) + "}").c_str());
    scheduler.RunAll();
    EXPECT_EQ(listener.ready, (Blocks{{"{0}", "{1}", "{2}", "{3}", "{4}"}}));

    listener.ready.clear();
    Queue("{start}", kCloudEventPlain, kEventFlagCompleteBlock);
    scheduler.RunAll();
    // The flagged event joins the open block before closing it, so it leaves together with the
    // waiting "{5}".
    EXPECT_EQ(listener.ready, (Blocks{{"{5}", "{start}"}}));

    // An archive-now first event writes the folder, announces it and leaves the block open.
    listener.ready.clear();
    Queue("{device}", kCloudEventPlain, kEventFlagArchiveBlock);
    scheduler.RunAll();
    EXPECT_TRUE(listener.ready.empty());
    ASSERT_EQ(listener.started.size(), 1u);
    // The number in brackets is the event's flags, written ahead of its text. Events without flags
    // are written as bare text, as the "{a}" and "{b}" lines of the stop test show.
    EXPECT_EQ(Read(m_Archive / listener.started[0] / "e"), "(2){device}\n");
    EXPECT_EQ(Read(m_Archive / listener.started[0] / "s"), "{}");
}

TEST_F(EventBlockTest, TheTimeOutCountsFromTheFirstFrameThatSeesTheArmedBlock)
{
    producer.Start("{}", 300, 30);
    // The event is queued at 10.5, but the 30 seconds run from the first check, counted in whole
    // seconds: 49 - 20 = 29 is too early and 50 - 20 = 30 closes the block. Counting from the
    // queueing would have closed it by 49.9.
    g_FakeSeconds = 10.5;
    Queue("{late}");
    scheduler.RunAll();
    g_FakeSeconds = 20.2;
    producer.CheckTimeout(); // first sight at second 20
    g_FakeSeconds = 49.9;
    producer.CheckTimeout();
    // The jobs run before the list is checked, so a block closed too early would already have been
    // announced.
    scheduler.RunAll();
    EXPECT_TRUE(listener.ready.empty());
    g_FakeSeconds = 50.0;
    producer.CheckTimeout();
    scheduler.RunAll();
    EXPECT_EQ(listener.ready, (Blocks{{"{late}"}}));
}

TEST_F(EventBlockTest, StopCompletesThroughTheLastPendingJobAndHeldBlocksDropEvents)
{
    producer.Start("{}", 300, 300);
    Queue("{a}");
    Queue("{b}");
    // Both events are still waiting in the scheduler at this point. Stop refuses new events at
    // once, yet the accepted ones must still reach the disk when the jobs run.
    producer.Stop();
    CloudEventRecord* refused = CloudEventRecord::Create();
    EXPECT_FALSE(producer.QueueEvent(refused));
    // A refused record must come back with just the caller's reference, or the Release below would
    // not free it.
    EXPECT_EQ(refused->refCount.load(), 1);
    refused->Release();
    scheduler.RunAll();
    // The listener hears blocks only while running; the block was archived and reset.
    EXPECT_TRUE(listener.ready.empty());
    EXPECT_EQ(producer.GetCurrentBlock(), 4u);
    // The next line dereferences the first directory entry, which is valid only if the folder is
    // there.
    ASSERT_EQ(std::distance(fs::directory_iterator(m_Archive), fs::directory_iterator()), 1);
    EXPECT_EQ(Read(fs::directory_iterator(m_Archive)->path() / "e"), "{a}\n{b}\n");
    // The reset block gave back its folder name's storage, not only its text.
    EXPECT_TRUE(producer.GetBlock(0).folderName.empty());
    EXPECT_TRUE(producer.GetBlock(0).folderName.is_inline());

    // With all four blocks held the fifth event is discarded quietly, and a block set free takes events again.
    listener.hold = true;
    // With a limit of one, every event closes its own block. Events 0 to 3 take the four blocks,
    // and the listener holds each of them, so event 4 finds none free.
    producer.Start("{}", 1, 300);
    LogCapture log;
    for (int i = 0; i < 5; ++i)
        Queue(("{" + std::to_string(i) + "}").c_str());
    scheduler.RunAll();
    EXPECT_EQ(log.Count(), 0u);
    EXPECT_EQ(listener.ready, (Blocks{{"{0}"}, {"{1}"}, {"{2}"}, {"{3}"}}));
    EXPECT_EQ(producer.GetCurrentBlock(), 4u);
    // Reset also ends the hold, so "{5}" goes into block 2, the single free one. The last check of
    // this test confirms that index.
    producer.GetBlock(2).Reset();
    Queue("{5}");
    scheduler.RunAll();
    ASSERT_EQ(listener.ready.size(), 5u);
    EXPECT_EQ(listener.ready[4], (std::vector<std::string>{"{5}"}));
    EXPECT_EQ(producer.GetBlock(2).events.size(), 1u);
}

class ArchiveTest : public EventBlockTest
{
protected:
    void CopyFixture(const char* name)
    {
        // Without the recursive option fs::copy takes the files directly inside the folder, which
        // is enough for a block folder, as it has no subfolders.
        fs::copy(fs::path(TestFixturePath(ORVIX_TEST_FIXTURES, "ArchivedEvents")) / name, m_Archive / name);
    }
    bool Restore(EventBlock& block, const char* name)
    {
        // RestoreBlock gets just the folder's name, so the block has to know the archive's root
        // first.
        block.archivePath = m_Archive.c_str();
        char buffer[16]; // small on purpose: lines cross chunk boundaries
        return Archive::RestoreBlock(block, CoreString(name), buffer, sizeof(buffer));
    }
    static std::vector<std::pair<uint32_t, std::string>> Events(const EventBlock& block)
    {
        std::vector<std::pair<uint32_t, std::string>> out;
        for (const CloudEventRecord* r : block.events)
            out.push_back({r->flags, r->text.c_str()});
        return out;
    }
};

TEST_F(ArchiveTest, ABlockWrittenAndReadBackKeepsTextsFlagsHeaderAndKey)
{
    CopyFixture("100000000000017.1c3a68d7");
    EventBlock block;
    ASSERT_TRUE(Restore(block, "100000000000017.1c3a68d7"));
    EXPECT_EQ(block.id, 100000000000017u);
    // The id carries both values: 1000000000 * 100000 + 17 = 100000000000017.
    EXPECT_EQ(block.created, 1000000000u);
    EXPECT_EQ(block.counter, 17);
    EXPECT_EQ(block.events.get_label(), kMemCloudService);
    EXPECT_STREQ(block.sessionHeader.c_str(), "{\"appid\":\"fixture\",\"sessionid\":7}");
    EXPECT_STREQ(block.groupKey.c_str(), "2");
    typedef std::vector<std::pair<uint32_t, std::string>> Lines;
    EXPECT_EQ(Events(block), (Lines{{0, "{\"type\":\"a\",\"n\":0}"}, {1, "{\"type\":\"b\",\"n\":1}"}, {2, "{\"type\":\"c\",\"n\":2}"}}));

    // Written back under the same name, byte for byte; after two were sent one line is left.
    const std::string original = Read(m_Archive / "100000000000017.1c3a68d7" / "e");
    // With the fixture's copy gone, the files read below can come only from ArchiveBlock.
    fs::remove_all(m_Archive / "100000000000017.1c3a68d7");
    // Both marks are set because the events and the header each have to be written again into the
    // new folder.
    block.dirty = block.headerDirty = true;
    ASSERT_TRUE(Archive::ArchiveBlock(block));
    EXPECT_EQ(Read(m_Archive / "100000000000017.1c3a68d7" / "e"), original);
    EXPECT_EQ(Read(m_Archive / "100000000000017.1c3a68d7" / "g"), "2");
    // Every file of a block folder is kept out of device backups, the delivered mark included.
    ASSERT_TRUE(Archive::MarkDelivered(block, block.folderName));
    for (const char* name : {"e", "s", "g", "d"})
    {
        const fs::path file = m_Archive / "100000000000017.1c3a68d7" / name;
        char mark = 0;
        // The check is skipped only where the file system has no extended attributes. Any other
        // failure, such as a missing attribute, leaves mark at 0 and fails the comparison.
        if (getxattr(file.c_str(), kExcludeFromBackupAttribute, &mark, 1) >= 0 || errno != ENOTSUP)
        {
            EXPECT_EQ(mark, 1) << name;
        }
    }
    // The mark is an empty file: its presence alone says that the block was delivered.
    EXPECT_EQ(fs::file_size(m_Archive / "100000000000017.1c3a68d7" / "d"), 0u);
    fs::remove(m_Archive / "100000000000017.1c3a68d7" / "d");
    // Two of the three events go from the front, and the rewritten file keeps the third with its
    // flags.
    block.RemoveFront(2);
    ASSERT_TRUE(Archive::RewriteEvents(block));
    EXPECT_EQ(Read(m_Archive / "100000000000017.1c3a68d7" / "e"), "(2){\"type\":\"c\",\"n\":2}\n");

    // A new block's folder is its id and the header's hash.
    EventBlock fresh;
    fresh.archivePath = m_Archive.c_str();
    // The header text equals the fixture's, so the folder name must end in the same hash although
    // the id differs.
    fresh.sessionHeader = "{\"appid\":\"fixture\",\"sessionid\":7}";
    fresh.id = 178000000000042u;
    CloudEventRecord* r = CloudEventRecord::Create();
    r->text = "{}";
    // The block takes over the creator's reference, so no Release follows.
    fresh.events.push_back(r);
    ASSERT_TRUE(Archive::ArchiveBlock(fresh));
    EXPECT_STREQ(fresh.folderName.c_str(), "178000000000042.1c3a68d7");
    EXPECT_EQ(Archive::FolderId(fresh.folderName), 178000000000042u);
}

TEST_F(ArchiveTest, DamagedLinesAreSkippedOrKeptAsTextAndCutOffTailsDropped)
{
    CopyFixture("100000000000020.1c3a68d7");
    EventBlock block;
    ASSERT_TRUE(Restore(block, "100000000000020.1c3a68d7"));
    typedef std::vector<std::pair<uint32_t, std::string>> Lines;
    // A prefix that is not a number, or is too large for 32 bits (99999999999 is above
    // 4294967295), stays part of the text and the flags become 0. A valid prefix with nothing
    // behind it gives an empty text, as in the first pair.
    EXPECT_EQ(Events(block), (Lines{{7, ""}, {0, "(x){\"type\":\"x\"}"}, {0, "(99999999999){\"type\":\"big\"}"},
        {0, "{\"type\":\"whole\"}"}}));
}

TEST_F(ArchiveTest, AFolderNameGivesOnlyTheIdAndOversizedEventsAreRefused)
{
    // The hash in a name is not checked against the header, and a name without digits gives id 0.
    CopyFixture("100000000000019.00000000");
    fs::create_directories(m_Archive / "not-a-block");
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // Restore opens the file.
    std::ofstream(m_Archive / "not-a-block" / "e") << "{\"type\":\"odd\"}\n";
    struct Restored
    {
        const char* folder;
        uint64_t id;
        const char* text;
    } restored[] = {
        {"100000000000019.00000000", 100000000000019u, "{\"type\":\"forged\"}"},
        {"not-a-block", 0, "{\"type\":\"odd\"}"},
    };
    for (const Restored& c : restored)
    {
        // Each case has its own capture, so a message counts against the folder that caused it.
        LogCapture log;
        EventBlock block;
        ASSERT_TRUE(Restore(block, c.folder)) << c.folder;
        EXPECT_EQ(block.id, c.id) << c.folder;
        ASSERT_EQ(block.events.size(), 1u) << c.folder;
        EXPECT_STREQ(block.events[0]->text.c_str(), c.text);
        EXPECT_EQ(log.Count(), 0u) << c.folder;
    }

    // A header alone still restores a block (with no events); a folder with neither file does not.
    fs::create_directories(m_Archive / "6.1c3a68d7");
    std::ofstream(m_Archive / "6.1c3a68d7" / "s") << "{\"h\":1}";
    fs::create_directories(m_Archive / "7.1c3a68d7");
    {
        EventBlock headerOnly, nothing;
        EXPECT_TRUE(Restore(headerOnly, "6.1c3a68d7"));
        EXPECT_TRUE(headerOnly.events.empty());
        EXPECT_STREQ(headerOnly.sessionHeader.c_str(), "{\"h\":1}");
        EXPECT_FALSE(Restore(nothing, "7.1c3a68d7"));
    }

    fs::create_directories(m_Archive / "5.1c3a68d7");
    std::ofstream(m_Archive / "5.1c3a68d7" / "e") << std::string(Archive::kMaxEventLineLength + 10, 'x');
    LogCapture log;
    EventBlock block;
    // One line above the length limit makes the whole restore fail, with no events in the block
    // and a message in the log.
    EXPECT_FALSE(Restore(block, "5.1c3a68d7"));
    EXPECT_TRUE(block.events.empty());
    ASSERT_GE(log.Count(), 1u);
    EXPECT_NE(log.Messages()[0].message.find("longer than"), std::string::npos) << log.Messages()[0].message;
}

TEST_F(ArchiveTest, DeliveredMarksAndDeletion)
{
    CopyFixture("100000000000018.1c3a68d7");
    EventBlock block;
    block.archivePath = m_Archive.c_str();
    EXPECT_TRUE(Archive::HasDeliveredMark(block, CoreString("100000000000018.1c3a68d7")));
    EXPECT_TRUE(Archive::DeleteBlockFolder(block, CoreString("100000000000018.1c3a68d7")));
    EXPECT_FALSE(fs::exists(m_Archive / "100000000000018.1c3a68d7"));
    // Deleting a folder that does not exist counts as success, so a deletion can be repeated
    // without harm.
    EXPECT_TRUE(Archive::DeleteBlockFolder(block, CoreString("gone-already")));
}
} // namespace
