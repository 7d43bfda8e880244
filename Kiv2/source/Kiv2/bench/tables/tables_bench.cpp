// Loading a table of 20 columns and 500 rows (10,000 fields with VT_I4 data)
// against loading the same items one by one, in the same run: from a
// document already in memory (each column, row and field element into a
// new object with LoadObjectFromXml), and from a stream (each column and row
// record with ReadObjectFromStream). The difference is what the table's
// containers cost around the items they hold.
// Run by hand: taskset -c 0,1 kiv2_tables_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "CZLAllowedClasses.h"
#include "Kiv2.h"
#include "StreamPersistence.h"
#include "XmlValueEncoding.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/stream.h"
#include "platform/variant.h"
#include "platform/xmldom.h"
#include "ratios.h"
#include "registered_core.h"

namespace {

using namespace platform::bench;
using kiv2_bench::New;
using kiv2_bench::RegisteredCore;
using platform::Bstr;
using platform::ComPtr;

Ratio g_xml{"table XML load / items loaded one by one"};
Ratio g_stream{"table stream load / records read one by one"};

// The XML benchmark checks for exactly 20 * 500 = 10,000 fields and the stream benchmark for 20 +
// 500 = 520 records, both computed from these two constants.
constexpr LONG kColumns = 20;
constexpr LONG kRows = 500;

// Columns go in before the rows because each value is addressed by its column index. Every field
// gets a distinct number, r * 20 + c: row 3, column 5 holds 65, and the last field holds 9999. The
// result is empty when the table class cannot be created, which callers test for.
ComPtr<IKiv2Table> BigTable() {
  ComPtr<IKiv2Table> table = New<IKiv2Table>(CLSID_CXTable, IID_IKiv2Table);
  if (!table) return table;
  for (LONG c = 0; c < kColumns; ++c) {
    ComPtr<IKiv2Column> column;
    table->CreateColumn(column.ReleaseAndGetAddressOf());
    table->InsertColumn(c, column.Get());
  }
  for (LONG r = 0; r < kRows; ++r) {
    ComPtr<IKiv2Row> row;
    table->CreateRow(row.ReleaseAndGetAddressOf());
    table->AddRow(row.Get());
    for (LONG c = 0; c < kColumns; ++c) {
      platform::Variant designator;
      designator.vt = VT_I4;
      designator.lVal = c;
      platform::Variant value;
      value.vt = VT_I4;
      value.lVal = r * kColumns + c;
      table->SetValue(designator, r, value);
    }
  }
  return table;
}

// Copies the matches into a vector so that neither the XPath query nor walking the node list is
// part of a timed section. When the query yields no list, the result is empty.
std::vector<ComPtr<IXMLDOMNode>> Select(IXMLDOMNode* root, const char16_t* xpath) {
  std::vector<ComPtr<IXMLDOMNode>> found;
  ComPtr<IXMLDOMNodeList> nodes;
  root->selectNodes(Bstr(xpath).Get(), nodes.ReleaseAndGetAddressOf());
  LONG length = 0;
  if (nodes) nodes->get_length(&length);
  for (LONG i = 0; i < length; ++i) {
    ComPtr<IXMLDOMNode> node;
    nodes->get_item(i, node.ReleaseAndGetAddressOf());
    found.push_back(std::move(node));
  }
  return found;
}

// One item element after another into a new object of its class.
void LoadEach(const std::vector<ComPtr<IXMLDOMNode>>& nodes, REFCLSID clsid,
              std::vector<ComPtr<IUnknown>>& made) {
  // The objects go into the caller's vector and stay alive until it is destroyed. Both the vector
  // and this call sit inside the timed lambda, so releasing the objects counts for the baseline as
  // releasing the table counts for the other side.
  for (const auto& node : nodes) {
    ComPtr<IUnknown> object = New<IUnknown>(clsid, IID_IUnknown);
    LoadObjectFromXml(0, node.Get(), object.Get());
    made.push_back(std::move(object));
  }
}

void BM_XmlLoad(benchmark::State& state) {
  // Static, so the module is registered once even when the library calls this function several
  // times to settle the iteration count.
  static RegisteredCore core;
  ComPtr<IKiv2Table> table = core.ok ? BigTable() : nullptr;
  if (!table) {
    state.SkipWithError("cannot create the table");
    return;
  }
  // The table is saved to text and parsed back before the loop. Both sides then load from the same
  // DOM, and the cost of parsing falls on neither.
  Bstr xml;
  ComPtr<IZLXmlPersist> persist;
  table->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf());
  persist->SaveXml(0, xml.Out());
  CLSID documentClass{};
  CLSIDFromProgID(u"MSXML2.DOMDocument.4.0", &documentClass);
  ComPtr<IXMLDOMDocument2> document =
      New<IXMLDOMDocument2>(documentClass, IID_IXMLDOMDocument2);
  VARIANT_BOOL parsed = VARIANT_FALSE;
  document->loadXML(xml.Get(), &parsed);
  ComPtr<IXMLDOMElement> root;
  document->get_documentElement(root.ReleaseAndGetAddressOf());
  if (parsed != VARIANT_TRUE || !root) {
    state.SkipWithError("cannot read the table's XML back");
    return;
  }
  // The paths are relative to the document element, which is the table itself.
  const auto columns = Select(root.Get(), u"Columns/Column");
  const auto fields = Select(root.Get(), u"Rows/Row/Fields/Field");
  // The rows without their fields, so the baseline loads each field once.
  std::vector<ComPtr<IXMLDOMNode>> rows;
  for (const auto& row : Select(root.Get(), u"Rows/Row")) {
    ComPtr<IXMLDOMNode> bare;
    // VARIANT_FALSE asks for a shallow copy: the row element keeps its attributes but loses its
    // children, the Fields element among them.
    row->cloneNode(VARIANT_FALSE, bare.ReleaseAndGetAddressOf());
    rows.push_back(std::move(bare));
  }
  // Without this check a path that matched too little would shrink the baseline's work and distort
  // the ratio unnoticed.
  if (fields.size() != static_cast<size_t>(kColumns * kRows)) {
    state.SkipWithError("unexpected XML");
    return;
  }
  for (auto _ : state) {
    const double measured = Seconds([&] {
      // The new table is released at the end of the lambda, so its destruction is timed too.
      ComPtr<IZLXmlPersist> loaded = New<IZLXmlPersist>(CLSID_CXTable, IID_IZLXmlPersist);
      loaded->Load(0, root.Get());
    });
    const double baseline = Seconds([&] {
      std::vector<ComPtr<IUnknown>> made;
      // Room for 10,000 + 500 + 20 pointers up front, so the vector never grows while the clock
      // runs.
      made.reserve(fields.size() + rows.size() + columns.size());
      LoadEach(columns, CLSID_CXColumn, made);
      LoadEach(rows, CLSID_CXRow, made);
      LoadEach(fields, CLSID_CXField, made);
    });
    Report(state, g_xml, measured, baseline);
  }
}
BENCHMARK(BM_XmlLoad)->Unit(benchmark::kMillisecond);

// The table is saved once and the stream is read again in every round. The measured side loads it
// whole from position 0; the baseline starts at the column count and reads the records itself.
void BM_StreamLoad(benchmark::State& state) {
  static RegisteredCore core;
  ComPtr<IKiv2Table> table = core.ok ? BigTable() : nullptr;
  ComPtr<IKiv2Table> empty = New<IKiv2Table>(CLSID_CXTable, IID_IKiv2Table);
  if (!table || !empty) {
    state.SkipWithError("cannot create the table");
    return;
  }
  ComPtr<IStream> stream;
  CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf());
  ComPtr<IPersistStreamInit> persist;
  table->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf());
  persist->Save(stream.Get(), TRUE);
  // Where the column count begins: the size of the object base's part, which
  // the empty table writes alike (both have no name and no children).
  ULARGE_INTEGER emptySize{};
  ComPtr<IPersistStreamInit> emptyPersist;
  empty->QueryInterface(IID_IPersistStreamInit, emptyPersist.ReleaseAndGetVoidAddressOf());
  emptyPersist->GetSizeMax(&emptySize);
  // The 8 bytes are the two ULONG counts, columns and rows, which the empty table writes as zeros
  // at its end. If its size were 50, the lists would start at 42. This holds only while GetSizeMax
  // gives the exact size for an empty table.
  const LONGLONG listsStart = static_cast<LONGLONG>(emptySize.QuadPart) - 8;

  const CZLAllowedClasses columns = CZLAllowedClasses::Only(CLSID_CXColumn);
  const CZLAllowedClasses rows = CZLAllowedClasses::Only(CLSID_CXRow);
  // Reads a count and then that many records from the current position, leaving the stream just
  // behind them. That is why the columns must be read before the rows. A count that cannot be read
  // stays 0 and yields no records.
  auto readEach = [&](const CZLAllowedClasses& allowed, std::vector<ComPtr<IUnknown>>& made) {
    ULONG count = 0;
    stream->Read(&count, sizeof(count), nullptr);
    for (ULONG i = 0; i < count; ++i) {
      ComPtr<IUnknown> object;
      ReadObjectFromStream(object.ReleaseAndGetAddressOf(), stream.Get(), &allowed);
      made.push_back(std::move(object));
    }
  };
  bool same = true;
  for (auto _ : state) {
    LARGE_INTEGER at{};
    const double measured = Seconds([&] {
      stream->Seek(at, STREAM_SEEK_SET, nullptr);
      ComPtr<IPersistStreamInit> loaded =
          New<IPersistStreamInit>(CLSID_CXTable, IID_IPersistStreamInit);
      // Once one round has failed, the short circuit skips the load in all later ones. Their
      // timings mean nothing, but the flag stays false and the benchmark ends with an error.
      same = same && loaded->Load(stream.Get()) == S_OK;
    });
    const double baseline = Seconds([&] {
      LARGE_INTEGER lists{};
      lists.QuadPart = listsStart;
      stream->Seek(lists, STREAM_SEEK_SET, nullptr);
      std::vector<ComPtr<IUnknown>> made;
      made.reserve(kColumns + kRows);
      readEach(columns, made);
      readEach(rows, made);
      // The size is tested first, so back() is never called on an empty vector. A misplaced start
      // would show up as a wrong number of records or as an empty last one.
      same = same && made.size() == static_cast<size_t>(kColumns + kRows) && made.back();
    });
    Report(state, g_stream, measured, baseline);
  }
  if (!same) state.SkipWithError("the two paths read different content");
}
BENCHMARK(BM_StreamLoad)->Unit(benchmark::kMillisecond);

}  // namespace

// Both ratios share the figure 1.5.
int main(int argc, char** argv) { return RunAndCheck(argc, argv, {&g_xml, &g_stream}, 1.5); }
