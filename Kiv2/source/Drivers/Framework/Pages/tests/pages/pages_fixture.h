// The pages' fixture: the framework's fresh registry with the sports
// database and the core, the executable's own client on a recording
// database with the STATS schema and seeds, and an owner window that counts
// the saved-data message.
#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "CDriverListPage.h"
#include "CSportsDBClient.h"
#include "client_fixture.h"
#include "dialog_script.h"
#include "page_test_support.h"
#include "platform/object.h"
#include "platform/olectl.h"
#include "platform/qt_loop.h"
#include "refresh_counting_owner.h"
#include "test_pages.h"

namespace pages_test {

using platform::Bstr;
using platform::ComPtr;

using Owner = driverframework_test::RefreshCountingOwner;
using driverframework_test::OpenPage;
using driverframework_test::RecordingSite;

class PagesTest : public driverframework_test::Framework {
 protected:
  void SetUp() override {
    Framework::SetUp();
    auto& client = CSportsDBClient::Instance();
    UseRecordingDatabase(client);
    if (HasFatalFailure()) return;
    BuildStats(client);
    if (HasFatalFailure()) return;
    owner_ = std::make_unique<Owner>();
    owner_->resize(900, 500);
    owner_->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(owner_.get(), 5000));
  }
  void TearDown() override {
    for (auto& page : pages_) {
      page->Deactivate();
      page->SetPageSite(nullptr);
    }
    pages_.clear();
    owner_.reset();
    CSportsDBClient::Instance().Close();
    Framework::TearDown();
  }

  static CSportsDBClient& Client() { return CSportsDBClient::Instance(); }

  // The page created in process, given a recording site and activated into
  // the owner.
  template <class Page>
  Page* Open(ComPtr<platform::ComObject<RecordingSite>>* site = nullptr) {
    return OpenPage<Page>(owner_.get(), RECT{0, 0, 880, 480}, nullptr, pages_, site);
  }
  QTableView* List() { return platform::test::Control<QTableView>(owner_.get(), IDC_TEST_LIST); }

  // Clicks a cell: the list pages open its editor at once.
  void ClickCell(int row, int column, Qt::KeyboardModifiers modifiers = {}) {
    QTableView* view = List();
    ASSERT_NE(view, nullptr);
    const QModelIndex index = view->model()->index(row, column);
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, view->visualRect(index).center());
  }
  // Types `text` over the cell's text and presses Enter.
  void TypeInto(CDriverListPage& page, int row, int column, const QString& text) {
    ClickCell(row, column);
    QLineEdit* edit = page.Grid().EditEditor();
    ASSERT_NE(edit, nullptr);
    ASSERT_TRUE(edit->isVisible());
    edit->selectAll();
    if (text.isEmpty())
      QTest::keyClick(edit, Qt::Key_Backspace);
    else
      QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
  }

  // The refresh messages that arrive within a bounded wait for `expected`.
  int Refreshes(int expected) {
    if (expected > 0) static_cast<void>(QTest::qWaitFor([&] { return owner_->refreshes >= expected; }, 5000));
    QTest::qWait(20);
    return owner_->refreshes;
  }

  // Ten conferences of league 7, ids 1 to 10.
  void StoreTenConferences() {
    ComPtr<IXMLDOMDocument> answer;
    ASSERT_EQ(Client().QueryDocument(u"DELETE FROM CONFERENCES", answer.ReleaseAndGetAddressOf()),
              S_OK);
    std::u16string xml = u"<Records><Table name=\"CONFERENCES\" action=\"Update\"/>";
    for (int i = 1; i <= 10; ++i) {
      const std::u16string n = QString::number(i).toStdU16String();
      xml += u"<Record><CONFID>" + n + u"</CONFID><LGID>7</LGID><SHORTNAME>S" + n +
             u"</SHORTNAME><LONGNAME>Long " + n + u"</LONGNAME><DISP_NAME>Display " + n +
             u"</DISP_NAME></Record>";
    }
    xml += u"</Records>";
    ASSERT_EQ(Store(Client(), xml), S_OK);
  }

  // The recorded documents, parsed.
  std::vector<ComPtr<IXMLDOMDocument>> Sent() {
    std::vector<ComPtr<IXMLDOMDocument>> documents;
    for (const auto& text : Recorder().Documents()) {
      ComPtr<IXMLDOMDocument> document;
      EXPECT_EQ(LoadXmlDocument(document.ReleaseAndGetAddressOf(), text.c_str()), S_OK);
      documents.push_back(document);
    }
    return documents;
  }
  static std::u16string One(IXMLDOMDocument* document, const char16_t* xpath) {
    const auto texts = Texts(document, xpath);
    return texts.empty() ? u"<none>" : texts.front();
  }
  // The names of the Record's fields, in order.
  static std::vector<std::u16string> Fields(IXMLDOMDocument* document) {
    std::vector<std::u16string> names;
    ComPtr<IXMLDOMNodeList> nodes;
    if (document->selectNodes(Bstr(u"/Records/Record/*").Get(), nodes.ReleaseAndGetAddressOf()) != S_OK)
      return names;
    LONG count = 0;
    nodes->get_length(&count);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IXMLDOMNode> node;
      nodes->get_item(i, node.ReleaseAndGetAddressOf());
      Bstr name;
      node->get_nodeName(name.Out());
      names.emplace_back(name.View());
    }
    return names;
  }

  std::unique_ptr<Owner> owner_;
  std::vector<ComPtr<IPropertyPage>> pages_;
};

using driverframework_test::U8;

// The pages of a driver `Driver` from its built module, on the database it
// connected to: the fixture's SetUp connects `driver_` and puts the
// executable's client on a recording database; the owner window counts the
// saved-data message. After each test the pages are let go, then the
// window, the driver and the client.
template <class Driver>
class DriverPagesTest : public driverframework_test::Framework {
 protected:
  void TearDown() override {
    for (auto& page : pages_) {
      page->Deactivate();
      page->SetPageSite(nullptr);
    }
    pages_.clear();
    owner_.reset();
    if (driver_) driver_->Disconnect();
    driver_.Reset();
    Client().Close();
    Framework::TearDown();
  }

  static CSportsDBClient& Client() { return CSportsDBClient::Instance(); }

  void ShowOwner() {
    owner_ = std::make_unique<Owner>();
    owner_->resize(1000, 600);
    owner_->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(owner_.get(), 5000));
  }
  template <class T>
  T* Find(int id) {
    return platform::test::Control<T>(owner_.get(), id);
  }
  // Stores `xml` and forgets it, the seeds being no page's doing.
  void Seed(const std::u16string& xml) {
    ASSERT_EQ(Store(Client(), xml), S_OK) << U8(xml);
    Recorder().Forget();
  }
  // The refresh messages that arrive within a bounded wait for `expected`.
  int Refreshes(int expected) {
    if (expected > 0)
      static_cast<void>(QTest::qWaitFor([&] { return owner_->refreshes >= expected; }, 5000));
    QTest::qWait(20);
    return owner_->refreshes;
  }

  ComPtr<Driver> driver_;
  std::unique_ptr<Owner> owner_;
  std::vector<ComPtr<IPropertyPage>> pages_;
};

}  // namespace pages_test
