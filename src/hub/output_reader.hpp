// The output reader: the thread that turns a core's standard error into log entries, and the line
// rules it applies, as a pure step over each chunk it reads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/unique_fd.hpp"

namespace service::hub {

class Hub;

// What line splitting carries from one chunk of a stream to the next.
struct PartialLine {
    std::string bytes;      // the start of a line whose LF has not come yet
    std::string completed;  // the last such line that a chunk completed, while its view is out
};

// Sets `lines` to the last `keep` of the lines that `chunk`, the stream's next bytes, completes
// (all of them when there are fewer): each without its LF and one CR before it. Every line is
// checked; only the kept ones are held, so a read of many short lines takes at most 2 * `keep`
// views. They view `chunk` or `partial` and stay valid until `partial` is used again. False when a
// line is not UTF-8: the stream is read no further, and `lines` ends with the line before it.
bool split_lines(std::string_view chunk, PartialLine& partial, std::vector<std::string_view>& lines,
                 std::size_t keep);

// At the end of the stream: its last line if that had no LF, exactly as it came, CR and all;
// nothing when there is none or it is not UTF-8.
std::optional<std::string_view> last_line(const PartialLine& partial);

// Bytes asked for by each read of a core's standard error, the reader's whole buffer. 256 KiB
// drains a Linux pipe grown to 1 MiB in a few reads, and of the ~2,600 lines of 100 bytes such a
// read holds only the last 100 are copied into the ring: log intake ran at 1.2 to 1.5 times the
// speed of `cat` on the same stream (64 KiB: 1.1; 8 KiB: 0.6). Pages a quiet core never fills are
// never touched.
inline constexpr std::size_t kReaderReadSize = 256 * 1024;

// Starts the detached thread that logs the lines read from `read_end` until end of stream, a read
// error or a line that is not UTF-8, then closes it. Each read's lines enter the ring together.
void start_output_reader(UniqueFd read_end, Hub& hub);

}  // namespace service::hub
