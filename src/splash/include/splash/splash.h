#pragma once

/// The application's splash screen, as the java command shows it: the image
/// its jar's manifest names, shown through the runtime's own splash library
/// before the machine is created, so that the application reaches it with
/// java.awt.SplashScreen and the toolkit closes it at the first window.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace starter {

/// The largest image entry read from the package, before decoding.
inline constexpr std::uint64_t splash_entry_size_limit = std::uint64_t{32} * 1024 * 1024;

/// How long a display may take to answer before the launch goes on without
/// a splash.
inline constexpr int splash_display_budget_ms = 500;

struct SplashRequest {
  std::string_view package_path;
  std::string_view image_name;   ///< the manifest's SplashScreen-Image; empty for none
  std::string_view libjvm_path;  ///< the runtime library, whose home holds the splash library
  bool hide_window = false;
};

/// The splash on its way, in two steps around the loading of the runtime
/// library, which takes the longest: `prepare` does what needs no runtime
/// library (reads and checks the image, starts asking the display) and
/// returns without waiting for the display; `show` then shows it through the
/// splash library, which may depend on the runtime library.
///
/// Never fails, and lets no exception out: without a display, with one
/// that refuses or does not answer in time, without the image entry or
/// without a splash library in the runtime, or out of memory, nothing
/// happens. For an image it will not hand over (too many
/// pixels, not a PNG, JPEG or GIF) or that the library cannot decode, `show`
/// gives the one line, ending in a line feed, that the launch writes to
/// standard error; otherwise an empty text. The library's own messages are
/// kept off standard error.
class PendingSplash {
public:
  [[nodiscard]] static PendingSplash prepare(const SplashRequest& request);

  /// Loads the splash library ahead of the runtime library when there is a
  /// splash to show and the library stands alone, so that the runtime
  /// library can load while the image is decoded; says whether it did. Waits
  /// for the display's answer first: without one, nothing is loaded. One
  /// that links to the runtime library (Debian's does) is left to `show`.
  bool load_library_first();

  /// Call once, after the runtime library is loaded (or while it loads on
  /// another thread, when the library was loaded first). Decodes the image
  /// and starts the splash's window.
  [[nodiscard]] std::string show();

  /// Hands the splash library the names that the application's
  /// SplashScreen.getImageURL() gives. The library sets the process's
  /// locale from the environment to read them, so call it only while no
  /// other launcher thread runs anything that reads the locale or loads a
  /// library; every category of the locale is put back as it was found.
  void name_image();

  PendingSplash(PendingSplash&&) noexcept;
  PendingSplash& operator=(PendingSplash&&) noexcept;
  ~PendingSplash();

private:
  struct State;
  explicit PendingSplash(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;  ///< null when there is nothing to show or say
};

/// Takes down the splash that this process shows, if any, through the
/// library's SplashClose, and waits a bounded time for its window thread to
/// end, so that a failed launch does not end the process while that thread
/// is inside the X library.
void close_shown_splash();

/// The splash library of the runtime whose libjvm.so is `libjvm_path`
/// (lib/server/libjvm.so or lib/libjvm.so): the home's lib/libsplashscreen.so.
std::string splash_library_path(std::string_view libjvm_path);

/// The scale the java command reads for the splash: J2D_UISCALE, else
/// GDK_SCALE, each taken when it reads as a number of at least 1, as a
/// whole number; 1 otherwise.
int splash_scale(const char* j2d_uiscale, const char* gdk_scale);

/// The entry names of the image's scaled variants for `scale` above 1, in
/// the order they are tried: "@<scale*100>pct", then "@<scale>x", put
/// before the name's last ".", or at its end when it has none.
std::vector<std::string> scaled_image_names(std::string_view image_name, int scale);

}  // namespace starter
