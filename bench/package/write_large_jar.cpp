// Writes the benchmark jar. Usage: write_large_jar [--without-attribute] PATH
#include <fstream>
#include <iostream>
#include <string_view>

#include "large_jar.h"

int main(int argc, char** argv) {
  EditionAttribute attribute = EditionAttribute::Present;
  int argument = 1;
  if (argc > argument && std::string_view(argv[argument]) == "--without-attribute") {
    attribute = EditionAttribute::Absent;
    ++argument;
  }
  // Exactly one argument, the path, must remain: with the option, argument is 2 and argc must be
  // 3; without it, they are 1 and 2.
  if (argc != argument + 1) {
    std::cerr << "usage: write_large_jar [--without-attribute] PATH\n";
    return 2;
  }
  std::ofstream out(argv[argument], std::ios::binary);
  out << large_jar(attribute);
  return out.good() ? 0 : 1;
}
