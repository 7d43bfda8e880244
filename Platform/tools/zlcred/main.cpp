// zlcred FILE USER: adds or replaces USER's line in a credentials file for
// the "file" logon backend. The password is read from standard input (one
// line), never from the command line where other users could see it. The
// file is rewritten atomically with mode 0600.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/atomicfile.h"
#include "platform/logon.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zlcred FILE USER  (the password is read from standard input)\n");
    return 2;
  }
  const std::string path = argv[1];
  const std::string user = argv[2];
  std::string password;
  if (!std::getline(std::cin, password)) {
    std::fprintf(stderr, "zlcred: no password on standard input\n");
    return 2;
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  const std::string line = platform::MakeCredentialLine(user, password);
  password.assign(password.size(), '\0');
  if (line.empty()) {
    std::fprintf(stderr, "zlcred: the user name is empty or holds ':' or a line break\n");
    return 2;
  }
  std::string kept;
  {
    std::ifstream in(path);
    std::string existing;
    while (in && std::getline(in, existing)) {
      if (existing.rfind(user + ":", 0) == 0) continue;
      if (existing.empty()) continue;
      kept += existing + "\n";
    }
  }
  kept += line + "\n";
  const HRESULT hr = platform::WriteFileAtomically(path, kept.data(), kept.size(), 0600);
  if (FAILED(hr)) {
    std::fprintf(stderr, "zlcred: %s could not be written (0x%08X)\n", path.c_str(),
                 static_cast<unsigned>(hr));
    return 1;
  }
  return 0;
}
