// Writes a seed corpus for the Authenticode fuzzer: small PE files (PE32 and
// PE32+) carrying a certificate table with a SpcIndirectDataContent, the
// same without a table, and the signed content alone. Real signed files
// make good seeds too: the test build's signed fixtures
// (build/linux/tests/support/signed/*.dll).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "der_fixture.h"
#include "pe_fixture.h"

namespace {

using kovtest::der::Bytes;

void Write(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: authenticode_seeds <folder>\n");
    return 2;
  }
  const std::string dir = argv[1];
  Write(dir + "/content", kovtest::der::IndirectData());
  for (bool plus : {false, true}) {
    kovtest::PeVersionFixture fixture;
    fixture.pe32plus = plus;
    Bytes pe = kovtest::MakePeFile(fixture);
    const std::string name = dir + (plus ? "/pe32plus" : "/pe32");
    Write(name + "-unsigned", pe);
    kovtest::der::AppendCertificateTable(pe, kovtest::LayoutOf(fixture).optionalHeader, plus,
                                         kovtest::der::IndirectData());
    Write(name + "-signed", pe);
  }
  return 0;
}
