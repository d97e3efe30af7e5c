/*
 * Checks the text a StartError renders to, and how report_failure prints that text and ends the
 * process. A table builds errors of each tested kind, some wrapped by with_context, and compares
 * each rendering and that of a copy with the exact expected string. The last test follows a
 * wrapped error through to the process's output and exit status.
 */
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

#include "main/report.h"
#include "zip_reader.h"

using namespace starter;

namespace {

struct RenderCase {
  const char* name;
  StartError error;
  std::string expected;
};

TEST(StartErrorTest, RendersEveryKindWithAndWithoutContext) {
  // The wording comes from strerror, so the expectation follows the C library; only the number, 2
  // for ENOENT on Linux, is spelled out.
  const std::string enoent = std::string(std::strerror(ENOENT)) + " (os error 2)";
  // Context goes in front with a colon and a space. Invalid and Unsupported archive errors gain a
  // prefix, while an Io error shows its own text alone.
  const RenderCase cases[] = {
      {"message", StartError::message("Invalid application package"), "Invalid application package"},
      {"os", StartError::os(ENOENT), enoent},
      {"os in context", with_context(StartError::os(ENOENT), "App dir not found"), "App dir not found: " + enoent},
      {"unknown os code", StartError::os(4242), "Unknown error 4242 (os error 4242)"},
      {"archive invalid", StartError::archive(render_archive_error({ArchiveErrorKind::Invalid, "Invalid zip header"})),
       "invalid Zip archive: Invalid zip header"},
      {"archive unsupported",
       StartError::archive(render_archive_error({ArchiveErrorKind::Unsupported, "Compression method not supported"})),
       "unsupported Zip archive: Compression method not supported"},
      {"archive not found", StartError::archive(render_archive_error({ArchiveErrorKind::FileNotFound, ""})),
       "specified file not found in archive"},
      {"archive io", StartError::archive(render_archive_error({ArchiveErrorKind::Io, "Invalid checksum"})),
       "Invalid checksum"},
      {"archive in context",
       with_context(StartError::archive(render_archive_error({ArchiveErrorKind::Invalid, "Invalid zip header"})),
                    "Resolve app metadata"),
       "Resolve app metadata: invalid Zip archive: Invalid zip header"},
      {"utf-8 with length", StartError::invalid_utf8(5, 1), "invalid utf-8 sequence of 1 bytes from index 5"},
      {"utf-8 cut off", StartError::invalid_utf8(12, std::nullopt), "incomplete utf-8 byte sequence from index 12"},
      {"nul byte", StartError::nul_byte(7), "nul byte found in provided data at position: 7"},
      {"text in context", with_context(StartError::nul_byte(0), "Load JavaRuntime"),
       "Load JavaRuntime: nul byte found in provided data at position: 0"},
      {"message in context", with_context(StartError::message("JavaRuntime not found"), "Load JavaRuntime"),
       "Load JavaRuntime: JavaRuntime not found"},
  };
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.render(), c.expected);
    // A copy renders the same and owns its cause.
    const StartError copy = c.error;
    EXPECT_EQ(copy.render(), c.expected);
  }
}

TEST(StartErrorTest, ReportWritesOneLineWithoutTerminatorAndExitsOne) {
  const StartError error =
      with_context(StartError::message("User home directory not found"), "Resolve startup parameters");
  // EXPECT_EXIT runs the call in a child process, so its exit does not end the test run, and
  // matches the pattern against stderr. The closing $ is what rejects a trailing line feed;
  // brackets and the bar are escaped because they are regex operators.
  EXPECT_EXIT(report_failure(error), testing::ExitedWithCode(1),
              "^\\[Starter\\] err=Resolve startup parameters: User home directory not found \\| Launch failed$");
}

}  // namespace
