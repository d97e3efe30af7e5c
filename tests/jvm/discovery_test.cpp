/*
 * Tests how a Java runtime is found and how its library directory is put into LD_LIBRARY_PATH.
 * Each discovery case builds a small file tree in a temporary directory, points the environment
 * variables and the working directory at it, runs the search and compares the path found. An
 * Environment object takes a snapshot before the changes and restores it when the case ends, so
 * cases do not affect one another. Expected paths use $ROOT, which is replaced once the directory
 * is known.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "launcher_harness.h"
#include "linux/jvm/java_runtime.h"

using namespace starter;

namespace fs = std::filesystem;

namespace {

// Discovery reads the process's environment and working directory, so each
// case sets both and the fixture puts them back afterwards.
class Environment {
public:
  // Must be built before the case changes anything, since it records the state at this moment.
  // Only the names given here are restored, and the name pointers are kept as they are, so they
  // have to outlive the object; the tests pass literals.
  explicit Environment(std::vector<const char*> names) {
    for (const char* name : names) {
      const char* value = std::getenv(name);
      // The value is copied because a later setenv or unsetenv may invalidate what getenv
      // returned. An unset variable is kept as nothing, apart from one set to an empty text.
      saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
    working_directory_ = fs::current_path();
  }
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name, value->c_str(), 1);
      else
        ::unsetenv(name);
    }
    fs::current_path(working_directory_);
  }

private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
  fs::path working_directory_;
};

// Unset and empty are different inputs here: an empty PATH has one empty element, while an unset
// one has none.
void set_or_unset(const char* name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

std::string replace_root(std::string text, const std::string& root) {
  // The search resumes behind the inserted root, so the replacement itself is never scanned again.
  // With root /tmp/t, "$ROOT/a:$ROOT/b" is replaced at 0, then searched from 6 and replaced at 9.
  // The 5 in the next line is the length of "$ROOT".
  for (std::size_t at = text.find("$ROOT"); at != std::string::npos; at = text.find("$ROOT", at + root.size()))
    text.replace(at, 5, root);
  return text;
}

// Builds a tree from lines "kind:path[=target]" under `root`: f a plain file,
// x an executable file, d a directory, l a symbolic link to `target`.
void make_tree(const fs::path& root, const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    const char kind = entry[0];
    // Skips the kind letter and the colon: "x:bin/java" leaves "bin/java".
    std::string path = entry.substr(2);
    std::string target;
    if (kind == 'l') {
      // The target is cut out first, because the next line shortens path. The split is at the
      // first equals sign, so a link's own path cannot contain one.
      target = path.substr(path.find('=') + 1);
      path = path.substr(0, path.find('='));
    }
    const fs::path full = root / path;
    // Creates missing parents and accepts existing ones, so an entry needs no separate lines for
    // its directories.
    fs::create_directories(full.parent_path());
    switch (kind) {
      case 'f':
      case 'x':
        // Empty files are enough, as the cases turn on location, type and permission and not on
        // content. The mode is then set by chmod, which the umask does not alter.
        write_file(full, "");
        ::chmod(full.c_str(), kind == 'x' ? 0755 : 0644);
        break;
      case 'd':
        fs::create_directories(full);
        break;
      case 'l':
        // The target need not exist, which is how the dangling link is made. A relative target
        // counts from the link's own directory: from app/jre/lib/server, four steps up reach the
        // case's root.
        fs::create_symlink(target, full);
        break;
      default:
        // FAIL returns from make_tree only, which is why the function returns void; the calling
        // test carries on with the tree as far as it was built.
        FAIL() << "bad tree entry " << entry;
    }
  }
}

struct DiscoveryCase {
  const char* name;
  std::vector<std::string> tree;
  std::optional<std::string> path;       // PATH; $ROOT is the case's directory
  std::optional<std::string> java_home;  // JAVA_HOME
  std::optional<std::string> expected;   // the library found; nothing: "JavaRuntime not found"
};

TEST(FindJavaRuntimeTest, SearchesJreThenPathThenJavaHome) {
  // Both library paths are relative to a runtime's home directory.
  const std::string server = "lib/server/libjvm.so";
  const std::string client = "lib/libjvm.so";
  // The home of a java on PATH is its path text with two components removed: $ROOT/usr/bin/java
  // gives $ROOT/usr, even when that java is a link into opt/jdk. The first acceptable java settles
  // the PATH step; if its home has no library, the search moves to JAVA_HOME and not to the next
  // PATH element. So with an empty element first and a java in the current directory, second/bin
  // is not tried.
  const DiscoveryCase cases[] = {
      {"jre beside the launcher wins over PATH and JAVA_HOME",
       {"f:app/jre/" + server, "x:opt/jdk/bin/java", "f:opt/jdk/" + server, "f:home/" + server},
       "$ROOT/opt/jdk/bin",
       "$ROOT/home",
       "$ROOT/app/jre/" + server},
      {"jre with both libraries gives the server one",
       {"f:app/jre/" + server, "f:app/jre/" + client},
       std::nullopt,
       std::nullopt,
       "$ROOT/app/jre/" + server},
      {"jre with lib/libjvm.so only", {"f:app/jre/" + client}, std::nullopt, std::nullopt, "$ROOT/app/jre/" + client},
      {"a library reached through a link counts",
       {"f:real/libjvm.so", "l:app/jre/" + server + "=../../../../real/libjvm.so"},
       std::nullopt,
       std::nullopt,
       "$ROOT/app/jre/" + server},
      {"a dangling link is not present",
       {"l:app/jre/" + server + "=nowhere", "f:app/jre/" + client},
       std::nullopt,
       std::nullopt,
       "$ROOT/app/jre/" + client},
      {"any kind of file counts as present",
       {"d:app/jre/" + server},
       std::nullopt,
       std::nullopt,
       "$ROOT/app/jre/" + server},
      {"PATH comes before JAVA_HOME",
       {"x:opt/jdk/bin/java", "f:opt/jdk/" + server, "f:home/" + server},
       "$ROOT/opt/jdk/bin",
       "$ROOT/home",
       "$ROOT/opt/jdk/" + server},
      {"PATH runtime with lib/libjvm.so only",
       {"x:opt/jdk/bin/java", "f:opt/jdk/" + client},
       "$ROOT/opt/jdk/bin",
       std::nullopt,
       "$ROOT/opt/jdk/" + client},
      {"a link on PATH is not followed: its own parent's parent is probed",
       {"x:opt/jdk/bin/java", "f:opt/jdk/" + server, "l:usr/bin/java=../../opt/jdk/bin/java", "f:usr/" + server},
       "$ROOT/usr/bin",
       std::nullopt,
       "$ROOT/usr/" + server},
      {"a link on PATH without a runtime at its textual home goes on to JAVA_HOME",
       {"x:opt/jdk/bin/java", "f:opt/jdk/" + server, "l:usr/bin/java=../../opt/jdk/bin/java", "f:home/" + server},
       "$ROOT/usr/bin:$ROOT/opt/jdk/bin",
       "$ROOT/home",
       "$ROOT/home/" + server},
      {"only the first java on PATH is considered",
       {"x:first/bin/java", "x:second/bin/java", "f:second/" + server},
       "$ROOT/first/bin:$ROOT/second/bin",
       std::nullopt,
       std::nullopt},
      {"a java without execute permission is passed over",
       {"f:first/bin/java", "f:first/" + server, "x:second/bin/java", "f:second/" + server},
       "$ROOT/first/bin:$ROOT/second/bin",
       std::nullopt,
       "$ROOT/second/" + server},
      {"a directory named java is passed over",
       {"d:first/bin/java", "f:first/" + server, "x:second/bin/java", "f:second/" + server},
       "$ROOT/first/bin:$ROOT/second/bin",
       std::nullopt,
       "$ROOT/second/" + server},
      {"an executable java reached through a link is accepted",
       {"x:real/java", "l:first/bin/java=../../real/java", "f:first/" + server},
       "$ROOT/first/bin",
       std::nullopt,
       "$ROOT/first/" + server},
      {"a PATH element that names no directory is passed over",
       {"x:second/bin/java", "f:second/" + server},
       "$ROOT/missing:$ROOT/second/bin",
       std::nullopt,
       "$ROOT/second/" + server},
      {"an empty PATH element is the current directory, whose java has no grandparent",
       {"x:java", "f:" + server, "x:second/bin/java", "f:second/" + server, "f:home/" + server},
       ":$ROOT/second/bin",
       "$ROOT/home",
       "$ROOT/home/" + server},
      {"an empty PATH element without a java there is passed over",
       {"x:second/bin/java", "f:second/" + server},
       ":$ROOT/second/bin",
       std::nullopt,
       "$ROOT/second/" + server},
      {"an empty PATH value is one empty element",
       {"x:java", "f:home/" + server},
       "",
       "$ROOT/home",
       "$ROOT/home/" + server},
      {"a relative PATH element gives a relative home",
       {"x:second/bin/java", "f:second/" + server},
       "second/bin",
       std::nullopt,
       "second/" + server},
      {"an element ending in a slash",
       {"x:second/bin/java", "f:second/" + server},
       "$ROOT/second/bin/",
       std::nullopt,
       "$ROOT/second/" + server},
      {"PATH unset goes on to JAVA_HOME", {"f:home/" + client}, std::nullopt, "$ROOT/home", "$ROOT/home/" + client},
      // The current directory may be a downloaded folder: its library is
      // never loaded through an empty JAVA_HOME.
      {"an empty JAVA_HOME counts as unset", {"f:" + server, "f:" + client}, std::nullopt, "", std::nullopt},
      {"an empty JAVA_HOME after a PATH without a runtime",
       {"x:tools/bin/java", "f:" + server},
       "$ROOT/tools/bin",
       "",
       std::nullopt},
      {"JAVA_HOME that is not valid UTF-8 counts as unset",
       {"f:home\xff/" + server},
       std::nullopt,
       "$ROOT/home\xff",
       std::nullopt},
      {"JAVA_HOME without a library", {"d:home"}, std::nullopt, "$ROOT/home", std::nullopt},
      {"nothing anywhere", {}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const DiscoveryCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const std::string root_text = root.path().string();
    make_tree(root.path(), c.tree);
    // Many trees have no app entry, so the launcher's directory is created here for every case.
    fs::create_directories(root.path() / "app");
    // Declared after root, so it is destroyed first: the working directory leaves the temporary
    // tree before the TempDir object goes.
    Environment environment({"PATH", "JAVA_HOME"});
    // Empty and relative PATH elements are resolved from here, so they meet the case's tree and
    // not the directory the tests were started in.
    fs::current_path(root.path());
    // A case without a PATH removes the variable, which keeps a Java installed on the machine from
    // deciding the result.
    set_or_unset("PATH", c.path ? std::optional(replace_root(*c.path, root_text)) : std::nullopt);
    set_or_unset("JAVA_HOME", c.java_home ? std::optional(replace_root(*c.java_home, root_text)) : std::nullopt);

    const Result<JavaRuntime> found = find_java_runtime(root_text + "/app");
    if (c.expected) {
      // The message after << is evaluated only when the assertion fails, so error() is read only
      // if there is no value. The ASSERT_FALSE below relies on the same for the path.
      ASSERT_TRUE(found.has_value()) << found.error().render();
      // An exact text comparison: a relative PATH element has to give a relative library path. An
      // expectation without $ROOT passes through replace_root unchanged.
      EXPECT_EQ(found->libjvm_path, replace_root(*c.expected, root_text));
    } else {
      ASSERT_FALSE(found.has_value()) << found->libjvm_path;
      EXPECT_EQ(found.error().render(), "JavaRuntime not found");
    }
  }
}

// Looks at the PATH split alone. An empty element gives the bare name "java", without "./" or a
// directory in front, wherever in the list it stands.
TEST(FindJavaOnPathTest, KeepsEveryEmptyElement) {
  struct Case {
    const char* name;
    std::optional<std::string> path;
    std::optional<std::string> expected;
  };
  // The current directory holds an executable java, and so does $ROOT/bin.
  const Case cases[] = {
      {"unset", std::nullopt, std::nullopt},
      {"empty value", "", "java"},
      {"leading colon", ":$ROOT/bin", "java"},
      {"trailing colon", "$ROOT/missing:", "java"},
      {"doubled colon", "$ROOT/missing::$ROOT/bin", "java"},
      {"no empty element", "$ROOT/missing:$ROOT/bin", "$ROOT/bin/java"},
      {"no second slash after one that ends the element", "$ROOT/bin/", "$ROOT/bin/java"},
      {"nothing acceptable", "$ROOT/missing:$ROOT", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const std::string root_text = root.path().string();
    // Neither java lies directly in $ROOT, so the "nothing acceptable" case can name $ROOT itself
    // as an element that exists but holds none.
    make_tree(root.path(), {"x:work/java", "x:bin/java"});
    Environment environment({"PATH"});
    // With work as the current directory, the plain result "java" can come only from an empty
    // element, while $ROOT/bin/java can come only from a named one.
    fs::current_path(root.path() / "work");
    set_or_unset("PATH", c.path ? std::optional(replace_root(*c.path, root_text)) : std::nullopt);
    const std::optional<std::string> found = find_java_on_path();
    EXPECT_EQ(found, c.expected ? std::optional(replace_root(*c.expected, root_text)) : std::nullopt);
  }
}

TEST(PrependLibraryPathTest, PutsTheLibraryDirectoryFirst) {
  struct Case {
    const char* name;
    std::string library;
    std::optional<std::string> previous;
    std::string expected;
  };
  // An unset, empty or non-UTF-8 previous value leaves the library's directory alone, with no
  // separator behind it. The UTF-8 condition covers the previous value only; the directory's own
  // bytes are kept.
  const Case cases[] = {
      {"unset", "/opt/jdk/lib/server/libjvm.so", std::nullopt, "/opt/jdk/lib/server"},
      {"empty", "/opt/jdk/lib/server/libjvm.so", "", "/opt/jdk/lib/server"},
      {"two directories", "/opt/jdk/lib/server/libjvm.so", "/a:/b", "/opt/jdk/lib/server;/a:/b"},
      {"a single colon is a value", "/opt/jdk/lib/libjvm.so", ":", "/opt/jdk/lib;:"},
      {"not valid UTF-8 counts as unset", "/opt/jdk/lib/server/libjvm.so", "/a\xff", "/opt/jdk/lib/server"},
      {"relative library", "lib/server/libjvm.so", "/a", "lib/server;/a"},
      {"a directory that is not UTF-8 is passed through", "/opt/j\xe9/lib/server/libjvm.so", "/a",
       "/opt/j\xe9/lib/server;/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes its snapshot anew in each round, so the value set for one case is undone before the
    // next begins.
    Environment environment({"LD_LIBRARY_PATH"});
    set_or_unset("LD_LIBRARY_PATH", c.previous);
    // The runtime is made by hand from the path text, so this test needs no file tree and no
    // search.
    prepend_library_path(JavaRuntime{c.library});
    const char* value = std::getenv("LD_LIBRARY_PATH");
    // Has to stop the test here, because building a std::string from a null pointer is undefined.
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(value), c.expected);
  }
}

}  // namespace
