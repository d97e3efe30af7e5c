// A C++ program that does next to nothing but needs the C++ runtime, to show
// what that runtime costs at start-up with each way of linking it. (A program
// that used nothing of it would not even load it.)
#include <string>

int main(int argc, char** argv) {
  const std::string name(argc > 0 ? argv[0] : "");
  return name.empty() ? 1 : 0;
}
