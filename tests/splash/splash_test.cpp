#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <random>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "display_probe.h"
#include "image_header.h"
#include "library_needs.h"
#include "splash/splash.h"
#include "utils/system.h"
#include "zip_builder.h"

using namespace starter;

namespace {

std::string u32_be(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}
std::string u16_be(std::uint32_t value) { return {static_cast<char>(value >> 8), static_cast<char>(value)}; }
std::string u16_le(std::uint32_t value) { return {static_cast<char>(value), static_cast<char>(value >> 8)}; }

std::string png(std::uint32_t width, std::uint32_t height) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + u32_be(13) + "IHDR" + u32_be(width) + u32_be(height) +
         std::string("\x08\x02\0\0\0", 5) + "crc!";
}

std::string jpeg_segment(unsigned char marker, std::string body) {
  return std::string{'\xFF', static_cast<char>(marker)} + u16_be(static_cast<std::uint32_t>(body.size() + 2)) + body;
}

std::string jpeg(std::uint32_t width, std::uint32_t height, unsigned char frame_marker = 0xC0) {
  return std::string("\xFF\xD8", 2) + jpeg_segment(0xE0, "JFIF\0\x01\x01") + std::string("\xFF\xFF", 2) +
         jpeg_segment(0xC4, std::string(20, '\x01')) +
         jpeg_segment(frame_marker, "\x08" + u16_be(height) + u16_be(width) + std::string("\x03\x01\x11\x00", 4)) +
         std::string("\xFF\xDA", 2);
}

// A GIF: the screen, then `frames` image descriptors of the given size,
// each with a graphic control extension before it.
std::string gif(std::uint32_t width, std::uint32_t height, int frames, std::uint32_t frame_width,
                std::uint32_t frame_height) {
  std::string data = "GIF89a" + u16_le(width) + u16_le(height) + std::string("\x80\0\0", 3) + std::string(6, '\0');
  for (int i = 0; i < frames; ++i) {
    data += std::string("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8);
    data += "\x2C" + u16_le(0) + u16_le(0) + u16_le(frame_width) + u16_le(frame_height) + std::string(1, '\0');
    data += std::string("\x02\x02\x44\x01\x00", 5);
  }
  return data + ";";
}

TEST(ImageHeaderTest, ReadsTheDeclaredSizeOfEachFormat) {
  struct Case {
    const char* name;
    std::string image;
    std::string expected;  // "WxH frames pixels" or the failure
  };
  const std::uint64_t limit = splash_pixel_limit;
  const Case cases[] = {
      {"PNG", png(480, 300), "480x300 1 144000"},
      {"PNG past the limit", png(5000, 5000), "5000x5000 1 25000000"},
      {"PNG at the largest size", png(0x7FFFFFFF, 0x7FFFFFFF), "2147483647x2147483647 1 4611686014132420609"},
      {"PNG of zero width", png(0, 10), "a PNG header with an invalid size"},
      {"PNG without IHDR first", std::string("\x89PNG\r\n\x1a\n", 8) + u32_be(13) + "IDAT" + u32_be(1) + u32_be(1),
       "not a PNG image with a header"},
      {"PNG cut in its header", png(480, 300).substr(0, 20), "not a PNG image with a header"},
      {"JPEG, baseline", jpeg(640, 480), "640x480 1 307200"},
      {"JPEG, progressive", jpeg(1024, 768, 0xC2), "1024x768 1 786432"},
      {"JPEG, huffman table marker is no frame", jpeg(10, 10, 0xC4), "a JPEG image without a frame header"},
      {"JPEG of zero height", jpeg(10, 0), "a JPEG header with an invalid size"},
      {"JPEG cut before its frame", jpeg(640, 480).substr(0, 30), "a JPEG image without a frame header"},
      {"JPEG with a zero segment length", std::string("\xFF\xD8\xFF\xE0\x00\x00", 6), "a malformed JPEG image"},
      {"JPEG with noise between segments", std::string("\xFF\xD8\x12\x34\x56\x78", 6), "a malformed JPEG image"},
      {"GIF, one frame", gif(240, 150, 1, 240, 150), "240x150 1 36000"},
      {"GIF, three frames", gif(240, 150, 3, 10, 10), "240x150 3 108000"},
      {"GIF, a frame larger than its screen", gif(10, 10, 1, 4000, 4000), "10x10 1 16000000"},
      // Frames are counted until the limit is passed, no further.
      {"GIF, a flood of frames", gif(1024, 1024, 100, 1, 1), "1024x1024 5 5242880"},
      {"GIF without frames", gif(10, 10, 0, 0, 0), "a GIF image without a frame"},
      {"GIF with a zero screen", gif(0, 10, 1, 1, 1), "a GIF header with an invalid size"},
      {"GIF87a signature only", "GIF87a", "not a GIF image"},
      {"empty", "", "an empty image"},
      {"BMP", "BM\x36\x00\x00\x00", "not a PNG, JPEG or GIF image"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const auto header = read_image_header(test.image);
    const std::string got = header ? std::to_string(header->width) + "x" + std::to_string(header->height) + " " +
                                         std::to_string(header->frames) + " " + std::to_string(header->pixels)
                                   : header.error();
    EXPECT_EQ(got, test.expected);
  }
  EXPECT_LE(png(2560, 1600).size(), 100u);
  EXPECT_TRUE(read_image_header(png(2560, 1600))->pixels <= limit);
  EXPECT_TRUE(read_image_header(png(2561, 1638))->pixels > limit);
}

TEST(SplashNamesTest, LibraryScaleAndScaledVariants) {
  const std::pair<std::string, std::string> libraries[] = {
      {"/usr/lib/jvm/jdk/lib/server/libjvm.so", "/usr/lib/jvm/jdk/lib/libsplashscreen.so"},
      {"/opt/jre/lib/libjvm.so", "/opt/jre/lib/libsplashscreen.so"},
      {"jre/lib/server/libjvm.so", "jre/lib/libsplashscreen.so"},
      {"lib/libjvm.so", "lib/libsplashscreen.so"},
  };
  for (const auto& [libjvm, expected] : libraries) EXPECT_EQ(splash_library_path(libjvm), expected) << libjvm;

  struct ScaleCase {
    const char* j2d;
    const char* gdk;
    int expected;
  };
  const ScaleCase scales[] = {
      {nullptr, nullptr, 1}, {"2", nullptr, 2}, {nullptr, "2", 2}, {"3", "2", 3},  {"2.7", nullptr, 2},
      {"0.5", "2", 2},       {"x", nullptr, 1}, {"", "", 1},       {"-2", "3", 3}, {"1e9", nullptr, 1},
  };
  for (const ScaleCase& test : scales) {
    SCOPED_TRACE(std::string(test.j2d ? test.j2d : "unset") + " " + (test.gdk ? test.gdk : "unset"));
    EXPECT_EQ(splash_scale(test.j2d, test.gdk), test.expected);
  }

  using Names = std::vector<std::string>;
  EXPECT_EQ(scaled_image_names("images/splash.png", 1), Names{});
  EXPECT_EQ(scaled_image_names("images/splash.png", 2), (Names{"images/splash@200pct.png", "images/splash@2x.png"}));
  EXPECT_EQ(scaled_image_names("splash", 3), (Names{"splash@300pct", "splash@3x"}));
  // The last dot of the whole name, as the java command takes it.
  EXPECT_EQ(scaled_image_names("a.d/splash", 2), (Names{"a@200pct.d/splash", "a@2x.d/splash"}));
}

// A 64-bit ELF shared library, headers only: one loaded segment over the
// whole file, a dynamic section with `needs` and a string table.
struct ElfFixture {
  std::vector<std::string> needs;
  std::uint64_t string_table_address = 0x1000;  // the segment is loaded at 0x1000
  std::int64_t string_table_size_change = 0;
  std::uint64_t needed_offset_change = 0;
  unsigned char elf_class = ELFCLASS64;

  std::string bytes() const {
    std::string strings(1, '\0');
    std::vector<Elf64_Dyn> dynamic;
    for (const std::string& name : needs) {
      dynamic.push_back({DT_NEEDED, {strings.size() + needed_offset_change}});
      strings += name + '\0';
    }
    const std::uint64_t strings_offset = sizeof(Elf64_Ehdr) + 2 * sizeof(Elf64_Phdr);
    const std::uint64_t dynamic_offset = strings_offset + strings.size();
    dynamic.push_back({DT_STRTAB, {string_table_address + strings_offset}});
    dynamic.push_back(
        {DT_STRSZ, {static_cast<std::uint64_t>(static_cast<std::int64_t>(strings.size()) + string_table_size_change)}});
    dynamic.push_back({DT_NULL, {0}});
    const std::uint64_t size = dynamic_offset + dynamic.size() * sizeof(Elf64_Dyn);

    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = elf_class;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_type = ET_DYN;
    header.e_phoff = sizeof(Elf64_Ehdr);
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = 2;
    const Elf64_Phdr load{PT_LOAD, PF_R, 0, 0x1000, 0x1000, size, size, 0x1000};
    const Elf64_Phdr dynamic_segment{PT_DYNAMIC,
                                     PF_R,
                                     dynamic_offset,
                                     0x1000 + dynamic_offset,
                                     0x1000 + dynamic_offset,
                                     dynamic.size() * sizeof(Elf64_Dyn),
                                     dynamic.size() * sizeof(Elf64_Dyn),
                                     8};
    std::string data(reinterpret_cast<const char*>(&header), sizeof(header));
    data.append(reinterpret_cast<const char*>(&load), sizeof(load));
    data.append(reinterpret_cast<const char*>(&dynamic_segment), sizeof(dynamic_segment));
    data += strings;
    data.append(reinterpret_cast<const char*>(dynamic.data()), dynamic.size() * sizeof(Elf64_Dyn));
    return data;
  }
};

TEST(LibraryNeedsTest, ReadsTheNeedsOrNothing) {
  using Needs = std::optional<std::vector<std::string>>;
  const std::vector<std::string> debian_like = {"libjava.so", "libjvm.so", "libX11.so.6"};
  const std::string whole = ElfFixture{.needs = debian_like}.bytes();
  struct Case {
    const char* name;
    std::string file;
    Needs expected;
  };
  const Case cases[] = {
      {"needs in order", whole, debian_like},
      {"no needs", ElfFixture{}.bytes(), std::vector<std::string>{}},
      {"cut in the dynamic section", whole.substr(0, whole.size() - 8), std::nullopt},
      {"cut in the program headers", whole.substr(0, sizeof(Elf64_Ehdr) + 8), std::nullopt},
      {"cut in the header", whole.substr(0, 20), std::nullopt},
      {"empty", "", std::nullopt},
      {"not ELF", "#!/bin/sh\n" + std::string(200, 'x'), std::nullopt},
      {"32-bit", ElfFixture{.needs = debian_like, .elf_class = ELFCLASS32}.bytes(), std::nullopt},
      {"table outside the segment", ElfFixture{.needs = debian_like, .string_table_address = 0x100000}.bytes(),
       std::nullopt},
      {"table past the segment's end", ElfFixture{.needs = debian_like, .string_table_size_change = 4096}.bytes(),
       std::nullopt},
      {"name past the table", ElfFixture{.needs = debian_like, .needed_offset_change = 4096}.bytes(), std::nullopt},
  };
  const std::string path = ::testing::TempDir() + "library-needs-" + std::to_string(::getpid()) + ".so";
  for (const Case& test : cases) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << test.file;
    EXPECT_EQ(needed_libraries(path.c_str()), test.expected) << test.name;
  }
  ::unlink(path.c_str());
  EXPECT_EQ(needed_libraries("/nonexistent/libsplashscreen.so"), std::nullopt);
  // A real one: this test, linked to the C library.
  const Needs own = needed_libraries("/proc/self/exe");
  ASSERT_TRUE(own.has_value());
  EXPECT_NE(std::find(own->begin(), own->end(), "libc.so.6"), own->end());
}

// A display number that nothing serves, with a socket that takes
// connections and never answers when `listening`: the abstract socket
// ":N" names, and 127.0.0.1's port for "127.0.0.1:N" where it is free.
// Told to, it answers one connection of its local socket late.
class SilentDisplay {
public:
  explicit SilentDisplay(bool listening) {
    for (number_ = 400; number_ < 1000; ++number_) {
      UniqueFd local(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string name = "/tmp/.X11-unix/X" + std::to_string(number_);
      std::memcpy(address.sun_path + 1, name.data(), name.size());
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      if (::bind(local.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) continue;
      if (::access(name.c_str(), F_OK) == 0) continue;
      if (!listening) return;
      if (::listen(local.get(), 4) != 0) ADD_FAILURE() << "cannot listen";
      local_ = std::move(local);
      UniqueFd tcp(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in loopback{};
      loopback.sin_family = AF_INET;
      loopback.sin_port = htons(static_cast<std::uint16_t>(6000 + number_));
      loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(tcp.get(), reinterpret_cast<sockaddr*>(&loopback), sizeof(loopback)) == 0 &&
          ::listen(tcp.get(), 4) == 0)
        tcp_ = std::move(tcp);
      return;
    }
    ADD_FAILURE() << "no free display number";
  }
  std::string display(std::string_view host = "") const { return std::string(host) + ":" + std::to_string(number_); }
  bool has_tcp() const { return static_cast<bool>(tcp_); }

  // Takes the next connection of the local socket (waiting for it, ten
  // seconds at most) and accepts its set-up as a server does: the success
  // reply, in the client's byte order, for a server with no vendor string,
  // no screens and no formats, which is all that a connection needs.
  bool answer() {
    pollfd waiting{local_.get(), POLLIN, 0};
    if (::poll(&waiting, 1, 10000) != 1) return false;
    UniqueFd client(::accept4(local_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    pollfd request{client.get(), POLLIN, 0};
    char order = 0;
    if (!client || ::poll(&request, 1, 10000) != 1 || ::read(client.get(), &order, 1) != 1) return false;
    const bool big = order == 'B';
    const auto u16 = [big](std::uint32_t value) { return big ? u16_be(value) : u16_le(value); };
    const auto u32 = [big, u16](std::uint32_t value) {
      return big ? u32_be(value) : u16(value & 0xFFFF) + u16(value >> 16);
    };
    const std::string reply = std::string("\x01\0", 2) + u16(11) + u16(0) + u16(8) +  // success, 11.0, 8 words
                              u32(1) + u32(0x00200000) + u32(0x001FFFFF) + u32(0) +   // release, ids, motion
                              u16(0) + u16(0xFFFF) +                                  // vendor, request size
                              std::string("\0\0\0\0\x20\x20\x08\xFF\0\0\0\0", 12);    // no screens or formats
    if (::write(client.get(), reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) return false;
    answered_ = std::move(client);
    return true;
  }

private:
  int number_ = 0;
  UniqueFd local_;
  UniqueFd tcp_;
  UniqueFd answered_;  ///< kept open, as a server keeps it, until the client leaves
};

// The threads of this process.
std::set<pid_t> process_threads() {
  std::set<pid_t> threads;
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return threads;
  while (const dirent* entry = ::readdir(tasks))
    if (const long id = std::strtol(entry->d_name, nullptr, 10); id > 0) threads.insert(static_cast<pid_t>(id));
  ::closedir(tasks);
  return threads;
}

// A real X server: Xvfb with `arguments`, on a display number it picks
// itself, so that servers started at once never collide.
class Xvfb {
public:
  explicit Xvfb(const std::vector<std::string>& arguments) {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return;
    UniqueFd reading(pipe_ends[0]), writing(pipe_ends[1]);
    std::vector<std::string> words = {"Xvfb",    "-displayfd", std::to_string(writing.get()),
                                      "-screen", "0",          "320x200x24"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::fcntl(writing.get(), F_SETFD, 0);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execvp("Xvfb", argv.data());
      ::_exit(127);
    }
    writing.reset();
    std::string number;
    pollfd entry{reading.get(), POLLIN, 0};
    char byte;
    while (::poll(&entry, 1, 10000) == 1 && ::read(reading.get(), &byte, 1) == 1 && byte != '\n') number += byte;
    if (!number.empty()) number_ = std::stoi(number);
  }
  ~Xvfb() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  int number() const { return number_; }

private:
  pid_t pid_ = -1;
  int number_ = -1;
};

bool has_ipv6_loopback() {
  UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 loopback{};
  loopback.sin6_family = AF_INET6;
  loopback.sin6_addr = in6addr_loopback;
  return fd && ::bind(fd.get(), reinterpret_cast<sockaddr*>(&loopback), sizeof(loopback)) == 0;
}

std::string random_cookie() {
  std::random_device random;
  std::string hex;
  for (int i = 0; i < 16; ++i) {
    char digits[3];
    std::snprintf(digits, sizeof(digits), "%02x", static_cast<unsigned>(random() & 0xFF));
    hex += digits;
  }
  return hex;
}

// An authority file made by xauth, holding `cookie` for display `display`.
void write_authority(const std::string& file, const std::string& display, const std::string& cookie) {
  const std::string command = "xauth -q -f '" + file + "' add '" + display + "' . " + cookie + " 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The environment variable `name` set to `value` (unset for null) while
// it lives.
class ScopedVariable {
public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedVariable() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
  const char* name_;
  std::optional<std::string> old_;
};

// Each name the X libraries read, against a real server that wants a
// cookie: answered with the right cookie from XAUTHORITY or from
// ~/.Xauthority, not with another cookie or none.
TEST(DisplayProbeTest, ConnectsWithTheUsersCookieByEveryName) {
  using namespace std::chrono;
  if (std::system("command -v Xvfb >/dev/null && command -v xauth >/dev/null && command -v xdpyinfo >/dev/null") != 0)
    GTEST_SKIP() << "needs Xvfb, xauth and xdpyinfo";
  const std::string directory = ::testing::TempDir() + "probe-cookie-" + std::to_string(::getpid());
  std::filesystem::create_directories(directory + "/home");
  std::filesystem::create_directories(directory + "/empty-home");
  const std::string cookie = random_cookie();
  // The server takes every cookie of its file, whatever display it names.
  write_authority(directory + "/server", ":0", cookie);
  const Xvfb server({"-auth", directory + "/server", "-listen", "tcp", "-noreset"});
  ASSERT_GE(server.number(), 0) << "Xvfb did not start";
  const std::string number = std::to_string(server.number());
  write_authority(directory + "/right", ":" + number, cookie);
  write_authority(directory + "/home/.Xauthority", ":" + number, cookie);
  write_authority(directory + "/wrong", ":" + number, random_cookie());

  std::vector<std::string> names = {
      ":", "unix:", "localhost:", "127.0.0.1:", "unix/host:", "inet/127.0.0.1:", "tcp/localhost:"};
  if (has_ipv6_loopback()) {
    names.emplace_back("[::1]:");
    names.emplace_back("inet6/[::1]:");
  }
  const auto answered = [](const std::string& display) { return DisplayProbe::start(display, seconds(10)).answered(); };
  for (const std::string& name : names) {
    const std::string display = name + number + ".0";
    SCOPED_TRACE(display);
    // "unix:N" is a local display up to libxcb 1.15 (Debian 12) and no
    // display at all from 1.17 on (Debian 13), for Xlib's clients too: there
    // the probe must say what the toolkit will meet, which xdpyinfo shows.
    bool expected = true;
    if (name == "unix:") {
      const ScopedVariable authority("XAUTHORITY", (directory + "/right").c_str());
      expected = std::system(("xdpyinfo -display " + display + " >/dev/null 2>&1").c_str()) == 0;
    }
    {
      const ScopedVariable authority("XAUTHORITY", (directory + "/right").c_str());
      EXPECT_EQ(answered(display), expected);
    }
    {
      const ScopedVariable authority("XAUTHORITY", nullptr);
      const ScopedVariable home("HOME", (directory + "/home").c_str());
      EXPECT_EQ(answered(display), expected) << "from ~/.Xauthority";
    }
    {
      const ScopedVariable authority("XAUTHORITY", (directory + "/wrong").c_str());
      EXPECT_FALSE(answered(display)) << "another cookie";
    }
    {
      const ScopedVariable authority("XAUTHORITY", nullptr);
      const ScopedVariable home("HOME", (directory + "/empty-home").c_str());
      EXPECT_FALSE(answered(display)) << "no cookie";
    }
  }
  // Without the client library, nothing is asked.
  const ScopedVariable authority("XAUTHORITY", (directory + "/right").c_str());
  EXPECT_FALSE(DisplayProbe::start(":" + number, seconds(10), "libxcb-absent.so.1").answered());
  std::filesystem::remove_all(directory);
}

// Run by loader_holder's constructor, with the loader's lock held.
std::string display_while_loading;
bool answered_while_loading = false;

}  // namespace

extern "C" void while_loader_is_held() {
  answered_while_loading = DisplayProbe::start(display_while_loading, std::chrono::seconds(5)).answered();
}

namespace {

// The launch loads the runtime library while the display is asked, and the
// loader takes one load at a time: the probe's thread must not need the
// loader, or the answer waits for the whole load and comes after it.
TEST(DisplayProbeTest, AnswersWhileALoadHoldsTheLoader) {
  if (std::system("command -v Xvfb >/dev/null") != 0) GTEST_SKIP() << "needs Xvfb";
  const Xvfb server({"-nolisten", "tcp", "-noreset"});
  ASSERT_GE(server.number(), 0) << "Xvfb did not start";
  display_while_loading = ":" + std::to_string(server.number());
  answered_while_loading = false;
  void* holder = ::dlopen(LOADER_HOLDER, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(holder, nullptr) << ::dlerror();
  EXPECT_TRUE(answered_while_loading);
  ::dlclose(holder);
}

// A display that refuses, one that takes the connection and never answers,
// and names that name no display: no answer, within the budget.
TEST(DisplayProbeTest, NoAnswerFromARefusingOrSilentDisplay) {
  using namespace std::chrono;
  const auto probe = [](const std::string& display) {
    const auto start = steady_clock::now();
    const bool answered = DisplayProbe::start(display, milliseconds(300)).answered();
    // A bound against a hang, not a measurement: the budget, and room for a loaded machine.
    EXPECT_LT(steady_clock::now() - start, seconds(3)) << display;
    return answered;
  };
  const SilentDisplay nobody(false);
  EXPECT_FALSE(probe(nobody.display()));
  EXPECT_FALSE(probe(nobody.display("127.0.0.1")));
  const SilentDisplay silent(true);
  EXPECT_FALSE(probe(silent.display()));
  EXPECT_FALSE(probe(silent.display("unix")));
  if (silent.has_tcp()) {
    EXPECT_FALSE(probe(silent.display("127.0.0.1")));
  }
  EXPECT_FALSE(probe("not a display"));
  EXPECT_FALSE(probe(""));
  EXPECT_FALSE(DisplayProbe().answered());
}

// The launch loads the runtime library while the display is asked, so
// starting must not wait for a server that takes its time; and the probe
// gives up only once its budget has passed, never a rounding before it.
TEST(DisplayProbeTest, StartsWithoutWaitingForTheServer) {
  using namespace std::chrono;
  const SilentDisplay silent(true);
  for (int round = 0; round < 4; ++round) {
    const auto start = steady_clock::now();
    const DisplayProbe asking = DisplayProbe::start(silent.display(), seconds(1));
    EXPECT_LT(steady_clock::now() - start, milliseconds(500));
    EXPECT_FALSE(asking.answered());
    EXPECT_GE(steady_clock::now() - start, seconds(1));
  }
}

// The launch asks the display once to load the splash library ahead of the
// runtime library and once more to show the splash. A display that answers
// only after the probe has given up must not be counted then: the launch
// has gone on without the splash. Its answer is awaited (the probe's thread
// ends once it has it), so the test waits for events, not for times.
TEST(DisplayProbeTest, AnAnswerAfterTheProbeGaveUpDoesNotCount) {
  using namespace std::chrono;
  SilentDisplay late(true);
  {
    // The control: the same answer, in time, counts.
    const DisplayProbe asking = DisplayProbe::start(late.display(), seconds(10));
    ASSERT_TRUE(late.answer());
    ASSERT_TRUE(asking.answered()) << "the display's answer is not one the probe takes";
  }
  const std::set<pid_t> before = process_threads();
  const DisplayProbe asking = DisplayProbe::start(late.display(), milliseconds(100));
  std::set<pid_t> probing;
  for (const pid_t thread : process_threads())
    if (!before.contains(thread)) probing.insert(thread);
  ASSERT_EQ(probing.size(), 1u) << "the probe's thread is not told apart";
  const pid_t probe_thread = *probing.begin();

  EXPECT_FALSE(asking.answered());
  ASSERT_TRUE(late.answer());
  const auto deadline = steady_clock::now() + seconds(10);
  while (process_threads().contains(probe_thread) && steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(1));
  ASSERT_FALSE(process_threads().contains(probe_thread)) << "the probe's thread did not take the answer";
  EXPECT_FALSE(asking.answered()) << "an answer after the probe gave up";
}

// A launch that fails at once with its splash up closes the splash before
// it reports, even when the library's window thread has not yet run and so
// has made no pipe for the close to reach: the close waits for it. The
// library here starts its thread 300 ms late; the close comes at once.
TEST(SplashCloseTest, ReachesAWindowThreadThatStartsLate) {
  if (std::system("command -v Xvfb >/dev/null") != 0) GTEST_SKIP() << "needs Xvfb";
  const Xvfb server({"-nolisten", "tcp", "-noreset"});
  ASSERT_GE(server.number(), 0) << "Xvfb did not start";
  const std::string home = ::testing::TempDir() + "late-window-" + std::to_string(::getpid());
  std::filesystem::create_directories(home + "/lib/server");
  std::filesystem::copy_file(LATE_WINDOW_SPLASH, home + "/lib/libsplashscreen.so",
                             std::filesystem::copy_options::overwrite_existing);
  const std::string package = home + "/velmora.jar";
  std::ofstream(package, std::ios::binary) << ZipBuilder().add("splash.png", png(32, 32)).build().bytes;

  const std::string display = ":" + std::to_string(server.number());
  const ScopedVariable display_variable("DISPLAY", display.c_str());
  const std::string libjvm = home + "/lib/server/libjvm.so";
  PendingSplash splash =
      PendingSplash::prepare({.package_path = package, .image_name = "splash.png", .libjvm_path = libjvm});
  ASSERT_EQ(splash.show(), "");
  void* library = ::dlopen((home + "/lib/libsplashscreen.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr) << "the splash was not shown through the library";
  const auto ended_on_close = reinterpret_cast<int (*)()>(::dlsym(library, "late_window_ended_on_close"));
  ASSERT_NE(ended_on_close, nullptr);

  close_shown_splash();
  EXPECT_EQ(ended_on_close(), 1) << "the close did not reach the window thread";
  std::filesystem::remove_all(home);
}

}  // namespace
