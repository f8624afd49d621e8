// Writes a seed corpus for the PE version fuzzer: fixture files of every
// shape the fixture generator makes.
#include <cstdio>
#include <string>

#include "pe_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pe_version_seeds <folder>\n");
    return 2;
  }
  const std::string dir = argv[1];
  int n = 0;
  for (bool plus : {false, true}) {
    kovtest::PeVersionFixture pe;
    pe.pe32plus = plus;
    kovtest::WritePeFile(dir + "/pe" + std::to_string(n++), pe);
    pe.extraStrings = {{u"ProductName", u"KOV"}, {u"CompanyName", u"\u00e9\u20ac"}};
    kovtest::WritePeFile(dir + "/pe" + std::to_string(n++), pe);
    pe.withTranslation = false;
    kovtest::WritePeFile(dir + "/pe" + std::to_string(n++), pe);
    pe.fileVersionText.reset();
    kovtest::WritePeFile(dir + "/pe" + std::to_string(n++), pe);
    pe.withVersionResource = false;
    kovtest::WritePeFile(dir + "/pe" + std::to_string(n++), pe);
  }
  return 0;
}
