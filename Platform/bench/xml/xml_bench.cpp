// Load and save through the DOM against libxml2 alone on the same bytes.
// main runs both, prints the ratio and fails when the layer takes more than
// 1.5 times as long; it also reports loadXML + xml and a full selection.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <utility>
#include <ctime>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/stream.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "platform/xmldom.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

// About 1 MB in the shape object files have: nested objects with
// attributes, typed values, binary blobs and a namespaced part, indented
// with CR LF and two spaces.
std::string MakeFixture() {
  std::string out =
      "<?xml version=\"1.0\"?>\r\n<Message clsid=\"{6171FF11-9A30-11D7-BAF1-0020ED33F64B}\">\r\n";
  const std::string blob(5460, 'A');  // about 4 KB of bytes as Base64
  int item = 0;
  while (out.size() < 1000000) {
    out += "  <Object Name=\"Object" + std::to_string(item) + "\" Flags=\"3\" item-pos=\"" +
           std::to_string(item) + "\">\r\n";
    for (int child = 0; child < 4; ++child) {
      out += "    <Value Name=\"V" + std::to_string(child) + "\" Flags=\"0\" item-pos=\"" +
             std::to_string(child) + "\">\r\n";
      out += "      <Count vt=\"3\">" + std::to_string(item * 10 + child) + "</Count>\r\n";
      out += "      <Label vt=\"8\">Label &amp; text " + std::to_string(child) + "</Label>\r\n";
      out += "    </Value>\r\n";
    }
    if (item % 100 == 0)
      out +=
          "    <Blob xmlns:dt=\"urn:schemas-microsoft-com:datatypes\" vt=\"8209\" "
          "dt:dt=\"bin.base64\">" +
          blob + "</Blob>\r\n";
    if (item % 250 == 0)
      out +=
          "    <Inner xmlns=\"urn:schemas-zanovar-com:kiv2\"><Attributes "
          "xmlns=\"\"><A/><B/></Attributes></Inner>\r\n";
    out += "  </Object>\r\n";
    ++item;
  }
  out += "</Message>\r\n";
  return out;
}

const std::string& Fixture() {
  static const std::string fixture = MakeFixture();
  return fixture;
}

void Baseline(const std::string& bytes) {
  xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                XML_PARSE_NONET);
  xmlBufferPtr buffer = xmlBufferCreate();
  xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, nullptr, 0);
  xmlSaveDoc(save, doc);
  xmlSaveClose(save);
  benchmark::DoNotOptimize(xmlBufferLength(buffer));
  xmlBufferFree(buffer);
  xmlFreeDoc(doc);
}

ComPtr<IStream> StreamOver(const std::string& bytes) {
  ComPtr<IStream> stream;
  CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf());
  ULONG written = 0;
  stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  return stream;
}

void Layer(const std::string& bytes) {
  // The memory stream over the bytes is made once, as the baseline's bytes
  // are: the run measures the document's load and save, not the test's copy
  // of the input (whose release after the tree's would also make the C
  // library hand the tree's memory back to the system on every run).
  static const ComPtr<IStream> input = StreamOver(bytes);
  LARGE_INTEGER start{};
  input->Seek(start, STREAM_SEEK_SET, nullptr);
  ComPtr<IXMLDOMDocument2> document;
  CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                   document.ReleaseAndGetVoidAddressOf());
  VARIANT_BOOL ok = VARIANT_FALSE;
  document->load(Variant(static_cast<IUnknown*>(input.Get())), &ok);
  ComPtr<IStream> output;
  CreateStreamOnHGlobal(nullptr, TRUE, output.ReleaseAndGetAddressOf());
  document->save(Variant(static_cast<IUnknown*>(output.Get())));
  benchmark::DoNotOptimize(ok);
}

void BM_Libxml2LoadSave(benchmark::State& state) {
  for (auto _ : state) Baseline(Fixture());
}
BENCHMARK(BM_Libxml2LoadSave)->Unit(benchmark::kMillisecond);

void BM_DomLoadSave(benchmark::State& state) {
  for (auto _ : state) Layer(Fixture());
}
BENCHMARK(BM_DomLoadSave)->Unit(benchmark::kMillisecond);

void BM_DomLoadXmlAndXml(benchmark::State& state) {
  const Bstr text(platform::Utf8ToUtf16(Fixture()));
  for (auto _ : state) {
    ComPtr<IXMLDOMDocument2> document;
    CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                     document.ReleaseAndGetVoidAddressOf());
    VARIANT_BOOL ok = VARIANT_FALSE;
    document->loadXML(text.Get(), &ok);
    Bstr xml;
    document->get_xml(xml.Out());
    benchmark::DoNotOptimize(xml.Length());
  }
}
BENCHMARK(BM_DomLoadXmlAndXml)->Unit(benchmark::kMillisecond);

void BM_DomSelectAll(benchmark::State& state) {
  const Bstr text(platform::Utf8ToUtf16(Fixture()));
  ComPtr<IXMLDOMDocument2> document;
  CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                   document.ReleaseAndGetVoidAddressOf());
  VARIANT_BOOL ok = VARIANT_FALSE;
  document->loadXML(text.Get(), &ok);
  for (auto _ : state) {
    ComPtr<IXMLDOMNodeList> list;
    document->selectNodes(Bstr(u".//*").Get(), list.ReleaseAndGetAddressOf());
    LONG length = 0;
    list->get_length(&length);
    benchmark::DoNotOptimize(length);
  }
}
BENCHMARK(BM_DomSelectAll)->Unit(benchmark::kMillisecond);

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The fastest processor time of each over interleaved runs, after one
// warm-up run: the machine may be busy with other work, which would otherwise
// favour whichever side ran in a quiet moment.
template <class A, class B>
std::pair<double, double> FastestSeconds(A&& first, B&& second) {
  first();
  second();
  double bestFirst = 1e9;
  double bestSecond = 1e9;
  for (int i = 0; i < 25; ++i) {
    double start = ThreadSeconds();
    first();
    bestFirst = std::min(bestFirst, ThreadSeconds() - start);
    start = ThreadSeconds();
    second();
    bestSecond = std::min(bestSecond, ThreadSeconds() - start);
  }
  return {bestFirst, bestSecond};
}

}  // namespace

int main(int argc, char** argv) {
  // For profiling one side alone: --only=baseline or --only=layer.
  if (argc == 2 && std::string(argv[1]).rfind("--only=", 0) == 0) {
    const bool layer = std::string(argv[1]) == "--only=layer";
    for (int i = 0; i < 20; ++i) layer ? Layer(Fixture()) : Baseline(Fixture());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const std::string& bytes = Fixture();
  const auto [baseline, layer] = FastestSeconds([&] { Baseline(bytes); }, [&] { Layer(bytes); });
  const double ratio = layer / baseline;
  std::printf("fixture %zu bytes: libxml2 %.2f ms, DOM %.2f ms, ratio %.2f (limit 1.50)\n",
              bytes.size(), baseline * 1000, layer * 1000, ratio);
  return ratio <= 1.5 ? 0 : 1;
}
