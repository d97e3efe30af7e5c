#include <gtest/gtest.h>

#include <chrono>
#include <elf.h>
#include <fstream>
#include <optional>
#include <algorithm>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "display_probe.h"
#include "image_header.h"
#include "library_needs.h"
#include "splash/splash.h"
#include "utils/system.h"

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

TEST(DisplayProbeTest, ReadsDisplayNamesAsTheClientLibrary) {
  using Sockets = std::vector<std::string>;
  const std::string abstract_7 = std::string(1, '\0') + "/tmp/.X11-unix/X7";
  struct Case {
    const char* display;
    bool valid;
    Sockets sockets;
    std::string host;
    int port;
  };
  const Case cases[] = {
      {":7", true, {abstract_7, "/tmp/.X11-unix/X7"}, "", 0},
      {":7.1", true, {abstract_7, "/tmp/.X11-unix/X7"}, "", 0},
      {"unix:7", true, {abstract_7, "/tmp/.X11-unix/X7"}, "", 0},
      {"unix/:7", true, {abstract_7, "/tmp/.X11-unix/X7"}, "", 0},
      {"localhost:10.0", true, {}, "localhost", 6010},
      {"tcp/example.org:2", true, {}, "example.org", 6002},
      {"[::1]:0", true, {}, "[::1]", 6000},
      {"/tmp/launch-x/org.x:0", true, {"/tmp/launch-x/org.x"}, "", 0},
      {"", false, {}, "", 0},
      {"7", false, {}, "", 0},
      {":", false, {}, "", 0},
      {":x", false, {}, "", 0},
      {"host::0", false, {}, "", 0},
      {":99999999", false, {}, "", 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.display);
    const auto endpoints = display_endpoints(test.display);
    ASSERT_EQ(endpoints.has_value(), test.valid);
    if (!endpoints) continue;
    EXPECT_EQ(endpoints->unix_sockets, test.sockets);
    EXPECT_EQ(endpoints->tcp_host, test.host);
    if (!test.host.empty()) {
      EXPECT_EQ(endpoints->tcp_port, test.port);
    }
  }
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

// A listening socket at an absolute path; `reply` is what it answers each
// connection with, on a thread of its own, or nothing at all.
class FakeServer {
public:
  explicit FakeServer(std::string reply) : reply_(std::move(reply)) {
    path_ = "/tmp/splash-probe-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++);
    listener_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    ::unlink(path_.c_str());
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_.get(), 4) != 0)
      ADD_FAILURE() << "cannot listen at " << path_;
    if (!reply_.empty())
      server_ = std::thread([this] {
        UniqueFd client(::accept(listener_.get(), nullptr, nullptr));
        char request[12];
        if (client && ::recv(client.get(), request, sizeof(request), MSG_WAITALL) == 12)
          (void)write_all(client.get(), reply_.data(), reply_.size());
      });
  }
  ~FakeServer() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    if (server_.joinable()) server_.join();
    ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

private:
  static inline int counter_ = 0;
  std::string reply_;
  std::string path_;
  UniqueFd listener_;
  std::thread server_;
};

TEST(DisplayProbeTest, AnswersOnlyForAServerThatReplies) {
  using namespace std::chrono;
  const auto probe = [](const std::string& display) {
    const auto start = steady_clock::now();
    const bool answered = DisplayProbe::start(display, milliseconds(300)).answered();
    // A bound against a hang, not a measurement: the budget, and room for a loaded machine.
    EXPECT_LT(steady_clock::now() - start, seconds(3)) << display;
    return answered;
  };
  {
    FakeServer accepted(std::string(1, '\1'));
    EXPECT_TRUE(probe(accepted.path() + ":0"));
  }
  {
    FakeServer refused_authentication(std::string(1, '\0'));
    EXPECT_TRUE(probe(refused_authentication.path() + ":0"));
  }
  {
    FakeServer garbage("\x07");
    EXPECT_FALSE(probe(garbage.path() + ":0"));
  }
  {
    FakeServer silent("");
    EXPECT_FALSE(probe(silent.path() + ":0"));
  }
  EXPECT_FALSE(probe("/tmp/splash-probe-nothing-listens:0"));
  EXPECT_FALSE(probe("not a display"));
  EXPECT_FALSE(DisplayProbe().answered());
}

// The launch loads the runtime library while the display is asked, so
// starting must not wait for a server that takes its time.
TEST(DisplayProbeTest, StartsWithoutWaitingForTheServer) {
  using namespace std::chrono;
  FakeServer silent("");
  const auto start = steady_clock::now();
  const DisplayProbe asking = DisplayProbe::start(silent.path() + ":0", seconds(4));
  EXPECT_LT(steady_clock::now() - start, seconds(2));
  EXPECT_FALSE(asking.answered());
  EXPECT_GE(steady_clock::now() - start, seconds(4));
}

}  // namespace
