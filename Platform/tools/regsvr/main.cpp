// regsvr [-u] MODULE... | regsvr [-u] --list FILE
//
// Registers (with -u: unregisters) component modules in the registry of
// $ZANOVAR_HOME: loads each module and calls its DllRegisterServer or
// DllUnregisterServer. --list names a file with one module path per line
// (the build's module list). Prints one line per module and exits 0 only
// when every module succeeded.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/module.h"
#include "platform/unicode.h"

namespace {

void Usage() {
  std::fprintf(stderr, "usage: regsvr [-u] MODULE...\n       regsvr [-u] --list FILE\n");
}

bool ReadList(const char* file, std::vector<std::string>& modules) {
  std::ifstream in(file);
  if (!in) {
    std::fprintf(stderr, "regsvr: cannot read the module list %s\n", file);
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) modules.push_back(line);
  }
  return true;
}

std::string MessageText(HRESULT hr) {
  std::string text = platform::Utf16ToUtf8(platform::GetSystemMessageText(static_cast<DWORD>(hr)));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  std::vector<std::string> modules;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-u") == 0) {
      unregister = true;
    } else if (std::strcmp(argv[i], "--list") == 0) {
      if (++i >= argc || !ReadList(argv[i], modules)) {
        Usage();
        return 2;
      }
    } else if (argv[i][0] == '-') {
      Usage();
      return 2;
    } else {
      modules.emplace_back(argv[i]);
    }
  }
  if (modules.empty() && argc < 2) {
    Usage();
    return 2;
  }
  bool allSucceeded = true;
  for (const std::string& module : modules) {
    const HRESULT hr = platform::RegisterModule(module, unregister);
    if (SUCCEEDED(hr)) {
      std::printf("%s: %s\n", module.c_str(), unregister ? "unregistered" : "registered");
    } else {
      allSucceeded = false;
      std::printf("%s: 0x%08X %s\n", module.c_str(), static_cast<unsigned>(hr), MessageText(hr).c_str());
    }
  }
  return allSucceeded ? 0 : 1;
}
