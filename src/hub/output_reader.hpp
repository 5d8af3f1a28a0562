// The output reader: the thread that turns a core's standard error into log entries, and the line
// rules it applies, as a pure step over each chunk it reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/unique_fd.hpp"

namespace service::hub {

// What line splitting carries from one chunk of a stream to the next.
struct PartialLine {
    std::string bytes;      // the start of a line whose LF has not come yet
    std::string completed;  // the last such line that a chunk completed, while its view is out
};

// Appends to `lines` the lines that `chunk`, the stream's next bytes, completes: each without its
// LF and one CR before it. They view `chunk` or `partial` and stay valid until `partial` is used
// again. False when a line is not UTF-8: the stream is read no further, and `lines` ends with the
// line before it.
bool split_lines(std::string_view chunk, PartialLine& partial,
                 std::vector<std::string_view>& lines);

// At the end of the stream: its last line if that had no LF, exactly as it came, CR and all;
// nothing when there is none or it is not UTF-8.
std::optional<std::string_view> last_line(const PartialLine& partial);

// Starts the detached thread that logs the lines read from `read_end` until end of stream, a read
// error or a line that is not UTF-8, then closes it. Each read's lines enter the ring together.
void start_output_reader(UniqueFd read_end);

}  // namespace service::hub
