// The platform's XML load fed damaged documents: a file loaded through the
// document's load, as every reader of a file does, then what a reader asks
// of the result (its text, its nodes, the parse error).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "fuzz_driver.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "platform/xmldom.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;

// One document loaded again and again, as a program reloads its file.
struct XmlLoad {
  platform::test::TempDir folder;
  fs::path file = folder / "document.xml";
  platform::Variant path{std::u16string_view(platform::Utf8ToUtf16(file.string()))};
  ComPtr<IXMLDOMDocument2> document;
  size_t loaded = 0;
};
XmlLoad* load = nullptr;

int FuzzXmlLoad(const uint8_t* data, size_t size) {
  std::ofstream(load->file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  VARIANT_BOOL ok = VARIANT_FALSE;
  load->document->load(load->path, &ok);
  if (ok != VARIANT_TRUE) {
    ComPtr<IXMLDOMParseError> error;
    if (load->document->get_parseError(error.ReleaseAndGetAddressOf()) == S_OK && error) {
      Bstr reason;
      LONG line = 0;
      error->get_reason(reason.Out());
      error->get_line(&line);
    }
    return 0;
  }
  ++load->loaded;
  Bstr xml;
  load->document->get_xml(xml.Out());
  ComPtr<IXMLDOMNodeList> nodes;
  if (load->document->selectNodes(Bstr(u"//*|//@*").Get(), nodes.ReleaseAndGetAddressOf()) == S_OK &&
      nodes) {
    LONG count = 0;
    nodes->get_length(&count);
    for (LONG i = 0; i < count && i < 64; ++i) {
      ComPtr<IXMLDOMNode> node;
      Bstr text;
      if (nodes->get_item(i, node.ReleaseAndGetAddressOf()) == S_OK && node) node->get_text(text.Out());
    }
  }
  return 0;
}

TEST(PlatformFuzz, XmlLoadSurvivesDamagedDocuments) {
  XmlLoad state;
  ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IXMLDOMDocument2, state.document.ReleaseAndGetVoidAddressOf()),
            S_OK);
  load = &state;
  platform::test::RunFuzzTarget("xml_load", fs::path(FUZZ_CORPUS) / "xml_load", FuzzXmlLoad, 500);
  // The corpus's documents load: the inputs reach the parser's whole way.
  EXPECT_GT(state.loaded, 0u);
  load = nullptr;
}

}  // namespace
