#pragma once

/// The output pump: the body of the thread that copies standard output from
/// its pipe into app.log, line by line as it arrives, rotating the file after
/// the line that brings it to `rotate_limit_bytes`, and the start of that
/// thread.

#include <cstddef>
#include <cstdint>
#include <string>

#include "log_files.h"
#include "utils/system.h"

namespace starter {

class PumpDrain;

/// app.log is rotated after the line that brings it to this size or past it.
inline constexpr std::uint64_t rotate_limit_bytes = std::uint64_t{20} * 1024 * 1024;
/// The most the pump asks of the pipe at once.
inline constexpr std::size_t pump_read_bytes = 8192;

/// The body of the pump thread: opens the log with `open_log` and copies the
/// pipe into it until the pipe ends. `drain` may be null; when given it must
/// outlive the pump.
void output_pump(const std::string& directory, UniqueFd read_end, PumpDrain* drain = nullptr);

/// `output_pump` with its first sink given, for the tests that need a sink
/// no rotation would produce (a file whose writes fail).
void output_pump_into(LogSink sink, const std::string& directory, UniqueFd read_end, PumpDrain* drain = nullptr);

/// Starts the pump on a detached thread; false when no thread could be made
/// (the read end is then closed).
bool start_pump_thread(const std::string& directory, UniqueFd read_end, PumpDrain* drain);

}  // namespace starter
