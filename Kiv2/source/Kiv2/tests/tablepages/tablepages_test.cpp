// The table page and the column page on real tables and columns of the core
// module, in the platform's property frame: the column list, a column opened
// from it in its own frame (a nested frame driven by the same script
// runner), Add Column and Delete Column(s), and the column page's rename.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTableWidget>

#include <string>
#include <vector>

#include "Kiv2.h"
#include "dialog_script.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/olectl.h"
#include "platform/registrar.h"
#include "platform/variant.h"
#include "platform/winuser.h"
#include "registry_support.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::test::ById;
using platform::test::Click;
using platform::test::Control;
using platform::test::DialogAction;
using platform::test::Do;
using platform::test::TypeInto;

// The ids pick the controls out of the open frame: the first three belong to the table page,
// kNameId to the column page's name box. They must equal the ids the pages give their controls, or
// the lookups in these tests find nothing.
constexpr int kDeleteId = 605;
constexpr int kAddId = 609;
constexpr int kListId = 610;
constexpr int kNameId = 203;

std::string U8(const QString& text) { return text.toStdString(); }

// Gives "?" for a null column and for a failed get_Name, so a broken column shows up as a readable
// mismatch in the comparison instead of ending the test run.
std::string NameOf(IKiv2Column* column) {
  Bstr name;
  if (!column || FAILED(column->get_Name(name.Out()))) return "?";
  return QString::fromUtf16(name.View().data(), name.Length()).toStdString();
}

// A VT_I4 variant designates a column by position. The same digits in a string variant would be
// looked up as a column name, so the loop in TableColumns must not pass text.
platform::Variant Position(LONG index) {
  platform::Variant position;
  position.vt = VT_I4;
  position.lVal = index;
  return position;
}

QTableWidget* List(QDialog& dialog) { return Control<QTableWidget>(&dialog, kListId); }

// Reads the Name cells from top to bottom. A row without an item gives "?", and a missing list
// gives an empty vector, so an empty result alone does not tell an empty list from an absent one.
std::vector<std::string> Rows(QDialog& dialog) {
  std::vector<std::string> rows;
  QTableWidget* list = List(dialog);
  for (int i = 0; list && i < list->rowCount(); ++i)
    rows.push_back(list->item(i, 0) ? U8(list->item(i, 0)->text()) : "?");
  return rows;
}

// Sends a left press and release to the middle of the button, synchronously. The ASSERT_TRUE ends
// just this helper when the button is missing; the script that called it goes on.
void PressButton(QDialog& dialog, int id) {
  QWidget* button = Control<QWidget>(&dialog, id);
  ASSERT_TRUE(button);
  const QPoint at = button->rect().center();
  // The last but one argument of the event is the set of buttons still down after it. It is
  // therefore the left button for the press and none for the release, as Qt reports a real click.
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, QPointF(at), QPointF(button->mapToGlobal(at)), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(button, &event);
  }
}

DialogAction Press(int id) {
  // The id is captured by value because the action runs later, when the script reaches it, long
  // after Press has returned.
  return Do([id](QDialog& dialog) { PressButton(dialog, id); });
}

// Presses Add Column, whose click (handled once the press is done) opens the
// new column's frame; `inner` drives that frame.
DialogAction AddColumnWith(std::vector<DialogAction> inner) {
  return Do([inner](QDialog& dialog) {
    // The first lambda makes the nested frame open and `inner` is the script for it. Both run
    // inside one step of the outer script, so the outer frame's next step starts after the nested
    // frame has closed.
    platform::test::RunWithDialog(
        [&] {
          PressButton(dialog, kAddId);
          // The button's press merely queues the work, so the queue is run here, still inside the
          // trigger. Without it the trigger would return before the new column's frame had opened.
          QCoreApplication::processEvents();
        },
        inner);
  });
}

// Double-clicks row `row` of the list, which opens the row's column in its
// own frame; `inner` drives that frame.
DialogAction OpenRow(int row, std::vector<DialogAction> inner) {
  return Do([row, inner](QDialog& dialog) {
    QTableWidget* list = List(dialog);
    ASSERT_TRUE(list);
    ASSERT_LT(row, list->rowCount());
    // visualItemRect answers in the coordinates of the list's viewport, not of the list. That is
    // why the events below go to the viewport with this point unchanged.
    const QPoint at = list->visualItemRect(list->item(row, 0)).center();
    platform::test::RunWithDialog(
        [&] {
          QWidget* viewport = list->viewport();
          // A real double click arrives as press, release, double click, release. Events passed to
          // sendEvent are delivered as they are, so Qt does not turn two presses into a double
          // click and the third event has to be sent explicitly.
          for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                    QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
            const bool down = type != QEvent::MouseButtonRelease;
            QMouseEvent event(type, QPointF(at), QPointF(viewport->mapToGlobal(at)), Qt::LeftButton,
                              down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(viewport, &event);
          }
        },
        inner);
  });
}

// Checks the nested frame's caption, then confirms or cancels it.
DialogAction CaptionIs(const char* caption) {
  // Looks for the text anywhere in the title and leaves the frame open, so a click on OK or Cancel
  // has to follow in the same script. The pointer is kept until the step runs, which suits string
  // literals.
  return Do([caption](QDialog& dialog) {
    EXPECT_NE(dialog.windowTitle().indexOf(QString::fromUtf8(caption)), -1)
        << U8(dialog.windowTitle());
  });
}

// Each test starts with a new registry, the core module registered in it, and a table holding
// columns A at 0 and B at 1. The tests keep `a` and `b` to look at the columns behind the page's
// back.
class TablePages : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    // Registration comes before the first New, because CLSIDFromProgID finds the class through the
    // registry entries the module writes here.
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_CORE_MODULE), S_OK);
    table = New<IKiv2Table>(u"ZKiv2.Table", IID_IKiv2Table);
    ASSERT_TRUE(table);
    a = AddColumn(0, u"A");
    b = AddColumn(1, u"B");
  }

  template <class I>
  static ComPtr<I> New(const char16_t* progId, const IID& iid) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    ComPtr<I> object;
    EXPECT_EQ(
        CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, object.ReleaseAndGetVoidAddressOf()),
        S_OK);
    return object;
  }

  ComPtr<IKiv2Column> AddColumn(LONG position, const char16_t* name) {
    ComPtr<IKiv2Column> column;
    EXPECT_EQ(table->CreateColumn(column.ReleaseAndGetAddressOf()), S_OK);
    // The name is given while the column is still outside the table, so it is stored as it is.
    // InsertColumn then applies the table's rule for unique names, and may leave empty slots when
    // the position lies past the end.
    EXPECT_EQ(column->put_Name(Bstr(name).Get()), S_OK);
    EXPECT_EQ(table->InsertColumn(position, column.Get()), S_OK);
    return column;
  }

  // Asks the table itself, so a test can compare what the page shows with what was stored. An
  // empty slot appears as "" here, while the page's list has no row for it.
  std::vector<std::string> TableColumns() {
    std::vector<std::string> names;
    LONG count = 0;
    table->get_ColumnCount(&count);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IKiv2Column> column;
      table->get_Column(Position(i), column.ReleaseAndGetAddressOf());
      names.push_back(column ? NameOf(column.Get()) : "");
    }
    return names;
  }

  // Opens the frame on `objects` with one page and runs `script` in it.
  static HRESULT Frame(const CLSID& page, std::vector<IUnknown*> objects,
                       std::vector<DialogAction> script) {
    return platform::test::RunWithDialog(
        [&] {
          // The frame is modal and `objects` is this function's own vector, so the array stays
          // valid until the frame closes. The pointers in it are borrowed: the caller must hold
          // references for that long.
          return OleCreatePropertyFrame(nullptr, 50, 50, u"Table",
                                        static_cast<ULONG>(objects.size()), objects.data(), 1,
                                        &page, 0, 0, nullptr);
        },
        std::move(script));
  }

  HRESULT TableFrame(std::vector<DialogAction> script) {
    return Frame(CLSID_CPPTable, {table.Get()}, std::move(script));
  }

  ComPtr<IKiv2Table> table;
  ComPtr<IKiv2Column> a, b;
};

TEST_F(TablePages, ListsTheColumnsInOrder) {
  TableFrame({Do([](QDialog& dialog) {
                QTableWidget* list = List(dialog);
                // A failed ASSERT leaves just this lambda, not the test, so the click that closes
                // the frame remains a separate step after it.
                ASSERT_TRUE(list);
                EXPECT_EQ(Rows(dialog), (std::vector<std::string>{"A", "B"}));
                EXPECT_EQ(U8(list->horizontalHeaderItem(0)->text()), "Name");
                EXPECT_EQ(U8(list->horizontalHeaderItem(1)->text()), "Type");
                // As asked; the last column takes the list's free width.
                EXPECT_EQ(list->columnWidth(0), 150);
                EXPECT_GE(list->columnWidth(1), 150);
                for (int row = 0; row < 2; ++row) {
                  EXPECT_EQ(U8(list->item(row, 1)->text()), "Column");
                  EXPECT_FALSE(list->item(row, 0)->icon().isNull());
                }
                EXPECT_TRUE(list->font().bold());
                EXPECT_TRUE(list->showGrid());
                EXPECT_EQ(U8(Control<QWidget>(&dialog, kAddId)->toolTip()), "Add Column");
                EXPECT_EQ(U8(Control<QWidget>(&dialog, kDeleteId)->toolTip()), "Delete Column(s)");
              }),
              Click(ById<QAbstractButton>(IDOK))});
  EXPECT_EQ(TableColumns(), (std::vector<std::string>{"A", "B"}));
}

TEST_F(TablePages, AnEmptySlotGivesNoRow) {
  // The table has two columns, so inserting at 3 leaves slot 2 empty and makes the count 4. The
  // list shows three rows, hence the row of D is 2 while its position in the table is 3.
  AddColumn(3, u"D");
  LONG count = 0;
  table->get_ColumnCount(&count);
  ASSERT_EQ(count, 4);
  TableFrame({Do([](QDialog& dialog) {
                EXPECT_EQ(Rows(dialog), (std::vector<std::string>{"A", "B", "D"}));
              }),
              Click(ById<QAbstractButton>(IDCANCEL))});
}

TEST_F(TablePages, RenamedColumnShowsTheTablesUniqueName) {
  // Column A is renamed to the name its sibling already has, so the table answers with "B_1". The
  // list must show that answer and not the typed text once the nested frame is closed.
  TableFrame({OpenRow(0, {CaptionIs("Column"), TypeInto(ById<QLineEdit>(kNameId), "B"),
                          Click(ById<QAbstractButton>(IDOK))}),
              Do([](QDialog& dialog) {
                EXPECT_EQ(Rows(dialog), (std::vector<std::string>{"B_1", "B"}));
              }),
              Click(ById<QAbstractButton>(IDCANCEL))});
  // The outer frame was cancelled, yet the name stays: OK in the nested frame had already written
  // it to the column.
  EXPECT_EQ(NameOf(a.Get()), "B_1");
}

TEST_F(TablePages, RealColumnFrameRenames) {
  TableFrame(
      {OpenRow(0, {Do([](QDialog& dialog) {
                     EXPECT_EQ(U8(Control<QLineEdit>(&dialog, kNameId)->text()), "A");
                   }),
                   TypeInto(ById<QLineEdit>(kNameId), "Home"), Click(ById<QAbstractButton>(IDOK))}),
       Do([](QDialog& dialog) {
         EXPECT_EQ(Rows(dialog), (std::vector<std::string>{"Home", "B"}));
       }),
       // A cancelled frame leaves the column as it was.
       OpenRow(
           1, {TypeInto(ById<QLineEdit>(kNameId), "Away"), Click(ById<QAbstractButton>(IDCANCEL))}),
       Do([](QDialog& dialog) {
         EXPECT_EQ(Rows(dialog), (std::vector<std::string>{"Home", "B"}));
       }),
       Click(ById<QAbstractButton>(IDCANCEL))});
  EXPECT_EQ(TableColumns(), (std::vector<std::string>{"Home", "B"}));
}

TEST_F(TablePages, AddColumnInsertsAtTheEnd) {
  // The new column opens with an empty name and is confirmed that way, so the table names it. It
  // lands at position 2 but is called "Column_0", since the number is the first one free among the
  // names and not the position.
  TableFrame({AddColumnWith({CaptionIs("Column"), Do([](QDialog& dialog) {
                               EXPECT_TRUE(Control<QLineEdit>(&dialog, kNameId)->text().isEmpty());
                             }),
                             Click(ById<QAbstractButton>(IDOK))}),
              Do([](QDialog& dialog) {
                EXPECT_EQ(Rows(dialog), (std::vector<std::string>{"A", "B", "Column_0"}));
              }),
              Click(ById<QAbstractButton>(IDCANCEL))});
  EXPECT_EQ(TableColumns(), (std::vector<std::string>{"A", "B", "Column_0"}));
}

TEST_F(TablePages, DeleteRemovesTheSelectedColumns) {
  TableFrame({Do([](QDialog& dialog) { List(dialog)->selectAll(); }), Press(kDeleteId),
              Do([](QDialog& dialog) { EXPECT_TRUE(Rows(dialog).empty()); }),
              Click(ById<QAbstractButton>(IDOK))});
  EXPECT_TRUE(TableColumns().empty());
  // The fixture's reference keeps the deleted column alive, and leaving the table does not touch
  // its name.
  EXPECT_EQ(NameOf(a.Get()), "A");
}

TEST_F(TablePages, DeleteOneOfTwo) {
  TableFrame({Do([](QDialog& dialog) { List(dialog)->selectRow(1); }), Press(kDeleteId),
              Do([](QDialog& dialog) { EXPECT_EQ(Rows(dialog), (std::vector<std::string>{"A"})); }),
              Press(kDeleteId),  // nothing selected: nothing deleted
              Click(ById<QAbstractButton>(IDOK))});
  EXPECT_EQ(TableColumns(), (std::vector<std::string>{"A"}));
}

TEST_F(TablePages, PageOnAnObjectThatIsNoTable) {
  const ComPtr<IUnknown> value = New<IUnknown>(u"ZKiv2.Value", IID_IUnknown);
  // The page is opened on an object without the table interface. It has to come up with an empty
  // list, take presses on both buttons without effect, and let OK close the frame with S_OK.
  const HRESULT hr =
      Frame(CLSID_CPPTable, {value.Get()},
            {Do([](QDialog& dialog) { EXPECT_TRUE(Rows(dialog).empty()); }), Press(kAddId),
             Press(kDeleteId), Do([](QDialog& dialog) { EXPECT_TRUE(Rows(dialog).empty()); }),
             Click(ById<QAbstractButton>(IDOK))});
  EXPECT_EQ(hr, S_OK);
}

TEST_F(TablePages, FrameFromTheTablesOwnPages) {
  ComPtr<ISpecifyPropertyPages> specify;
  ASSERT_EQ(table->QueryInterface(IID_ISpecifyPropertyPages, specify.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // The page list comes from the table here instead of being fixed to CLSID_CPPTable as in
  // TableFrame, which ties GetPages and the frame together.
  CAUUID pages{};
  ASSERT_EQ(specify->GetPages(&pages), S_OK);
  IUnknown* objects[] = {table.Get()};
  platform::test::RunWithDialog(
      [&] {
        return OleCreatePropertyFrame(nullptr, 50, 50, u"Table", 1, objects, pages.cElems,
                                      pages.pElems, 0, 0, nullptr);
      },
      {Do([](QDialog& dialog) {
         EXPECT_EQ(Rows(dialog), (std::vector<std::string>{"A", "B"}));
       }),
       OpenRow(1, {Do([](QDialog& dialog) {
                     EXPECT_EQ(U8(Control<QLineEdit>(&dialog, kNameId)->text()), "B");
                   }),
                   Click(ById<QAbstractButton>(IDCANCEL))}),
       Click(ById<QAbstractButton>(IDCANCEL))});
  // GetPages hands its array to the caller, who frees it with the task allocator. That has to wait
  // until the frame, which reads the ids, is closed.
  CoTaskMemFree(pages.pElems);
}

// ---- The column page ---------------------------------------------------------------

TEST_F(TablePages, EmptyNameBecomesTheTablesDefault) {
  // Column `a` sits in the table, so clearing its name makes the table supply one. Neither A nor B
  // uses the default pattern, hence number 0.
  const HRESULT hr =
      Frame(CLSID_CPPColumn, {a.Get()},
            {Do([](QDialog& dialog) {
               EXPECT_EQ(U8(Control<QLineEdit>(&dialog, kNameId)->text()), "A");
             }),
             TypeInto(ById<QLineEdit>(kNameId), ""), Click(ById<QAbstractButton>(IDOK))});
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(NameOf(a.Get()), "Column_0");
}

TEST_F(TablePages, EveryHeldColumnIsRenamed) {
  // Both columns are outside any table, so nothing makes their names unique and both can end up as
  // "X". The value object between them is no column and must be passed over without stopping the
  // rename of the one after it.
  const ComPtr<IKiv2Column> x = New<IKiv2Column>(u"ZKiv2.Column", IID_IKiv2Column);
  const ComPtr<IKiv2Column> y = New<IKiv2Column>(u"ZKiv2.Column", IID_IKiv2Column);
  y->put_Name(Bstr(u"Y").Get());
  const ComPtr<IUnknown> value = New<IUnknown>(u"ZKiv2.Value", IID_IUnknown);
  Frame(CLSID_CPPColumn, {x.Get(), value.Get(), y.Get()},
        {TypeInto(ById<QLineEdit>(kNameId), "X"), Click(ById<QAbstractButton>(IDOK))});
  EXPECT_EQ(NameOf(x.Get()), "X");
  EXPECT_EQ(NameOf(y.Get()), "X");
}

TEST_F(TablePages, ColumnPageOnAnObjectThatIsNoColumn) {
  const ComPtr<IUnknown> value = New<IUnknown>(u"ZKiv2.Value", IID_IUnknown);
  const HRESULT hr =
      Frame(CLSID_CPPColumn, {value.Get()},
            {Do([](QDialog& dialog) {
               EXPECT_TRUE(Control<QLineEdit>(&dialog, kNameId)->text().isEmpty());
             }),
             TypeInto(ById<QLineEdit>(kNameId), "Z"), Click(ById<QAbstractButton>(IDOK))});
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(TableColumns(), (std::vector<std::string>{"A", "B"}));
}

}  // namespace
