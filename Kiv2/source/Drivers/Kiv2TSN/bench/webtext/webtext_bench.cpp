// The reduction of a 300 KB roster page to its roster table, against one
// copy of the page lower-cased byte by byte: a few linear passes, never a
// removal of header cells that grows with the square of the page. Run by
// hand:
//   taskset -c 0,1 kiv2tsn_webtext_bench
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "TsnWebText.h"
#include "ratios.h"

namespace {

using platform::bench::Ratio;
using platform::bench::Report;
using platform::bench::Seconds;

Ratio gReduce{"ReduceRosterPage, 300 KB page"};

// A page of about 300 KB: a layout table around the roster, many header
// cells with attributes, upper-case tags and ampersands in the text.
std::u16string Page() {
  std::u16string page = u"<HTML><BODY><TABLE class=layout><TR><TD><TABLE id=roster border=1>";
  int row = 0;
  while (page.size() < 300 * 1024) {
    if (row % 10 == 0)
      page += u"<TR><TH class=\"cap\">Roster &amp; Staff</TH><TH>No</TH><TH>Name</TH></TR>";
    page += u"<TR><TD>" + std::u16string(1, char16_t(u'0' + row % 10)) +
            u"</TD><TD>P</TD><TD>Player A & B</TD><TD>SS</TD><TD>R</TD><TD>R</TD>"
            u"<TD>1999-05-06</TD><TD>Salem</TD><TD>2</TD></TR>";
    ++row;
  }
  return page + u"</TABLE></TD></TR></TABLE></BODY></HTML>";
}

void BM_ReduceRosterPage(benchmark::State& state) {
  const std::u16string page = Page();
  for (auto _ : state) {
    std::u16string table;
    const double measured = Seconds([&] {
      if (ReduceRosterPage(page, table) != S_OK) std::abort();
    });
    benchmark::DoNotOptimize(table.data());
    std::string lowered;
    const double baseline = Seconds([&] {
      std::string copy(page.begin(), page.end());
      for (char& c : copy) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      lowered = std::move(copy);
    });
    benchmark::DoNotOptimize(lowered.data());
    Report(state, gReduce, measured, baseline);
  }
}
BENCHMARK(BM_ReduceRosterPage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return platform::bench::RunAndCheck(argc, argv, {&gReduce}, 4.0);
}
