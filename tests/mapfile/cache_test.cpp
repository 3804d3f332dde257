#include "writer_fixture.h"

namespace kx::mapfile {
namespace {

RecordBytes record_of_type(std::uint8_t type, std::uint8_t fill) {
    RecordBytes r{};
    r.fill(fill);
    r[0] = type;
    return r;
}

TEST_F(WriterTest, CacheListKeepsOrderAndCursor) {
    RecordBytes out{};
    EXPECT_EQ(writer.cache_lookup(0, out), 1);  // empty
    EXPECT_EQ(writer.region(0).cache_cursor, nullptr);

    writer.cache_store(0, record_of_type(1, 0xA0));
    writer.cache_store(32, record_of_type(1, 0xA1));
    writer.cache_store(96, record_of_type(1, 0xA2));
    writer.cache_store(32, record_of_type(1, 0xB1));  // same offset: updated in place
    EXPECT_EQ(writer.allocation_count, 3);

    EXPECT_EQ(writer.cache_lookup(32, out), 0);
    EXPECT_EQ(out, record_of_type(1, 0xB1));
    CacheNode* at32 = writer.region(0).cache_cursor;
    ASSERT_NE(at32, nullptr);
    EXPECT_EQ(at32->offset, 32);

    EXPECT_EQ(writer.cache_lookup(64, out), 1);  // miss leaves cursor and output
    EXPECT_EQ(writer.region(0).cache_cursor, at32);
    EXPECT_EQ(out, record_of_type(1, 0xB1));

    EXPECT_EQ(writer.cache_lookup(0, out), 0);  // behind the cursor: found from the head
    EXPECT_EQ(out, record_of_type(1, 0xA0));

    int nodes = 0;
    for (CacheNode* n = writer.region(0).cache_head; n != nullptr; n = n->next) ++nodes;
    EXPECT_EQ(nodes, 3);
    EXPECT_EQ(writer.region(0).cache_tail->offset, 96);
}

TEST_F(WriterTest, ReadRecordSortsByTypeAndCachesHeadersOnly) {
    segment({{3.0, 3.0}, {3.5, 3.5}});
    ASSERT_EQ(writer.end_segment(0), 0);
    test::MemoryStream& file = *streams[0];

    // The header is cached from the moment it was written: no file access.
    const int reads = file.calls[test::MemoryStream::READ];
    EXPECT_EQ(writer.read_record_at(0), 1);
    EXPECT_EQ(file.calls[test::MemoryStream::READ], reads);

    // A segment record comes from the file every time and is never cached.
    EXPECT_EQ(writer.read_record_at(32), 2);
    EXPECT_EQ(writer.read_record_at(32), 2);
    EXPECT_EQ(file.calls[test::MemoryStream::READ], reads + 2);
    EXPECT_EQ(writer.region(0).segment_image, record_at(32));

    // A header found only in the file is cached when read and served from memory next time.
    MapRecord h = record_at(0);
    const RecordBytes copy = encode_record(h);
    file.data.insert(file.data.end(), copy.begin(), copy.end());
    const auto far = static_cast<std::int32_t>(file.data.size() - 32);
    EXPECT_EQ(writer.read_record_at(far), 1);
    EXPECT_EQ(writer.region(0).header_offset, far);  // raised, never lowered
    EXPECT_EQ(writer.read_record_at(0), 1);
    EXPECT_EQ(writer.region(0).header_offset, far);
    const int after = file.calls[test::MemoryStream::READ];
    EXPECT_EQ(writer.read_record_at(far), 1);
    EXPECT_EQ(file.calls[test::MemoryStream::READ], after);
    EXPECT_EQ(console.text, "");
}

TEST_F(WriterTest, ReadRecordAtTheEndOrInPointData) {
    segment({{3.0, 3.0}, {3.5, 3.5}});
    ASSERT_EQ(writer.end_segment(0), 0);
    const auto size = static_cast<std::int32_t>(bytes().size());
    EXPECT_EQ(writer.read_record_at(size), 0);      // at the end
    EXPECT_EQ(writer.read_record_at(size - 8), 0);  // fewer than 32 bytes left
    EXPECT_EQ(console.text, "");
    const MapRecord image = writer.region(0).segment_image;
    // Inside the point data the first byte is no record type.
    streams[0]->data.resize(200, 0x55);
    EXPECT_EQ(writer.read_record_at(size), -2);
    EXPECT_EQ(console.text, "\nLost sync in mid file: \"map.kxb\"\n");
    EXPECT_EQ(writer.region(0).segment_image, image);
}

TEST_F(WriterTest, AllocationFailuresAreCountedAndReportedOnce) {
    const std::vector<bool> fail = {true, true, false, false, true, false, false, false, true};
    std::size_t attempt = 0;
    writer.allocate_node = [&]() -> CacheNode* {
        return fail.at(attempt++) ? nullptr : new CacheNode();
    };
    std::int32_t offset = 0;
    std::vector<std::string> printed;
    for (std::size_t i = 0; i < fail.size(); ++i) {
        console.text.clear();
        writer.cache_store(offset += 32, record_of_type(1, 0));
        printed.push_back(console.text);
        if (fail[i]) {
            EXPECT_EQ(writer.allocation_count, -2);
        }
    }
    const std::string one = "\nMemory allocation error  -  region 1\n";
    // A failure names the attempt's number; after one, the count restarts at -2,
    // so the next failure is silent unless two allocations succeeded in between.
    const std::vector<std::string> expected = {
        one, "", "", "", one, "", "", "", "\nMemory allocation error  -  region 2\n"};
    EXPECT_EQ(printed, expected);
    int nodes = 0;
    for (CacheNode* n = writer.region(0).cache_head; n != nullptr; n = n->next) ++nodes;
    EXPECT_EQ(nodes, 5);
}

TEST_F(WriterTest, HeaderNotCachedIsReadBackFromTheFile) {
    writer.allocate_node = [] { return nullptr; };
    segment({{0.5, 45.0}});
    EXPECT_EQ(console.text, "\nMemory allocation error  -  region 1\n");
    ASSERT_EQ(writer.end_segment(0), 0);  // reads the header from the file instead
    EXPECT_EQ(record_at(0).length, 68);
    EXPECT_TRUE(check_kxb(bytes()).empty());
}

}  // namespace
}  // namespace kx::mapfile
