/*
 * Reports a MapWriter file error. It marks the error as reported, picks a message for the kind,
 * fills in the current region's file name, keeps the text in message_buffer, and prints it on the
 * writer's console between newlines.
 */
#include "mapfile/map_writer.h"

namespace kx::mapfile {

void MapWriter::report_file_error(std::int16_t kind) {
    file_error_reported = true;
    const char* fmt = nullptr;
    switch (kind) {
        case LOST_SYNC:
            fmt = "Lost sync in mid file: \"%s\"";
            break;
        case READ_ERROR:
            fmt = "Error reading \"%s\".";
            break;
        case WRITE_ERROR:
            fmt = "Error writing \"%s\".";
            break;
        case SEEK_ERROR:
            fmt = "Seek error on \"%s\".";
            break;
        // Any kind not listed gets the generic message.
        default:
            fmt = "Unspecified file error on \"%s\".";
            break;
    }
    // The buffer grows to the message: a long file name is never cut.
    message_buffer = format(fmt, current_region->file_name.c_str());
    print_message(message_buffer);
}

void MapWriter::print_message(std::string_view text) {
    console_.write("\n");
    console_.write(text);
    console_.write("\n");
}

}  // namespace kx::mapfile
