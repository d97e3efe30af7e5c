#include "splash/splash.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "package/zip_reader.h"
#include "display_probe.h"
#include "image_header.h"
#include "library_needs.h"
#include "utils/system.h"
#include "utils/text.h"

namespace starter {

namespace {

// The splash library's entry points, as the java command calls them
// (java.desktop's splashscreen_impl.c).
using SplashInitEntry = int (*)();
using SplashSetFileJarNameEntry = void (*)(const char* file_name, const char* jar_name);
using SplashSetScaleFactorEntry = void (*)(float scale);
using SplashLoadMemoryEntry = int (*)(void* data, int size);
using SplashCloseEntry = void (*)();

// How long a failed launch waits for the splash's window thread to be ready
// for the close (window_thread_ready), then to end.
constexpr auto window_thread_start_wait = std::chrono::milliseconds(2000);
constexpr auto window_thread_end_wait = std::chrono::milliseconds(500);

// The one line a splash may add to the error log.
std::string not_shown(std::string_view image_name, std::string_view reason) {
  return "[Starter] Splash screen " + std::string(image_name) + " not shown: " + std::string(reason) + "\n";
}

// Standard error goes to /dev/null while it lives: the client library and
// the image decoders print on their own, and what they say is not the
// application's.
class SilencedStandardError {
public:
  SilencedStandardError() {
    UniqueFd null(retry_on_eintr([] { return ::open("/dev/null", O_WRONLY | O_CLOEXEC); }));
    if (!null) return;
    saved_ = UniqueFd(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
    if (saved_ && !duplicate_onto(null.get(), StandardStream::Error)) saved_.reset();
  }
  ~SilencedStandardError() {
    if (saved_) (void)duplicate_onto(saved_.get(), StandardStream::Error);
  }
  SilencedStandardError(const SilencedStandardError&) = delete;
  SilencedStandardError& operator=(const SilencedStandardError&) = delete;

private:
  UniqueFd saved_;
};

// Every category of the process's locale, as found, put back as it was: the
// splash library sets them all from the environment to read the names it
// is given (SplashConvertStringAlloc) and then sets that same value again
// instead of the one it found, so the machine would be created in the
// user's locale, where its option parser reads numbers in the locale's
// format ("-XX:MaxRAMPercentage=12.5" is refused under de_DE). A query of
// LC_ALL would give one composite name; each category is kept on its own.
class SavedLocale {
public:
  SavedLocale() {
    for (std::size_t i = 0; i < categories_.size(); ++i) {
      const char* name = std::setlocale(categories_[i], nullptr);
      if (name) names_[i] = name;
    }
  }
  ~SavedLocale() {
    for (std::size_t i = 0; i < categories_.size(); ++i)
      if (!names_[i].empty()) (void)std::setlocale(categories_[i], names_[i].c_str());
  }
  SavedLocale(const SavedLocale&) = delete;
  SavedLocale& operator=(const SavedLocale&) = delete;

private:
  static constexpr std::array categories_{LC_CTYPE,    LC_NUMERIC,   LC_TIME,        LC_COLLATE,
                                          LC_MONETARY, LC_MESSAGES,  LC_PAPER,       LC_NAME,
                                          LC_ADDRESS,  LC_TELEPHONE, LC_MEASUREMENT, LC_IDENTIFICATION};
  std::array<std::string, categories_.size()> names_;
};

// The threads of this process, by their ids in /proc/self/task.
std::set<pid_t> process_threads() {
  std::set<pid_t> threads;
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return threads;
  while (const dirent* entry = ::readdir(tasks)) {
    const long id = std::strtol(entry->d_name, nullptr, 10);
    if (id > 0) threads.insert(static_cast<pid_t>(id));
  }
  ::closedir(tasks);
  return threads;
}

// The directory of one of this process's threads in /proc.
std::string task_directory(pid_t thread) { return "/proc/self/task/" + std::to_string(thread); }

// The first line of a small file of /proc, without its line feed; empty when
// it cannot be read.
std::string first_proc_line(const std::string& path) {
  const UniqueFd file(retry_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!file) return {};
  std::array<char, 128> buffer{};
  const auto read = read_some(file.get(), buffer.data(), buffer.size());
  if (!read) return {};
  const std::string_view text(buffer.data(), *read);
  return std::string(text.substr(0, text.find('\n')));
}

// Whether a close now reaches the window thread `thread`. The library's
// window thread makes the pipe that SplashClose writes its request to as
// the first thing it does, before it waits in poll for anything (its X
// connection's replies, then its events); a close made before that finds
// no pipe, and the window then stays up until the process ends. So the
// thread is ready once it is gone or waits in poll: the kernel's function
// it sleeps in says so (by name, the same on every machine type, the
// emulator's included), else its system call's number. A thread that can
// be read neither way is not waited for.
bool window_thread_ready(pid_t thread) {
  const std::string task = task_directory(thread);
  if (::access(task.c_str(), F_OK) != 0) return true;
  const std::string sleeps_in = first_proc_line(task + "/wchan");
  if (!sleeps_in.empty() && sleeps_in != "0") return sleeps_in.find("poll") != std::string::npos;
  const std::string call = first_proc_line(task + "/syscall");
  if (call.empty()) return true;
  const long number = std::strtol(call.c_str(), nullptr, 10);
  if (call.starts_with("running") || number < 0) return false;
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

// The splash this process shows, for `close_shown_splash`: the library is
// process-wide, and so is its window.
struct ShownSplash {
  void* library = nullptr;
  std::set<pid_t> window_threads;  ///< the threads that appeared while it started
};
ShownSplash shown_splash;

struct SplashImage {
  std::string bytes;
  int scale = 1;  ///< of the variant found
};

enum class ReadOutcome { Found, Missing, Failed };

// The entry, or a scaled variant of it first; `failure` says why it could
// not be read when it is there.
ReadOutcome read_image(const SplashRequest& request, SplashImage& image, std::string& failure) {
  const std::string package(request.package_path);
  const UniqueFd file(retry_on_eintr([&] { return ::open(package.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
  if (!file) return ReadOutcome::Missing;
  const int scale = splash_scale(std::getenv("J2D_UISCALE"), std::getenv("GDK_SCALE"));
  std::vector<std::string> names = scaled_image_names(request.image_name, scale);
  names.emplace_back(request.image_name);
  for (const std::string& name : names) {
    auto entry = find_zip_entry(file.get(), name);
    if (!entry) {
      if (entry.error().kind == ArchiveErrorKind::FileNotFound) continue;
      return ReadOutcome::Missing;  // the package itself is at fault; the launch will say so
    }
    auto content = read_zip_entry(file.get(), *entry, splash_entry_size_limit);
    if (!content) {
      failure = render_archive_error(content.error());
      return ReadOutcome::Failed;
    }
    image.bytes = std::move(*content);
    image.scale = name == request.image_name ? 1 : scale;
    return ReadOutcome::Found;
  }
  return ReadOutcome::Missing;
}

// Whether the splash library can load before the runtime library: it
// needs neither the runtime library nor the library that needs it.
// Debian's runtimes build it linked to both; a dlopen of it would fail
// before them, after a needless wait for the display.
bool stands_alone(const std::string& library_path) {
  const auto needs = needed_libraries(library_path.c_str());
  if (!needs) return false;
  for (const std::string& name : *needs)
    if (name == "libjvm.so" || name == "libjava.so") return false;
  return true;
}

// What `show` calls, looked up as soon as the library is loaded: a lookup
// after the runtime library's load has begun on the other thread would wait
// for that load's end before the image is decoded.
struct ShowEntries {
  SplashInitEntry init = nullptr;
  SplashSetScaleFactorEntry set_scale = nullptr;
  SplashLoadMemoryEntry load = nullptr;
};

std::optional<ShowEntries> show_entries(void* library) {
  const ShowEntries entries{.init = library_function<SplashInitEntry>(library, "SplashInit"),
                            .set_scale = library_function<SplashSetScaleFactorEntry>(library, "SplashSetScaleFactor"),
                            .load = library_function<SplashLoadMemoryEntry>(library, "SplashLoadMemory")};
  if (!entries.init || !entries.set_scale || !entries.load) return std::nullopt;
  return entries;
}

}  // namespace

std::string splash_library_path(std::string_view libjvm_path) {
  std::string_view directory = textual_parent(libjvm_path).value_or("");
  // lib/server/libjvm.so: one level more up to lib.
  if (!directory.ends_with("/lib") && directory != "lib") directory = textual_parent(directory).value_or("");
  return join_path(directory, "libsplashscreen.so");
}

int splash_scale(const char* j2d_uiscale, const char* gdk_scale) {
  for (const char* value : {j2d_uiscale, gdk_scale}) {
    if (!value) continue;
    const double scale = std::strtod(value, nullptr);
    if (scale >= 1 && scale < 1000) return static_cast<int>(scale);
  }
  return 1;
}

std::vector<std::string> scaled_image_names(std::string_view image_name, int scale) {
  if (scale <= 1) return {};
  const std::size_t dot = image_name.rfind('.');
  const std::string_view stem = image_name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : image_name.substr(dot);
  const std::string count = std::to_string(scale);
  return {std::string(stem) + "@" + count + "00pct" + std::string(extension),
          std::string(stem) + "@" + count + "x" + std::string(extension)};
}

struct PendingSplash::State {
  std::string not_shown;  ///< the line to give, when the image was refused before any display work
  std::string package_path;
  std::string image_name;
  std::string library_path;
  SplashImage image;
  DisplayProbe display;
  void* library = nullptr;             ///< once loaded: ahead of the runtime library, or by `show`
  std::optional<ShowEntries> entries;  ///< found with a library loaded ahead
};

PendingSplash::PendingSplash(std::unique_ptr<State> state) : state_(std::move(state)) {}
PendingSplash::PendingSplash(PendingSplash&&) noexcept = default;
PendingSplash& PendingSplash::operator=(PendingSplash&&) noexcept = default;
PendingSplash::~PendingSplash() = default;

// Out of memory, say, the launch goes on without a splash.
PendingSplash PendingSplash::prepare(const SplashRequest& request) try {
  const auto refused = [&](const std::string& reason) {
    auto state = std::make_unique<State>();
    state->not_shown = not_shown(request.image_name, reason);
    return PendingSplash(std::move(state));
  };
  if (request.image_name.empty() || request.hide_window) return PendingSplash(nullptr);
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return PendingSplash(nullptr);
  std::string library_path = splash_library_path(request.libjvm_path);
  if (::access(library_path.c_str(), R_OK) != 0) return PendingSplash(nullptr);  // a headless runtime

  SplashImage image;
  std::string failure;
  switch (read_image(request, image, failure)) {
    case ReadOutcome::Missing:
      return PendingSplash(nullptr);
    case ReadOutcome::Failed:
      return refused("the entry cannot be read: " + failure);
    case ReadOutcome::Found:
      break;
  }
  const auto header = read_image_header(image.bytes);
  if (!header) return refused(header.error());
  if (header->pixels > splash_pixel_limit)
    return refused(std::to_string(header->width) + "x" + std::to_string(header->height) +
                   (header->frames > 1 ? " pixels in several frames" : " pixels") + ", more than " +
                   std::to_string(splash_pixel_limit));

  auto state = std::make_unique<State>();
  state->package_path = request.package_path;
  state->image_name = request.image_name;
  state->library_path = std::move(library_path);
  state->image = std::move(image);
  state->display = DisplayProbe::start(display, std::chrono::milliseconds(splash_display_budget_ms));
  return PendingSplash(std::move(state));
} catch (const std::exception&) {
  return PendingSplash(nullptr);
}

// Global binding: the toolkit closes the splash at the first window by
// finding SplashClose in the process. Never closed, like the runtime.
bool PendingSplash::load_library_first() try {
  if (!state_ || !state_->not_shown.empty() || !stands_alone(state_->library_path)) return false;
  if (!state_->display.answered()) return false;
  state_->library = ::dlopen(state_->library_path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!state_->library) return false;
  state_->entries = show_entries(state_->library);
  return true;
} catch (const std::exception&) {
  return false;
}

// Out of memory, say, the launch goes on without a splash.
std::string PendingSplash::show() try {
  std::unique_ptr<State> state = std::move(state_);
  if (!state) return {};
  if (!state->not_shown.empty()) return state->not_shown;
  // Where load_library_first has given up on the display, this is that same
  // decision, whatever the display has said since.
  if (!state->display.answered()) return {};

  void* library = state->library ? state->library : ::dlopen(state->library_path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!library) return {};
  const std::optional<ShowEntries> entries = state->library ? state->entries : show_entries(library);
  if (!entries) return {};

  // The image is decoded here, on this thread, before the library starts
  // the splash's own thread, which is told apart by its appearing.
  bool shown = false;
  const std::set<pid_t> threads_before = process_threads();
  {
    const SilencedStandardError silenced;
    if (entries->init() == 0) return {};
    entries->set_scale(static_cast<float>(state->image.scale));
    shown = entries->load(state->image.bytes.data(), static_cast<int>(state->image.bytes.size())) != 0;
  }
  if (!shown) return not_shown(state->image_name, "the image cannot be decoded");
  shown_splash.library = library;
  for (const pid_t thread : process_threads())
    if (!threads_before.contains(thread)) shown_splash.window_threads.insert(thread);
  // Kept for name_image.
  state->library = library;
  state->image.bytes = {};
  state_ = std::move(state);
  return {};
} catch (const std::exception&) {
  return {};
}

void PendingSplash::name_image() try {
  const std::unique_ptr<State> state = std::move(state_);
  if (!state || !state->library) return;
  const auto set_names = library_function<SplashSetFileJarNameEntry>(state->library, "SplashSetFileJarName");
  if (!set_names) return;
  // After the load, which clears them: the names the application's
  // SplashScreen.getImageURL() gives, the entry and its jar.
  const std::string jar = to_text_lossy(state->package_path);
  const SavedLocale saved;
  set_names(state->image_name.c_str(), jar.c_str());
} catch (const std::exception&) {
  // Out of memory, say: the names are left unset, and getImageURL() then
  // gives none. Nothing else is owed: the locale is only changed inside
  // the library's call, which throws nothing.
  return;
}

void close_shown_splash() {
  if (!shown_splash.library) return;
  const auto close = library_function<SplashCloseEntry>(shown_splash.library, "SplashClose");
  shown_splash.library = nullptr;
  if (!close) return;
  // SplashClose only asks the window thread to stop, through a pipe that
  // thread makes when it starts: on a busy machine a launch that fails at
  // once can get here before it has, so the close waits for it, bounded.
  const auto ready_deadline = std::chrono::steady_clock::now() + window_thread_start_wait;
  for (const pid_t thread : shown_splash.window_threads)
    while (!window_thread_ready(thread) && std::chrono::steady_clock::now() < ready_deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The window thread then destroys the window and closes its display. The
  // process must not end while it is inside the X library, so its end is
  // awaited, bounded.
  close();
  const auto deadline = std::chrono::steady_clock::now() + window_thread_end_wait;
  for (const pid_t thread : shown_splash.window_threads) {
    const std::string task = task_directory(thread);
    while (::access(task.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace starter
