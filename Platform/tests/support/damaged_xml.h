// Documents with a fatal error early on, while the parser still guesses,
// switches or converts the encoding: the shapes that once ended the process
// from inside the XML library. Every reader of outside documents should
// take each as one failed read.
#pragma once

#include <string>
#include <vector>

namespace platform::test {

struct DamagedXml {
  const char* name;
  std::string bytes;
};

const std::vector<DamagedXml>& DamagedXmlDocuments();

}  // namespace platform::test
