/*
 * Checks how a launch reads its package's manifest, from raw text up to the resolved metadata. The
 * first tests hand strings straight to the line splitter and the attribute reader. The later ones
 * build a jar in memory, write it to a temporary directory and resolve it from disk, so the
 * archive reader and the decompressors take part as well. Errors are compared as rendered text, so
 * a change of wording fails here too. The descriptor count and the last executable check read
 * /proc/self and therefore need Linux.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

#include "archive_faults.h"
#include "launcher_harness.h"
#include "package/app_metadata.h"
#include "manifest.h"
#include "utils/system.h"

using namespace starter;

namespace {

namespace fs = std::filesystem;

using Attributes = std::vector<std::pair<std::string, std::string>>;

// The expected list holds one pair per distinct name, because the test gathers the attributes in a
// map before it compares. Names sort by byte value, so "A" stands before "a" in the case that has
// both.
struct ManifestCase {
  const char* name;
  // A std::string and not a C string, since one case holds a NUL: "A: x\0y\n" is passed with its
  // length of 7, and without the length the text would end after the x.
  std::string text;
  Attributes expected;  // sorted by name
};

TEST(ManifestLinesTest, SplitsTrimsAndKeepsTheLastOccurrence) {
  // Only LF ends a line here, with CR counted as whitespace to trim. So "A: 1\rB: 2\n" is one
  // line, its first colon splits it, and A gets "1\rB: 2", while the CR before an LF or at the
  // very end disappears from the value.
  const ManifestCase cases[] = {
      {"empty text", "", {}},
      {"spaces around name and value", "  Name :  value  \n", {{"Name", "value"}}},
      {"inner spaces kept", "A B : c  d\n", {{"A B", "c  d"}}},
      {"CR LF line ends", "A: 1\r\nB: 2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"last line without a line end", "A: 1\nB: 2", {{"A", "1"}, {"B", "2"}}},
      {"lone CR stays inside the line", "A: 1\rB: 2\n", {{"A", "1\rB: 2"}}},
      {"CR before CR LF is whitespace", "A: 1\r\r\n", {{"A", "1"}}},
      {"CR at the very end", "A: 1\r", {{"A", "1"}}},
      {"first colon splits", "A: b:c: d\n", {{"A", "b:c: d"}}},
      {"empty name", ": value\n", {{"", "value"}}},
      {"empty value", "A:\nB: \t \n", {{"A", ""}, {"B", ""}}},
      {"lines without a colon ignored", "no colon\n\n \nA: 1\n", {{"A", "1"}}},
      {"last occurrence wins", "A: 1\nA: 2\nA: 3\n", {{"A", "3"}}},
      {"continuation line ignored", "A:\n  continued\n", {{"A", ""}}},
      {"names compare byte for byte", "a: 1\nA: 2\n", {{"A", "2"}, {"a", "1"}}},
      {"sections share one map", "A: 1\n\nName: x.class\nA: 2\n", {{"A", "2"}, {"Name", "x.class"}}},
      {"every ASCII space", "\t\v\f A \t:\v x \f\r\n", {{"A", "x"}}},
      {"Unicode spaces", "\u3000A\u00A0:\u2003v\u2028\u205F\u0085\n", {{"A", "v"}}},
      {"U+1680, U+2000, U+200A, U+2029, U+202F", "\u1680\u2000A\u200A:\u2029v\u202F", {{"A", "v"}}},
      {"zero width space is not whitespace", "A: \u200Bv\u200B\n", {{"A", "\u200Bv\u200B"}}},
      {"byte-order mark stays in the name", "\uFEFFA: 1\n", {{"\uFEFFA", "1"}}},
      {"NUL is an ordinary byte", std::string("A: x\0y\n", 7), {{"A", std::string("x\0y", 3)}}},
  };
  for (const ManifestCase& test : cases) {
    SCOPED_TRACE(test.name);
    // The lines in order; a later one of the same name replaces the earlier.
    std::map<std::string, std::string> last;
    // insert_or_assign is what makes the last line win: for "A: 1\nA: 2\nA: 3\n" the map ends with
    // 3, where a plain insert would keep 1. The callback copies name and value into the map, so
    // nothing there depends on the views after the call.
    for_each_manifest_attribute(test.text, [&](const ManifestAttribute& attribute) {
      // Names and values are views into the text, not copies.
      const auto inside = [&](std::string_view piece) {
        // The end is compared with <= because a piece may stop exactly where the text does, as the
        // value "2" does in "A: 1\nB: 2".
        return piece.data() >= test.text.data() && piece.data() + piece.size() <= test.text.data() + test.text.size();
      };
      // An empty piece is let through wherever it points: a default string_view has a null data
      // pointer, which would fail the range check although it refers to no bytes.
      EXPECT_TRUE(inside(attribute.name) || attribute.name.empty());
      EXPECT_TRUE(inside(attribute.value) || attribute.value.empty());
      last.insert_or_assign(std::string(attribute.name), std::string(attribute.value));
    });
    // The map is walked in ascending order of its keys, which puts the pairs in the order the
    // cases are written in, whatever the order of the lines was.
    const Attributes got(last.begin(), last.end());
    EXPECT_EQ(got, test.expected);
  }
}

// The splash image: the main section's last `SplashScreen-Image`, its name in
// any letter case; `Corvane-Premium` keeps its exact name in any section.
TEST(LaunchAttributesTest, SplashImageFromTheMainSectionInAnyCase) {
  // Both results are optional so that a missing attribute differs from an empty one:
  // "SplashScreen-Image:\n" must give "", and a text without that name std::nullopt.
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> splash;
    std::optional<std::string> premium;
  };
  // The two attributes follow different scopes, and the case with both shows it: the splash name
  // comes from the main section, while the premium value "true" from the later section replaces
  // the "false" of the first.
  const Case cases[] = {
      {"none", "Manifest-Version: 1.0\n", std::nullopt, std::nullopt},
      {"plain", "SplashScreen-Image: images/splash.png\n", "images/splash.png", std::nullopt},
      {"lower case name", "splashscreen-image: a.png\n", "a.png", std::nullopt},
      {"upper case name", "SPLASHSCREEN-IMAGE:a.gif\r\n", "a.gif", std::nullopt},
      {"trimmed", " SplashScreen-Image \t:\u00A0 a b.jpg \r\n", "a b.jpg", std::nullopt},
      {"last in the main section wins", "SplashScreen-Image: a.png\nsplashscreen-image: b.png\n", "b.png",
       std::nullopt},
      {"empty value", "SplashScreen-Image:\n", "", std::nullopt},
      {"only in a later section", "A: 1\n\nName: x\nSplashScreen-Image: a.png\n", std::nullopt, std::nullopt},
      {"a later section does not replace it", "SplashScreen-Image: a.png\r\n\r\nSplashScreen-Image: b.png\n", "a.png",
       std::nullopt},
      {"a line of spaces does not end the main section", "A: 1\n \nSplashScreen-Image: a.png\n", "a.png", std::nullopt},
      {"other names", "SplashScreen-Images: a\nSplashScreen_Image: b\nX-SplashScreen-Image: c\n", std::nullopt,
       std::nullopt},
      {"premium in a later section, splash in the main one",
       "SplashScreen-Image: s.png\nCorvane-Premium: false\n\nName: x\nCorvane-Premium: true\n", "s.png", "true"},
      {"premium name keeps its case", "corvane-premium: true\nCorvane-Premium: no\n", std::nullopt, "no"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const LaunchAttributes attributes = read_launch_attributes(test.text);
    EXPECT_EQ(attributes.splash_image, test.splash);
    // The premium value is turned into an optional string to match the type in the table. It is
    // dereferenced only when present, so absence stays std::nullopt and is not mixed up with an
    // empty value.
    EXPECT_EQ(attributes.premium ? std::optional<std::string>(*attributes.premium) : std::nullopt, test.premium);
  }
}

// A manifest line as the jar tool writes it: at most 72 bytes a line, the
// rest on continuation lines that start with one space, each line ended by
// `line_end`.
std::string wrapped(std::string_view line, std::string_view line_end) {
  // substr cuts its count to what is left, so a line of 72 bytes or fewer is taken whole and the
  // loop below never runs.
  std::string text(line.substr(0, 72));
  // Later pieces take 71 bytes, as the leading space uses one of the 72. The count is limited with
  // min because remove_prefix is undefined beyond the view's end. A line of 100 bytes gives 72
  // bytes, then a space and the other 28.
  for (line.remove_prefix(std::min<std::size_t>(line.size(), 72)); !line.empty();
       line.remove_prefix(std::min<std::size_t>(line.size(), 71)))
    text += std::string(line_end) + " " + std::string(line.substr(0, 71));
  return text + std::string(line_end);
}

// The splash image by the jar rules: continuation lines joined, lines ended
// by LF, CR LF or CR. `Corvane-Premium` beside it keeps its own rules.
TEST(LaunchAttributesTest, SplashImageJoinsContinuationLines) {
  // The paths are long enough to wrap. The first has 139 bytes, 159 with the name, colon and space
  // before it, and splits into 72, 71 and 16. The second makes a line of 231 bytes, split into 72,
  // 71, 71 and 17, which needs three continuations.
  const std::string long_path = "images/" + std::string(60, 'a') + "/" + std::string(60, 'b') + "/splash.png";
  const std::string longer_path = "images/" + std::string(200, 'c') + ".png";
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> splash;
    std::optional<std::string> premium;
  };
  // Joining removes the line end and one space, and only then is the line split at its colon.
  // "SplashScreen-Image\n s: b.png" thus becomes the other name "SplashScreen-Images", and "a\n
  // b.png" keeps its second space as "a b.png". In the case of CR lines beside premium, one text
  // is read both ways: the splash reader sees three lines and joins two, while the premium value
  // runs on to the end, because it contains no LF.
  const Case cases[] = {
      {"72-byte lines, LF", wrapped("SplashScreen-Image: " + long_path, "\n"), long_path, std::nullopt},
      {"72-byte lines, CR LF", wrapped("SplashScreen-Image: " + long_path, "\r\n"), long_path, std::nullopt},
      {"72-byte lines, CR", wrapped("SplashScreen-Image: " + long_path, "\r"), long_path, std::nullopt},
      {"several continuations", "Manifest-Version: 1.0\r\n" + wrapped("SplashScreen-Image: " + longer_path, "\r\n"),
       longer_path, std::nullopt},
      {"only one space dropped", "SplashScreen-Image: a\n  b.png\n", "a b.png", std::nullopt},
      {"a continuation holding a colon", "SplashScreen-Image: images/a\n :b.png\n", "images/a:b.png", std::nullopt},
      {"the name wrapped", "SplashScreen-\n Image: a.png\n", "a.png", std::nullopt},
      {"the colon on the continuation", "SplashScreen-Image\n : a.png\n", "a.png", std::nullopt},
      {"a wrapped other name", "SplashScreen-Image: a.png\nSplashScreen-Image\n s: b.png\n", "a.png", std::nullopt},
      {"spaces inside a wrapped name", "SplashScreen- \n Image: b.png\n", std::nullopt, std::nullopt},
      {"a continuation of another attribute", "SplashScreen-Image: a.png\nX: y\n SplashScreen-Image: b.png\n", "a.png",
       std::nullopt},
      {"wrapped in a later section only",
       "A: 1\r\n\r\nName: x\r\n" + wrapped("SplashScreen-Image: " + long_path, "\r\n"), std::nullopt, std::nullopt},
      {"CR CR ends the main section", "A: 1\r\rSplashScreen-Image: a.png\r", std::nullopt, std::nullopt},
      {"CR lines beside premium", "Corvane-Premium: true\rSplashScreen-Image: im\r age.png\r", "image.png",
       "true\rSplashScreen-Image: im\r age.png"},
      {"premium keeps no continuation", "Corvane-Premium: tr\n ue\nSplashScreen-Image: a\n .png\n", "a.png", "tr"},
      {"a line of one space continues", "SplashScreen-Image: a.png\n \nB: c\n", "a.png", std::nullopt},
      {"continued past the end", "SplashScreen-Image: a\n .png", "a.png", std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const LaunchAttributes attributes = read_launch_attributes(test.text);
    // Both fields are checked in every case, so a change to the joining rules that leaks into the
    // premium value fails here even when the splash name is still right.
    EXPECT_EQ(attributes.splash_image, test.splash);
    EXPECT_EQ(attributes.premium ? std::optional<std::string>(*attributes.premium) : std::nullopt, test.premium);
  }
}

// What the launch learns from a package with this manifest: "premium",
// "foss", or the error.
struct EditionCase {
  const char* name;
  std::string manifest;
  std::string expected;
};

// The two error texts stand in the same column as the editions, so they must match the rendered
// error exactly, with nothing around them.
const std::string not_found = "property 'Corvane-Premium' not found";
// Three of the four cases that expect this have a complete, valid premium line and the bad bytes
// only after it. The whole text must therefore be valid UTF-8, not just the attribute that is
// looked up.
const std::string not_utf8 = "stream did not contain valid UTF-8";

// Only the exact value "true" after trimming gives premium. With lone CRs the value runs on:
// "true\r \r" trims to "true", but "true\rManifest-Version: 1.0" is a different value and gives
// foss. When the attribute comes second, the first colon belongs to Manifest-Version, so the
// premium name is never seen. A byte-order mark spoils only the name it is attached to.
const EditionCase edition_cases[] = {
    {"plain", "Corvane-Premium: true", "premium"},
    {"no spaces", "Corvane-Premium:true", "premium"},
    {"spaces around the colon", "Corvane-Premium : true\n", "premium"},
    {"spaces and tabs after the value", "Corvane-Premium: true \t \n", "premium"},
    {"CR LF among other attributes", "Manifest-Version: 1.0\r\nCorvane-Premium: true\r\nCreated-By: 17\r\n\r\n",
     "premium"},
    {"True", "Corvane-Premium: True\n", "foss"},
    {"TRUE", "Corvane-Premium: TRUE\n", "foss"},
    {"false", "Corvane-Premium: false\n", "foss"},
    {"yes", "Corvane-Premium: yes\n", "foss"},
    {"1", "Corvane-Premium: 1\n", "foss"},
    {"empty value", "Corvane-Premium:\n", "foss"},
    {"name in lower case", "corvane-premium: true\n", not_found},
    {"name in upper case", "CORVANE-PREMIUM: true\n", not_found},
    {"true, then false", "Corvane-Premium: true\nCorvane-Premium: false\n", "foss"},
    {"false, then true", "Corvane-Premium: false\nCorvane-Premium: true\n", "premium"},
    {"true, then another in a later section", "Corvane-Premium: true\n\nName: a/B.class\nCorvane-Premium: no\n",
     "foss"},
    {"a further colon in the value", "Corvane-Premium: true:yes\n", "foss"},
    {"a colon before the value", "Corvane-Premium: :true\n", "foss"},
    {"value continued on the next line", "Corvane-Premium:\n true\n", "foss"},
    {"lone CRs, attribute first, only whitespace after", "Corvane-Premium: true\r \r", "premium"},
    {"lone CRs, attribute first, more after", "Corvane-Premium: true\rManifest-Version: 1.0\r", "foss"},
    {"lone CRs, attribute second", "Manifest-Version: 1.0\rCorvane-Premium: true\r", not_found},
    {"byte-order mark before the attribute", "\uFEFFCorvane-Premium: true\r\n", not_found},
    {"byte-order mark before another attribute", "\uFEFFManifest-Version: 1.0\r\nCorvane-Premium: true\r\n", "premium"},
    {"ideographic space and paragraph separator", "Corvane-Premium:\u3000true\u2029\n", "premium"},
    {"no-break spaces", "\u00A0Corvane-Premium\u00A0:\u00A0true\u00A0", "premium"},
    {"zero width space after the value", "Corvane-Premium: true\u200B\n", "foss"},
    {"empty manifest", "", not_found},
    {"NUL in another line", std::string("Corvane-Premium: true\nX: \0\n", 27), "premium"},
    {"invalid byte", "Corvane-Premium: true\xff\n", not_utf8},
    {"overlong NUL", "Corvane-Premium: true\n\xC0\x80", not_utf8},
    {"encoded surrogate", "Corvane-Premium: true\n\xED\xA0\x80", not_utf8},
    {"cut-off sequence at the end", "Corvane-Premium: true\n\xE2\x80", not_utf8},
};

// Folds success and failure into one string, so a single expected column covers both. The metadata
// is read only after the error case has returned.
std::string edition_of(const Result<AppMetadata>& metadata) {
  if (!metadata) return metadata.error().render();
  return metadata->premium ? "premium" : "foss";
}

TEST(ResolveAppMetadataTest, EditionFollowsTheManifestForEveryMethod) {
  TempDir directory;
  const std::string package = (directory.path() / "velmora.jar").string();
  // The manifest rules must not depend on how the entry is packed, so the full table runs once per
  // method, and the trace adds the method number to tell the rounds apart.
  for (const std::uint16_t method : {zip_method::stored, zip_method::deflated, zip_method::bzip2, zip_method::zstd}) {
    for (const EditionCase& test : edition_cases) {
      SCOPED_TRACE(std::string(test.name) + ", method " + std::to_string(method));
      // The same path is written anew for each case, so a result kept from an earlier read of that
      // path would show up as a wrong edition.
      write_file(package, package_builder(test.manifest, method).build().bytes);
      const Result<AppMetadata> metadata = resolve_app_metadata(directory.path().string(), package);
      EXPECT_EQ(edition_of(metadata), test.expected);
      // Cases that expect an error have no metadata to look into; for them the comparison of the
      // text above is the whole check.
      if (metadata) {
        EXPECT_EQ(metadata->app_directory, directory.path().string());
        EXPECT_EQ(metadata->package_path, package);
      }
    }
  }
}

// The splash image's name reaches AppMetadata as the manifest's main
// section gives it, and does not change the edition.
TEST(ResolveAppMetadataTest, CarriesTheSplashImageName) {
  // An attribute that is absent and one that stands only in a later section both arrive as an
  // empty string, while LaunchAttributes reports absence as std::nullopt. In the last case the
  // continuation " -bytes.png" loses its space and joins the path.
  const std::pair<std::string, std::string> cases[] = {
      {"Corvane-Premium: true\r\nSplashScreen-Image:  images/s.png \r\n", "images/s.png"},
      {"Corvane-Premium: true\r\n", ""},
      {"Corvane-Premium: true\r\n\r\nName: a\r\nSplashScreen-Image: s.png\r\n", ""},
      {"Corvane-Premium: true\r\nSplashScreen-Image: images/a-path-that-the-jar-tool-wraps-at-seventy-two\r\n "
       "-bytes.png\r\n",
       "images/a-path-that-the-jar-tool-wraps-at-seventy-two-bytes.png"},
  };
  TempDir directory;
  const std::string package = (directory.path() / "velmora.jar").string();
  for (const auto& [manifest, splash] : cases) {
    SCOPED_TRACE(manifest);
    write_file(package, package_builder(manifest).build().bytes);
    const Result<AppMetadata> metadata = resolve_app_metadata(directory.path().string(), package);
    // ASSERT and not EXPECT, because the lines below dereference the result. A failure ends the
    // test, so the remaining cases do not run.
    ASSERT_TRUE(metadata) << metadata.error().render();
    EXPECT_TRUE(metadata->premium);
    EXPECT_EQ(metadata->splash_image, splash);
  }
}

// A zstd payload may be several frames and a bzip2 one several streams; the
// manifest is all of them together, held to its declared size. The
// attribute is in the last part, so a reader that stops early misses it.
TEST(ResolveAppMetadataTest, ReadsManifestsOfSeveralFramesOrStreams) {
  const auto zstd = [](std::string_view text) { return compress(zip_method::zstd, text); };
  const auto bzip2 = [](std::string_view text) { return compress(zip_method::bzip2, text); };
  // A frame that decoders pass over, holding data of its own.
  std::string skippable;
  // The frame is a magic number, a little-endian length and that many bytes of data. The 7 is the
  // length of "ignored", so the two must be changed together.
  append_u32(skippable, 0x184D2A50);
  append_u32(skippable, 7);
  skippable += "ignored";
  const std::string mismatch = "invalid Zip archive: Entry data does not match its declared size";
  struct Case {
    const char* name;
    std::uint16_t method;
    std::string compressed;
    // Signed, so that a case can declare less than there is. Added to the unsigned size, -1 wraps
    // round to one less: 48 becomes 47.
    std::int64_t declared_difference;
    std::string expected;
  };
  // The halves are 23 and 25 bytes, 48 together. Declared as 47, the parts yield a byte too many;
  // declared as 49, the input ends a byte too soon. Both count as a mismatch, so the declared size
  // is neither a mere upper limit nor a mere lower one.
  const Case cases[] = {
      {"two zstd frames", zip_method::zstd, zstd(manifest_head) + zstd(manifest_tail), 0, "premium"},
      {"three zstd frames, the middle one empty", zip_method::zstd,
       zstd(manifest_head) + zstd("") + zstd(manifest_tail), 0, "premium"},
      {"a skippable frame between two zstd frames", zip_method::zstd,
       zstd(manifest_head) + skippable + zstd(manifest_tail), 0, "premium"},
      {"two bzip2 streams", zip_method::bzip2, bzip2(manifest_head) + bzip2(manifest_tail), 0, "premium"},
      {"three bzip2 streams, the middle one empty", zip_method::bzip2,
       bzip2(manifest_head) + bzip2("") + bzip2(manifest_tail), 0, "premium"},
      // Once the declared size is reached, what follows is not read, as
      // it never was after a single stream.
      {"a zstd frame followed by bytes that are no frame", zip_method::zstd, zstd(premium_manifest) + "trailing", 0,
       "premium"},
      {"a bzip2 stream followed by bytes that are no stream", zip_method::bzip2, bzip2(premium_manifest) + "trailing",
       0, "premium"},
      {"two zstd frames declared one byte shorter", zip_method::zstd, zstd(manifest_head) + zstd(manifest_tail), -1,
       mismatch},
      {"two zstd frames declared one byte longer", zip_method::zstd, zstd(manifest_head) + zstd(manifest_tail), 1,
       mismatch},
      {"two bzip2 streams declared one byte shorter", zip_method::bzip2, bzip2(manifest_head) + bzip2(manifest_tail),
       -1, mismatch},
      {"two bzip2 streams declared one byte longer", zip_method::bzip2, bzip2(manifest_head) + bzip2(manifest_tail), 1,
       mismatch},
      // The second stream alone would expand to 16 MiB; the output stops
      // one byte past the declared size all the same.
      {"a zstd frame followed by an expansion bomb", zip_method::zstd,
       zstd(manifest_head) + zstd(std::string(16u << 20, '\0')), 0, mismatch},
      {"a bzip2 stream followed by an expansion bomb", zip_method::bzip2,
       bzip2(manifest_head) + bzip2(std::string(16u << 20, '\0')), 0, mismatch},
  };
  TempDir directory;
  const std::string package = (directory.path() / "velmora.jar").string();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The content stays the whole manifest although `compressed` replaces the packed bytes,
    // because the builder takes the CRC from the content. In the valid cases the checksum thus
    // fits all the parts joined.
    write_file(package, package_builder({.name = "META-INF/MANIFEST.MF",
                                         .content = premium_manifest,
                                         .method = test.method,
                                         .compressed = test.compressed,
                                         .uncompressed_size = premium_manifest.size() + test.declared_difference})
                            .build()
                            .bytes);
    EXPECT_EQ(edition_of(resolve_app_metadata(directory.path().string(), package)), test.expected);
  }
}

// The step leaves no descriptor behind, whether it succeeds or fails.
TEST(ResolveAppMetadataTest, ClosesThePackage) {
  TempDir directory;
  const std::string package = (directory.path() / "velmora.jar").string();
  // One package that resolves and one that fails early, so both ways out are covered. Both
  // elements must be std::string, or the braced list has no common type to loop over.
  for (const std::string& bytes : {package_builder(premium_manifest).build().bytes, std::string("not a zip")}) {
    write_file(package, bytes);
    // Walking the directory opens a descriptor of its own, which is listed as well. It happens in
    // the same way in both counts, so it cancels out.
    const std::size_t before = std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    (void)resolve_app_metadata(directory.path().string(), package);
    EXPECT_EQ(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()), before);
  }
}

TEST(AppDirectoryTest, IsTheParentOfTheExecutable) {
  // Linux appends " (deleted)" to the link of a running program whose file has been removed. The
  // suffix is in the last path component, so taking the parent drops it. "/" and the empty path
  // have no parent to give and must fail, while "/starter" still yields "/".
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/velmora/starter", "/opt/velmora"},
      {"/opt/velmora//starter", "/opt/velmora"},
      {"/starter", "/"},
      {"/opt/velmora/starter (deleted)", "/opt/velmora"},
      {"/", "App dir error: app directory not found"},
      {"", "App dir error: app directory not found"},
  };
  for (const auto& [executable, expected] : cases) {
    SCOPED_TRACE(executable);
    const Result<std::string> directory = app_directory_of(executable);
    // The prefix is added by the test, which keeps an error text from being taken for a directory
    // in the shared column.
    EXPECT_EQ(directory ? *directory : "App dir error: " + directory.error().render(), expected);
  }

  const Result<std::string> found = find_app_directory();
  ASSERT_TRUE(found) << found.error().render();
  // The expected value comes from the link of the test program itself, so this holds wherever the
  // tests are built or run from.
  EXPECT_EQ(*found, fs::read_symlink("/proc/self/exe").parent_path().string());
}

}  // namespace
