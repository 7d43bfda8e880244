/*
 * Lets tests drive the dialogs and the controller's pages as a user would. The helpers return
 * actions that look up controls by id in an open dialog and then click, type or choose. A fake
 * property sheet, registered under a ProgID the test names, notes the calls it gets in one shared
 * record, where the test also prepares the results to return. The fixture builds a controller, its
 * window and a harness dialog with the two pages, and an observer passes the controller's notices
 * on to those pages. Setup and teardown depend on their order, since the later objects are given
 * references to the earlier ones.
 */
#include "dialogs_fixture.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QTableView>
#include <QTest>

#include <type_traits>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>

#include "CRLMXGridListCtrl.h"
#include "CRLMXOutputSetupDlg.h"
#include "CShadedButton.h"
#include "platform/bstr.h"
#include "platform/guid.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "platform/registry.h"

namespace rlmx_dialogs_test {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

namespace {

// The driver wizard's list of drivers.
constexpr int kDriverList = 202;
// The ids of the drivers' command wizard page (CCommandWizardPage.h).
constexpr int kWizardNext = 255;
constexpr int kWizardList = 256;
constexpr int kWizardName = 266;
// The Score by League query's row.
constexpr char kScoreByLeague[] = "1027";

// A click on the wizard's row whose column 1 reads `id`.
platform::test::DialogAction ClickWizardRow(QString id) {
  // The id is captured by value because the action runs after this function has returned.
  return platform::test::Do([id](QDialog& dialog) {
    auto* view = platform::FindControl<QTableView>(&dialog, kWizardList);
    ASSERT_NE(view, nullptr);
    for (int row = 0; row < view->model()->rowCount(); ++row) {
      const QModelIndex index = view->model()->index(row, 1);
      // The whole text of the column must match; a part of an id does not count.
      if (index.data().toString() != id) continue;
      // A row scrolled out of sight has a rectangle outside the viewport, and a click at its
      // center would miss. Item views take the mouse on the viewport, and visualRect is in its
      // coordinates, so the click goes there too.
      view->scrollTo(index);
      QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
      return;
    }
    ADD_FAILURE() << "no row " << id.toStdString();
  });
}

inline constexpr CLSID CLSID_RecordingSheet =
    platform::MakeGuid("3C1D5E7F-9A2B-4C4D-8E6F-0A1B2C3D4E5F");

// Creates a child control with the id the code under test looks for. Buttons are built with a
// text, here the id's digits; the other classes take only the parent. The parent owns the result,
// so callers must not delete it.
template <class T>
T* Make(QWidget* parent, int id, const QRect& rect) {
  T* control = nullptr;
  if constexpr (std::is_base_of_v<QAbstractButton, T>)
    control = new T(QString::number(id), parent);
  else
    control = new T(parent);
  platform::SetControlId(control, id);
  control->setGeometry(rect);
  return control;
}

// A property sheet that shows nothing. What it learns goes into Sheet() and not into members, so a
// test can still read it after the code under test has released the object. Methods that answer
// E_NOTIMPL record nothing.
class RecordingSheet : public platform::ComObjectRoot<RecordingSheet>, public IZLSPropertySheet {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IZLSPropertySheet>()};
    return map;
  }
  // Counts the sheets alive, so that a test can tell whether the code under test let go of its
  // reference.
  RecordingSheet() { ++Sheet().live; }
  ~RecordingSheet() { --Sheet().live; }

  HRESULT get_Title(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_Title(BSTR) override { return E_NOTIMPL; }
  HRESULT get_Advanced(LONG*) override { return E_NOTIMPL; }
  HRESULT put_Advanced(LONG) override { return E_NOTIMPL; }
  HRESULT get_PageAdvanced(VARIANT, LONG*) override { return E_NOTIMPL; }
  HRESULT put_PageAdvanced(VARIANT, LONG) override { return E_NOTIMPL; }
  HRESULT get_NamedPropCount(LONG*) override { return E_NOTIMPL; }
  HRESULT put_NamedPropCount(LONG) override { return E_NOTIMPL; }
  HRESULT SetObjects(IUnknown** objects, LONG count) override {
    SheetRecord& r = Sheet();
    r.calls.push_back("SetObjects");
    r.objectCount = count;
    // Only the first object is kept, while the count keeps the number passed; an empty or null
    // array leaves the earlier object in place.
    if (count > 0 && objects) r.object = objects[0];
    return r.setObjectsResult;
  }
  HRESULT Open(HWND parent, LONG x, LONG y, VARIANT_BOOL modal) override {
    SheetRecord& r = Sheet();
    r.calls.push_back("Open");
    r.parent = parent;
    r.x = x;
    r.y = y;
    r.modal = modal;
    // The hook runs while the caller is still inside Open, as things happen during a modal sheet.
    // The arguments are stored first, so the hook can already read them.
    if (r.onOpen) r.onOpen();
    return r.openResult;
  }
  HRESULT Close() override { return S_OK; }
  HRESULT Show(ULONG) override { return E_NOTIMPL; }
  HRESULT IsOpen() override { return S_FALSE; }
  HRESULT GetNamedProperty(VARIANT*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT PutNamedProperty(VARIANT* key, VARIANT value) override {
    SheetRecord& r = Sheet();
    // Other keys are accepted with S_OK too but leave no trace in the record.
    if (key && key->vt == VT_BSTR && std::u16string_view(key->bstrVal) == u"ShowValidPorts") {
      r.calls.push_back("ShowValidPorts");
      r.showValidPorts = Variant(value);
    }
    return S_OK;
  }
  HRESULT ExecuteNamed(BSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT GetWindowPos(LONG*, LONG*) override { return E_NOTIMPL; }
};

// Fills the default value of the ProgID's CLSID key, which is where COM looks when it turns a
// ProgID into a class id.
void WriteProgId(const std::u16string& progId, const std::u16string& clsid) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, (progId + u"\\CLSID").c_str(), 0, nullptr, 0,
                           KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and includes the terminating null, as REG_SZ data should: 38 characters
  // are stored as 39 * 2 = 78 bytes.
  ASSERT_EQ(RegSetValueEx(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid.c_str()),
                          static_cast<DWORD>((clsid.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

}  // namespace

// Two actions, to be run in order: select the driver whose text contains the part, in any case,
// then press OK. The loop does not stop at a match, so of several matching drivers the last stays
// selected.
std::vector<platform::test::DialogAction> ChooseDriverInWizard(const QString& part) {
  using platform::test::ById;
  return {platform::test::Do([part](QDialog& wizard) {
            auto* list = platform::FindControl<QListWidget>(&wizard, kDriverList);
            ASSERT_TRUE(list);
            QStringList offered;
            for (int i = 0; i < list->count(); ++i) {
              offered << list->item(i)->text();
              if (list->item(i)->text().contains(part, Qt::CaseInsensitive)) list->setCurrentRow(i);
            }
            // The message lists what was offered, so a failure shows at once whether the driver is
            // missing or only named differently.
            ASSERT_NE(list->currentRow(), -1) << offered.join(u',').toStdString();
          }),
          platform::test::Click(ById<QAbstractButton>(IDOK))};
}

std::vector<platform::test::DialogAction> ScoresCommandInFrame(const QString& name,
                                                               const QString& league) {
  using platform::test::ById;
  using platform::test::Click;
  // The steps follow the wizard's pages: name and query, Next, league, Next, OK. The league is
  // matched against column 1 as well, so it has to be given as that column shows it.
  return {platform::test::TypeInto(ById<QLineEdit>(kWizardName), name),
          ClickWizardRow(QString::fromLatin1(kScoreByLeague)),
          Click(ById<QAbstractButton>(kWizardNext)),
          ClickWizardRow(league),
          Click(ById<QAbstractButton>(kWizardNext)),
          Click(ById<QAbstractButton>(IDOK))};
}

platform::test::DialogAction ChooseInCombo(int id, const QString& part) {
  return platform::test::Do([id, part](QDialog& dialog) {
    auto* combo = platform::test::Control<QComboBox>(&dialog, id);
    ASSERT_TRUE(combo);
    QStringList offered;
    int chosen = -1;
    for (int i = 0; i < combo->count(); ++i) {
      offered << combo->itemText(i);
      // An exact match wins over a partial one, wherever it stands. With the items COM10 and COM1
      // and the part "com1", the first item is remembered as a partial match, then the second
      // replaces it and ends the search.
      if (combo->itemText(i).compare(part, Qt::CaseInsensitive) == 0) {
        chosen = i;
        break;
      }
      // Without an exact match the first partial one is kept.
      if (chosen < 0 && combo->itemText(i).contains(part, Qt::CaseInsensitive)) chosen = i;
    }
    ASSERT_GE(chosen, 0) << "no item " << part.toStdString() << " in "
                         << offered.join(u',').toStdString();
    // Qt signals a change only when the index differs, so choosing the item that is already
    // current triggers nothing.
    combo->setCurrentIndex(chosen);
    // Serving what the choice posted needs no waiting.
    for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
  });
}

platform::test::DialogAction ClickWizardStep(const QString& part) {
  return platform::test::Do([part](QDialog& dialog) {
    QWidget* steps = platform::test::Control<QWidget>(&dialog, kWizardSteps);
    ASSERT_TRUE(steps);
    QStringList titles;
    for (QLabel* label : steps->findChildren<QLabel*>()) {
      titles << label->text();
      if (!label->text().contains(part, Qt::CaseInsensitive)) continue;
      // On the text: a step answers clicks on its text only, which a short
      // title leaves short of the label's middle.
      QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(2, label->height() / 2));
      return;
    }
    ADD_FAILURE() << "no step " << part.toStdString() << " in " << titles.join(u',').toStdString();
  });
}

// One record for the whole process, since COM creates the sheet and the test has no other way to
// reach it. It carries over between tests until a ScopedRecordingSheet clears it.
SheetRecord& Sheet() {
  static SheetRecord record;
  return record;
}

ScopedRecordingSheet::ScopedRecordingSheet(const char16_t* progId) : progId_(progId) {
  // The live count survives the reset because a sheet from before may still be held somewhere. If
  // one were, a count reset to 0 would drop to -1 when that sheet is destroyed.
  const int live = Sheet().live;
  Sheet() = SheetRecord{};
  Sheet().live = live;
  static const platform::ClassEntry kClasses[] = {
      platform::ClassEntryFor<RecordingSheet>(CLSID_RecordingSheet)};
  EXPECT_EQ(registration_.Register(kClasses), S_OK);
  WriteProgId(progId_, platform::GuidToString(CLSID_RecordingSheet));
}

ScopedRecordingSheet::~ScopedRecordingSheet() {
  RegDeleteTree(HKEY_CLASSES_ROOT, progId_.c_str());
  RegDeleteKey(HKEY_CLASSES_ROOT, progId_.c_str());
  // The record outlives this scope, so it must not go on holding the test's object, nor a hook
  // that may refer to the test's local variables. The calls and values stay readable.
  Sheet().object.Reset();
  Sheet().onOpen = nullptr;
}

// Carries the controls of both pages under the ids the pages define, so the real page classes can
// work on a plain dialog.
HarnessDialog::HarnessDialog() {
  resize(900, 700);
  list = Make<CRLMXGridListCtrl>(this, CRLMXOutputsPage::kOutputsListId, QRect(10, 10, 880, 300));
  combo = Make<QComboBox>(this, CRLMXOutputsPage::kPortComboId, QRect(10, 320, 600, 24));
  monitor = Make<CShadedButton>(this, CRLMXOutputsPage::kMonitorPortId, QRect(620, 320, 120, 24));
  pane = Make<QPlainTextEdit>(this, CRLMXOutputsPage::kMonitorPaneId, QRect(10, 350, 880, 150));
  note = Make<QPlainTextEdit>(this, CRLMXGameNotesPage::kNoteEditId, QRect(10, 510, 500, 100));
  counter = Make<QLineEdit>(this, CRLMXGameNotesPage::kCounterId, QRect(520, 510, 100, 24));
  autoDisplay = Make<QRadioButton>(this, CRLMXGameNotesPage::kAutoDisplayId, QRect(630, 510, 200, 20));
  preview = Make<QRadioButton>(this, CRLMXGameNotesPage::kPreviewId, QRect(630, 535, 200, 20));
  int x = 10;
  // Relies on the ids from play to next being consecutive. The buttons are 80 wide and placed 90
  // apart, which leaves a gap of 10.
  for (int id = CRLMXGameNotesPage::kPlayId; id <= CRLMXGameNotesPage::kNextId; ++id) {
    Make<CShadedButton>(this, id, QRect(x, 620, 80, 24));
    x += 90;
  }
}

void HarnessObserver::OutputText(UINT message, LONG index, const std::u16string& text) {
  // Counted before the check for a page, so texts that arrive with no page attached are counted as
  // well.
  ++outputTexts;
  if (outputs) outputs->OnOutputText(message, index, text);
}
void HarnessObserver::NewGameNote(const GameNoteMessage& note) {
  if (notes) notes->OnNewGameNote(note);
}
void HarnessObserver::OutputsChanged() {
  if (outputs) outputs->RefreshOutputList(true);
}
void HarnessObserver::ShowLoadedState() {
  if (notes) notes->ShowLoadedState();
}

int DialogsUi::RunOutputSetupDialog(IZLStream* stream, const std::u16string& driverName,
                                    CommandMap* commands) {
  // Counts the request, then runs the real dialog, so a test can check both that it was asked for
  // and what it did.
  ++setupDialogs;
  return RunOutputSetupDialogModal(nullptr, stream, driverName, commands);
}

void DialogsFixture::SetUp() {
  ControllerFixture::SetUp();
  // The base setup leaves a controller of its own; it is dropped so that the one built here can
  // use the dialog-running UI. The UI comes first because the controller is given a reference to
  // it, and the window in turn one to the controller.
  DestroyController();
  ui = std::make_unique<DialogsUi>();
  controller = std::make_unique<RlmxController>(*ui);
  window = std::make_unique<RlmxControllerWindow>(*controller);
  ASSERT_TRUE(window->Create());
  harness = std::make_unique<HarnessDialog>();
  outputsPage = new CRLMXOutputsPage(harness.get(), *controller);
  notesPage = new CRLMXGameNotesPage(harness.get(), *controller);
  harnessObserver.outputs = outputsPage;
  harnessObserver.notes = notesPage;
  // The observer is attached last, once both of its pages are set, so no notice finds it half
  // filled.
  controller->SetObserver(&harnessObserver);
}

void DialogsFixture::TearDown() {
  fakeControl.Reset();
  fake.Reset();
  // The controller goes while the observer still has its pages, so notices sent during shutdown
  // can be delivered. The page pointers are cleared before the harness is destroyed, so nothing
  // can reach a page through them afterwards.
  DestroyController();
  harnessObserver.outputs = nullptr;
  harnessObserver.notes = nullptr;
  harness.reset();
  // Messages already posted are served here, before the base class takes down its part.
  rlmx_app_test::PumpPending();
  ControllerFixture::TearDown();
}

HRESULT DialogsFixture::StartWithList() {
  MakeDataFolder();
  return controller->Start(window->Hwnd(), platform::HwndFromWidget(harness->list));
}

void DialogsFixture::InstallFakeDriver() {
  fake = NewFakeDriver();
  ASSERT_TRUE(fake);
  // The control interface belongs to the same object that is installed as the driver, so its
  // counts are those of the controller's driver.
  ASSERT_EQ(fake->QueryInterface(IID_IFakeDriverControl, fakeControl.ReleaseAndGetVoidAddressOf()),
            S_OK);
  InstallDriver(fake.Get());
  // The controller gets one command, under key 1, so the driver has something to execute.
  ASSERT_TRUE(controller->Commands().Insert(1, CommandMapEntry{{}, ScoresCommand()}));
}

LONG DialogsFixture::Executions() {
  // Starts at -1 so that a failed call cannot pass for a real count, not even for zero.
  LONG count = -1;
  EXPECT_EQ(fakeControl->ExecuteCount(&count), S_OK);
  return count;
}

}  // namespace rlmx_dialogs_test
