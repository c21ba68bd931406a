// qvszdd: compresses a file into the SZDD form at build time (the restarter for resource "UPD").
//
//   qvszdd [--missing CHAR] INPUT OUTPUT
//
// CHAR is the stored last character of the file name, "e" unless given ("wusetup.ex_" expands to
// "wusetup.exe"). OUTPUT is written beside itself and renamed into place, so a failed run leaves
// no partial file that a build would take for up to date. Exit code 0 on success, 1 on failure,
// 2 on a wrong command line.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "szdd_writer.h"

int main(int argc, char** argv) {
  char missing = 'e';
  int arg = 1;
  if (arg + 1 < argc && std::strcmp(argv[arg], "--missing") == 0) {
    if (std::strlen(argv[arg + 1]) != 1) {
      std::fprintf(stderr, "qvszdd: --missing takes one character\n");
      return 2;
    }
    missing = argv[arg + 1][0];
    arg += 2;
  }
  if (argc - arg != 2) {
    std::fprintf(stderr, "usage: qvszdd [--missing CHAR] INPUT OUTPUT\n");
    return 2;
  }
  const std::string input = argv[arg];
  const std::string output = argv[arg + 1];

  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "qvszdd: cannot read %s\n", input.c_str());
    return 1;
  }
  const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
  if (in.bad()) {
    std::fprintf(stderr, "qvszdd: cannot read %s\n", input.c_str());
    return 1;
  }
  const auto packed = szdd::compress(data, missing);
  if (!packed) {
    std::fprintf(stderr, "qvszdd: %s is too large for the SZDD form\n", input.c_str());
    return 1;
  }
  const std::string temp = output + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(packed->data()),
              static_cast<std::streamsize>(packed->size()));
    out.close();
    if (!out) {
      std::remove(temp.c_str());
      std::fprintf(stderr, "qvszdd: cannot write %s\n", temp.c_str());
      return 1;
    }
  }
  if (std::rename(temp.c_str(), output.c_str()) != 0) {
    std::remove(temp.c_str());
    std::fprintf(stderr, "qvszdd: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
