// A list page over the largest tables a driver shows (about a thousand
// rows): its fill and its Apply with ten edited rows, each against the plain
// work it stands on in the same run. Run by hand, offscreen:
//   QT_QPA_PLATFORM=offscreen taskset -c 0,1 driverpages_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QStandardItemModel>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CDriverListPage.h"
#include "CSportsDBClient.h"
#include "CZanSportsDB.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/object.h"
#include "platform/qt_loop.h"
#include "platform/unicode.h"
#include "ratios.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::bench::Ratio;
using platform::bench::Report;
using platform::bench::Seconds;

// Both ratios live at namespace scope because the benchmark bodies hand them to Report and main
// reads gApply after the run.
Ratio gApply{"CDriverListPage::Apply, 1,000 rows, 10 edited"};
Ratio gFill{"CDriverListPage::FillList, 1,000 rows"};

constexpr int kRows = 1000;
std::string N(long value) { return std::to_string(value); }

// Six columns whose captions are their field names. BM_Fill's baseline repeats the same field
// list, so a column added here must be added there too, or the two sides no longer do comparable
// work.
ListPageLayout TeamsLayout() {
  ListPageLayout layout;
  layout.table = u"TEAMS";
  layout.keyField = u"TMID";
  layout.pageKind = 5;
  layout.listId = 1000;
  const char16_t* fields[] = {u"TMID", u"CODE", u"LOC", u"SHORTNAME", u"LONGNAME", u"NICKNAME"};
  for (const char16_t* field : fields)
    layout.columns.push_back({QString::fromUtf16(field), field, 2, 80});
  return layout;
}

// The smallest concrete page: it answers for IPropertyPage and makes MarkDirty public, so that
// BM_Apply can flag edits it made without an operator.
class TeamsPage : public platform::ComObjectRoot<TeamsPage>, public CDriverListPage {
 public:
  TeamsPage() : CDriverListPage(ThisModule(), {0, 0, 0, 0}, TeamsLayout()) {}
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage>()};
    return map;
  }
  using CDriverListPage::MarkDirty;
};

// An activated page over a filled TEAMS table, built once per benchmark function and outside its
// timed sections. `held` carries the reference; `page` is a bare pointer to the same object, valid
// only until `held` is reset.
struct Setup {
  ComPtr<IZanSportsDB> db;
  std::filesystem::path home;
  std::unique_ptr<QWidget> owner;
  ComPtr<IPropertyPage> held;
  TeamsPage* page = nullptr;

  Setup() {
    // The process id in the name keeps runs going on at the same time apart.
    home = std::filesystem::temp_directory_path() / ("pages_bench_" + N(::getpid()));
    std::filesystem::create_directories(home);
    // Set before the database object is made, so that whatever reads the variable from here on
    // finds the temporary directory.
    setenv("ZANOVAR_HOME", home.c_str(), 1);
    platform::MakeComObject<CZanSportsDB>(&db);
    auto& client = CSportsDBClient::Instance();
    client.AttachDatabase(db.Get());
    ComPtr<IXMLDOMDocument> schema;
    LoadXmlDocument(schema.ReleaseAndGetAddressOf(),
                    u"<ZanSports><Table name=\"TEAMS\"><Field name=\"TMID\" type=\"int\" pk=\"true\"/>"
                    u"<Field name=\"LGID\" type=\"int\"/><Field name=\"TMRANK\" type=\"int\"/>"
                    u"<Field name=\"CODE\"/><Field name=\"LOC\"/><Field name=\"SHORTNAME\"/>"
                    u"<Field name=\"LONGNAME\"/><Field name=\"NICKNAME\"/></Table></ZanSports>");
    // A failed step ends the process, since times taken over an empty or missing table would mean
    // nothing.
    if (client.LoadSchema(schema.Get(), u"PagesBench") != S_OK) std::abort();
    std::string doc = "<Records><Table name=\"TEAMS\" action=\"Update\"/>";
    // Ids run from 1 to kRows, while TMRANK repeats from 0 to 29: team 31 gets TMRANK 1, CODE C31
    // and LOC "Town 31".
    for (int tm = 1; tm <= kRows; ++tm) {
      doc += "<Record><TMID>" + N(tm) + "</TMID><LGID>8</LGID><TMRANK>" + N(tm % 30) +
             "</TMRANK><CODE>C" + N(tm) + "</CODE><LOC>Town " + N(tm) + "</LOC><SHORTNAME>Team " +
             N(tm) + "</SHORTNAME><LONGNAME>Team number " + N(tm) + "</LONGNAME><NICKNAME>N" +
             N(tm) + "</NICKNAME></Record>";
    }
    doc += "</Records>";
    if (db->Apply(Bstr(platform::Utf8ToUtf16(doc)).Get()) != S_OK) std::abort();
    owner = std::make_unique<QWidget>();
    owner->resize(800, 600);
    platform::ComObject<TeamsPage>* made = nullptr;
    platform::ComObject<TeamsPage>::CreateInstance(&made);
    page = made;
    held = ComPtr<IPropertyPage>(static_cast<IPropertyPage*>(made));
    // The page is laid out inside the 800 by 600 owner; FALSE activates it as not modal.
    RECT rect{0, 0, 780, 580};
    if (held->Activate(platform::HwndFromWidget(owner.get()), &rect, FALSE) != S_OK) std::abort();
  }
  // The order matters: the page leaves its window before the owner goes, the client closes before
  // the database is released, and the directory is removed last. The error_code overload keeps a
  // failed removal from throwing out of the destructor.
  ~Setup() {
    held->Deactivate();
    held.Reset();
    owner.reset();
    CSportsDBClient::Instance().Close();
    db.Reset();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
};

// Times FillList and its baseline one after the other in the same iteration, so that a slow moment
// of the machine tends to touch both. The baseline is the least a fill can do: query the table,
// read six texts per record and put them into a plain model.
void BM_Fill(benchmark::State& state) {
  Setup setup;
  const Bstr sql(u"SELECT * FROM TEAMS");
  for (auto _ : state) {
    const double measured = Seconds([&] { setup.page->FillList(); });
    const double baseline = Seconds([&] {
      ComPtr<IXMLDOMDocument> answer;
      CSportsDBClient::Instance().QueryDocument(sql.Get(), answer.ReleaseAndGetAddressOf());
      // Seven columns: the empty first item of each row and the six fields. The model is local to
      // the lambda, so its destruction is part of the baseline's time.
      QStandardItemModel model(0, 7);
      ComPtr<IXMLDOMNodeList> records;
      answer->selectNodes(Bstr(u"/Records/Record").Get(), records.ReleaseAndGetAddressOf());
      LONG count = 0;
      records->get_length(&count);
      const char16_t* fields[] = {u"TMID", u"CODE", u"LOC", u"SHORTNAME", u"LONGNAME", u"NICKNAME"};
      for (LONG i = 0; i < count; ++i) {
        ComPtr<IXMLDOMNode> record;
        records->get_item(i, record.ReleaseAndGetAddressOf());
        QList<QStandardItem*> row{new QStandardItem()};
        for (const char16_t* field : fields) {
          Bstr text;
          GetXmlNodeText(text.Out(), field, record.Get());
          row.append(new QStandardItem(QString::fromUtf16(text.View().data(),
                                                          static_cast<qsizetype>(text.Length()))));
        }
        // The model takes ownership of the row's items, so nothing is deleted here.
        model.appendRow(row);
      }
    });
    Report(state, gFill, measured, baseline);
  }
}
BENCHMARK(BM_Fill)->Unit(benchmark::kMillisecond)->Iterations(10);

// Compares the page's Apply with one query of the whole table plus ten updates of one record each.
// Filling, editing and building the baseline's documents stay outside both timed sections.
void BM_Apply(benchmark::State& state) {
  Setup setup;
  int round = 0;
  for (auto _ : state) {
    ++round;
    // Ten rows edited as the operator would (the cells marked edited).
    setup.page->FillList();
    std::vector<std::u16string> documents;
    for (int i = 0; i < 10; ++i) {
      // Spreads the edits over the table: rows 0, 97, 194 and on to 873, all below kRows.
      const int row = i * 97;
      // The round number makes the text new in each iteration, so that an edit never repeats the
      // value stored before; the baseline's "Base" texts differ from the page's "Edited" ones for
      // the same reason.
      const QString text = QStringLiteral("Edited %1 %2").arg(round).arg(i);
      setup.page->Grid().OnCellChanged(row, 3, text);
      // Ids start at 1 and rows at 0, so the document for row 97 names TMID 98.
      documents.push_back(u"<Records><Table name=\"TEAMS\" action=\"Update\"/><Record "
                          u"Table=\"TEAMS\"><TMID>" +
                          QString::number(row + 1).toStdU16String() + u"</TMID><LOC>" +
                          QStringLiteral("Base %1 %2").arg(round).arg(i).toStdU16String() +
                          u"</LOC></Record></Records>");
    }
    setup.page->MarkDirty();
    const double measured = Seconds([&] { setup.held->Apply(); });
    const double baseline = Seconds([&] {
      ComPtr<IXMLDOMDocument> answer;
      CSportsDBClient::Instance().QueryDocument(u"SELECT * FROM TEAMS",
                                                answer.ReleaseAndGetAddressOf());
      for (const auto& text : documents) setup.db->Apply(Bstr(text).Get());
    });
    Report(state, gApply, measured, baseline);
  }
}
BENCHMARK(BM_Apply)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  // An operator's own choice of platform stays. This must precede the QApplication, which picks
  // its platform plugin while being constructed.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Qt gets arguments of its own, so the benchmark flags in argv go to RunAndCheck alone.
  // QApplication refers to qtArgc and qtArgv for as long as it lives, so they are declared before
  // it.
  int qtArgc = 1;
  char name[] = "driverpages_bench";
  char* qtArgv[] = {name, nullptr};
  QApplication application(qtArgc, qtArgv);
  platform::RegisterGuiThreadLoop();
  // The fill's figure is 2, the Apply's 3.
  int status = platform::bench::RunAndCheck(argc, argv, {&gFill}, 2.0);
  // Apply has its own limit and is therefore checked apart from the list given to RunAndCheck.
  // With no baseline recorded, as when a filter leaves BM_Apply out, the check is skipped. A value
  // of exactly 3.0 passes, 3.1 makes the exit status 1.
  if (gApply.baseline > 0) {
    std::printf("%s: %.2f (figure %.2f)\n", gApply.name, gApply.Value(), 3.0);
    if (gApply.Value() > 3.0) status = 1;
  }
  platform::UnregisterGuiThreadLoop();
  return status;
}
