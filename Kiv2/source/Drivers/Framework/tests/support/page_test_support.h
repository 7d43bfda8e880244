// What the tests of the sports drivers' pages drive and check alike: a row
// click and a column's texts on a page's list, a new command, a property
// frame over one object, a page opened in process on a recording site, and
// how the pages are registered.
#pragma once

#include <gtest/gtest.h>

#include <QDialog>
#include <QString>
#include <QTableView>
#include <QTest>
#include <QWidget>

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Kiv2.h"
#include "dialog_script.h"
#include "driver_test_support.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/object.h"
#include "platform/olectl.h"
#include "platform/qt_loop.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "registry_support.h"

namespace driverframework_test {

// A click on the row of the list `listId` whose column 1 reads `id`.
inline platform::test::DialogAction ClickListRow(int listId, std::u16string id) {
  return platform::test::Do([listId, id = std::move(id)](QDialog& dialog) {
    auto* view = platform::test::Control<QTableView>(&dialog, listId);
    ASSERT_NE(view, nullptr);
    const QString wanted = QString::fromStdU16String(id);
    for (int row = 0; row < view->model()->rowCount(); ++row) {
      const QModelIndex index = view->model()->index(row, 1);
      if (index.data().toString() != wanted) continue;
      view->scrollTo(index);
      QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
      return;
    }
    ADD_FAILURE() << "no row " << platform::Utf16ToUtf8(id);
  });
}

// The texts of `column` of the list `listId`, top to bottom (none when the
// dialog has no such list).
inline std::vector<std::string> ListColumn(QDialog& dialog, int listId, int column) {
  std::vector<std::string> texts;
  auto* view = platform::test::Control<QTableView>(&dialog, listId);
  if (!view) return texts;
  for (int row = 0; row < view->model()->rowCount(); ++row)
    texts.push_back(view->model()->index(row, column).data().toString().toStdString());
  return texts;
}

// A new, empty command from the core.
inline platform::ComPtr<IZLCACommand> NewCommand() {
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"ZKiv2.Command", &clsid), S_OK);
  platform::ComPtr<IZLCACommand> command;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLCACommand,
                             command.ReleaseAndGetVoidAddressOf()),
            S_OK);
  return command;
}

// A property frame titled `caption` with the one page `page` over `object`
// alone, driven by `script`; what the frame answers.
inline HRESULT RunPageFrame(HWND owner, LPCOLESTR caption, IUnknown* object, CLSID page,
                            std::vector<platform::test::DialogAction> script) {
  IUnknown* objects[] = {object};
  return platform::test::RunWithDialog(
      [&] {
        return OleCreatePropertyFrame(owner, 10, 10, caption, 1, objects, 1, &page, 1033, 0,
                                      nullptr);
      },
      std::move(script));
}

// The value `name` (the default one when null) of HKEY_CLASSES_ROOT\<key>,
// "<missing>" without the key and "<no value>" without the value.
inline std::u16string ReadClassesValue(const std::u16string& key, const char16_t* name = nullptr) {
  HKEY opened = nullptr;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
    return u"<missing>";
  char16_t buffer[256] = {};
  DWORD size = sizeof buffer;
  DWORD type = 0;
  const LONG read =
      RegQueryValueEx(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(opened);
  return read == ERROR_SUCCESS ? std::u16string(buffer) : u"<no value>";
}

// The ProgID `progId` and its version 1 both name `clsid`, and the versioned
// key reads "<className> Object".
inline void ExpectPageProgIds(const std::u16string& progId, REFCLSID clsid,
                              const char16_t* className) {
  for (const std::u16string& name : {progId, progId + u".1"}) {
    CLSID named{};
    ASSERT_EQ(CLSIDFromProgID(name.c_str(), &named), S_OK) << platform::Utf16ToUtf8(name);
    EXPECT_TRUE(IsEqualCLSID(named, clsid)) << platform::Utf16ToUtf8(name);
  }
  EXPECT_EQ(ReadClassesValue(progId + u".1"), std::u16string(className) + u" Object");
}

// What a page answers to GetPageInfo, its texts copied (empty where null).
struct PageInfo {
  std::u16string title;
  std::u16string docString;
  std::u16string helpFile;
  SIZE size{};
};

// The page `clsid`, created by its class, and its GetPageInfo.
inline void ReadPageInfo(REFCLSID clsid, PageInfo& info) {
  platform::ComPtr<IPropertyPage> page;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                             page.ReleaseAndGetVoidAddressOf()),
            S_OK);
  PROPPAGEINFO given{};
  ASSERT_EQ(page->GetPageInfo(&given), S_OK);
  info.title = given.pszTitle ? given.pszTitle : u"";
  info.docString = given.pszDocString ? given.pszDocString : u"";
  info.helpFile = given.pszHelpFile ? given.pszHelpFile : u"";
  info.size = given.size;
  CoTaskMemFree(given.pszTitle);
  CoTaskMemFree(given.pszDocString);
  CoTaskMemFree(given.pszHelpFile);
}

// A page site that keeps the status changes its page reports.
class RecordingSite : public platform::ComObjectRoot<RecordingSite>, public IPropertyPageSite {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPageSite>()};
    return map;
  }
  HRESULT OnStatusChange(DWORD flags) override {
    statuses.push_back(flags);
    return S_OK;
  }
  HRESULT GetLocaleID(LCID* locale) override {
    *locale = 1033;
    return S_OK;
  }
  HRESULT GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(MSG*) override { return S_FALSE; }
  std::vector<DWORD> statuses;
};

// The page `Page` made in process with a recording site (handed out through
// `site` when given), on `object` (none: no objects set), activated into
// `owner` over `rect` and held in `held`.
template <class Page>
Page* OpenPage(QWidget* owner, RECT rect, IUnknown* object, platform::ComPtr<IPropertyPage>& held,
               platform::ComPtr<platform::ComObject<RecordingSite>>* site = nullptr) {
  platform::ComObject<Page>* page = nullptr;
  EXPECT_EQ(platform::ComObject<Page>::CreateInstance(&page), S_OK);
  held = platform::ComPtr<IPropertyPage>(static_cast<IPropertyPage*>(page));
  platform::ComObject<RecordingSite>* made = nullptr;
  EXPECT_EQ(platform::ComObject<RecordingSite>::CreateInstance(&made), S_OK);
  platform::ComPtr<platform::ComObject<RecordingSite>> recording(made);
  EXPECT_EQ(held->SetPageSite(recording.Get()), S_OK);
  if (site) *site = recording;
  if (object) {
    IUnknown* objects[] = {object};
    EXPECT_EQ(held->SetObjects(1, objects), S_OK);
  }
  EXPECT_EQ(held->Activate(platform::HwndFromWidget(owner), &rect, FALSE), S_OK);
  return page;
}

// The same, the page kept in `pages`.
template <class Page>
Page* OpenPage(QWidget* owner, RECT rect, IUnknown* object,
               std::vector<platform::ComPtr<IPropertyPage>>& pages,
               platform::ComPtr<platform::ComObject<RecordingSite>>* site = nullptr) {
  platform::ComPtr<IPropertyPage> held;
  Page* page = OpenPage<Page>(owner, rect, object, held, site);
  pages.push_back(held);
  return page;
}

// A fresh registry for a driver's command page: the modules registered, the
// driver `Driver` made by its ProgID and connected, and a shown window to
// own the frames; after each test the window goes and the driver is
// disconnected. The wizard's steps list their choices in the list `ListId`.
template <class Driver, int ListId>
class CommandPageTest : public platform::test::FreshRegistry {
 protected:
  void TearDown() override {
    owner_.reset();
    if (driver_) driver_->Disconnect();
    driver_.Reset();
    FreshRegistry::TearDown();
  }

  static void RegisterModules(std::initializer_list<const char*> modules) {
    for (const char* module : modules)
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
  }
  // The driver `progId`, answering `iid` (the driver's own interface).
  void CreateDriver(LPCOLESTR progId, REFIID iid) {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid,
                               driver_.ReleaseAndGetVoidAddressOf()),
              S_OK);
  }
  // Connects and waits, as the host's first query does, for the set-up on
  // the driver's worker (the tables the pages read).
  void ConnectDriver() {
    LONG error = 0;
    ASSERT_EQ(driver_->Connect(&error), S_OK);
    driverframework_test::AwaitSetUp(driver_.Get());
  }
  void ShowOwner() {
    owner_ = std::make_unique<QWidget>();
    owner_->resize(900, 600);
    owner_->show();
  }

  static platform::ComPtr<IZLCACommand> NewCommand() { return driverframework_test::NewCommand(); }
  // A click on the wizard's row whose column 1 reads `id`.
  static platform::test::DialogAction ClickRow(std::u16string id) {
    return ClickListRow(ListId, std::move(id));
  }
  static std::vector<std::string> Column(QDialog& dialog, int column) {
    return ListColumn(dialog, ListId, column);
  }
  // The command page `page` in a frame "Query" over `command`, owned by the
  // shown window.
  HRESULT RunCommandPage(REFCLSID page, IZLCACommand* command,
                         std::vector<platform::test::DialogAction> script) {
    return RunPageFrame(platform::HwndFromWidget(owner_.get()), u"Query", command, page,
                        std::move(script));
  }

  // The command's "UpdateSql" attribute reads `updateSql`, it has a schema
  // when `withSchema`, and the driver runs it.
  void ExpectCommandRuns(IZLCACommand* command, const std::string& updateSql,
                         bool withSchema = true) {
    platform::ComPtr<IZLAttributes> attributes;
    ASSERT_EQ(command->QueryInterface(IID_IZLAttributes, attributes.ReleaseAndGetVoidAddressOf()),
              S_OK);
    platform::Variant update;
    ASSERT_EQ(attributes->GetAttribute(platform::Bstr(u"UpdateSql").Get(), update.Out()), S_OK);
    EXPECT_EQ(platform::Utf16ToUtf8(update.bstrVal), updateSql);
    if (withSchema) {
      platform::ComPtr<IZLCASchema> schema;
      ASSERT_EQ(command->get_Schema(schema.ReleaseAndGetAddressOf()), S_OK);
      EXPECT_TRUE(schema);
    }
    platform::Bstr mime;
    platform::Variant result;
    EXPECT_EQ(driver_->ExecuteCommand(command, mime.Out(), result.Out()), S_OK);
  }

  platform::ComPtr<Driver> driver_;
  std::unique_ptr<QWidget> owner_;
};

}  // namespace driverframework_test
