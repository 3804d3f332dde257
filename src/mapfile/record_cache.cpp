// Header records kept in memory by file offset, so that closing a segment
// does not read the file back.
#include "mapfile/map_writer.h"
#include "platform/console.h"

namespace kx::mapfile {

// Walks the region's cache list from cache_head and deletes each node. It takes next before the
// delete, because the node cannot be read after it.
RegionState::~RegionState() {
    for (CacheNode* node = cache_head; node != nullptr;) {
        CacheNode* next = node->next;
        delete node;
        node = next;
    }
}

namespace {

// The list is in increasing offset order, so a search may start at the
// cursor whenever the cursor does not lie beyond the wanted offset.
CacheNode* search(const RegionState& r, std::int32_t offset) {
    // Starts at the cursor when the cursor lies at or before the wanted offset, and at the head
    // otherwise. For example, with the cursor at 96, a search for 160 skips the nodes before 96,
    // while a search for 64 starts over.
    CacheNode* node = (r.cache_cursor != nullptr && r.cache_cursor->offset <= offset)
                          ? r.cache_cursor
                          : r.cache_head;
    while (node != nullptr && node->offset < offset) node = node->next;
    // The walk stops at the first node whose offset is not below the wanted one. The result is
    // null when that node holds a larger offset or the list has ended.
    return (node != nullptr && node->offset == offset) ? node : nullptr;
}

}  // namespace

std::int16_t MapWriter::cache_lookup(std::int32_t offset, RecordBytes& destination) {
    RegionState& r = *current_region;
    CacheNode* node = search(r, offset);
    // A miss returns 1 and leaves destination as it was.
    if (node == nullptr) return 1;
    destination = node->record;
    // Moves the cursor to the hit, so that a search for a later offset can start from here.
    r.cache_cursor = node;
    return 0;
}

void MapWriter::cache_store(std::int32_t offset, const RecordBytes& source) {
    RegionState& r = *current_region;
    // A known offset is overwritten in place, so each offset appears only once in the list.
    if (CacheNode* node = search(r, offset)) {
        node->record = source;
        r.cache_cursor = node;
        return;
    }
    allocation_count = static_cast<std::int16_t>(allocation_count + 1);
    CacheNode* node = allocate_node();
    if (node == nullptr) {
        // Only a positive count prints a message. After a failure the count is set to -2, so
        // another failure stays silent until at least two allocations since then have succeeded:
        // -2 goes to -1, then 0, then the next attempt reaches 1.
        if (allocation_count > 0) {
            message_buffer = format("Memory allocation error  -  region %d", allocation_count);
            print_message(message_buffer);
        }
        allocation_count = -2;
        return;
    }
    // New nodes go at the tail. search depends on increasing offsets, so new offsets must be
    // stored in increasing order.
    if (r.cache_head == nullptr) {
        r.cache_head = node;
    } else {
        r.cache_tail->next = node;
    }
    r.cache_tail = node;
    r.cache_cursor = node;
    node->offset = offset;
    node->next = nullptr;
    node->record = source;
}

std::int16_t MapWriter::read_record_at(std::int32_t offset) {
    RegionState& r = *current_region;
    RecordBytes buffer{};
    bool from_file = false;
    // Reads the file only on a cache miss.
    if (cache_lookup(offset, buffer) != 0) {
        OutputStream& file = *r.file;
        if (!file.seek_set(offset)) {
            report_file_error(SEEK_ERROR);
            return -1;
        }
        if (file.read(buffer.data(), buffer.size()) != buffer.size()) {
            // A short read at the end of the file returns 0 without a report; any other short read
            // is a READ_ERROR.
            if (file.at_eof()) return 0;
            report_file_error(READ_ERROR);
            return -1;
        }
        from_file = true;
    }
    const auto type = static_cast<std::int8_t>(buffer[0]);
    // A header is decoded into header_image, and header_offset keeps the largest offset seen. The
    // header is cached only when it came from the file, since a cache hit is already stored.
    if (type == kHeaderType) {
        decode_record_into(buffer.data(), r.header_image);
        r.has_header = 1;
        if (offset > r.header_offset) r.header_offset = offset;
        if (from_file) cache_store(offset, buffer);
        return 1;
    }
    if (is_segment_type(type)) {
        decode_record_into(buffer.data(), r.segment_image);
        return type;
    }
    // Any type byte outside 1..7 is reported as lost sync. Overall the function returns -1 for a
    // seek or read failure, 0 at end of file, 1 for a header, the type for a segment, and -2 for
    // lost sync.
    report_file_error(LOST_SYNC);
    return -2;
}

}  // namespace kx::mapfile
