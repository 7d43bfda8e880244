// The schema pages on real schemas of the core module: the tree editor's
// rules (with a parent that can be told to refuse a removal or an insertion),
// and both pages in the platform's property frame, driven offscreen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <string>
#include <vector>

#include "CSchemaTreeEditor.h"
#include "Kiv2.h"
#include "dialog_script.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/object.h"
#include "platform/olectl.h"
#include "platform/registrar.h"
#include "platform/stream.h"
#include "platform/unicode.h"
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
using Element = ComPtr<IZLCASchemaElement>;

// Turns Qt text into UTF-8 so that it compares with plain literals and GoogleTest prints it
// readably on a failure.
std::string U8(const QString& text) { return text.toStdString(); }

std::string NameOf(IZLCASchemaElement* element) {
  return U8(CSchemaTreeEditor::NameOf(element));
}

// The tree as "name(child,child)" with each element's type, occurrence,
// data type and display name, and the schema's MIME type first.
std::string Describe(IZLCASchemaElement* element) {
  // The getters' results are not checked, so these starting values are what the text shows when a
  // getter fails without writing.
  ZLCASchemaElemType type = ZLCAElementNull;
  element->get_ElementType(&type);
  ZLCASchemaOccurs occurs = ZLCAOccursSingle;
  element->get_Occurrence(&occurs);
  LONG dataType = 0;
  element->get_DataType(&dataType);
  Bstr display, mime;
  element->get_DisplayName(display.Out());
  element->get_MIMEType(mime.Out());
  // Type and occurrence stand next to each other without a separator, then data type, display name
  // and MIME type follow with spaces, all inside the brackets.
  std::string text = NameOf(element) + "[" + std::to_string(type) + std::to_string(occurs) + " " +
                     std::to_string(dataType) + " " +
                     platform::Utf16ToUtf8(std::u16string(display.View())) + " " +
                     platform::Utf16ToUtf8(std::u16string(mime.View())) + "]";
  // Children are described recursively in their order. Comparing two of these strings therefore
  // compares whole trees, including the order of siblings at each depth. Leaves get no
  // parentheses.
  const auto children = CSchemaTreeEditor::Children(element);
  if (children.empty()) return text;
  text += "(";
  for (std::size_t i = 0; i < children.size(); ++i)
    text += (i ? "," : "") + Describe(children[i].Get());
  return text + ")";
}

// Gives one level in sibling order, which is what the tests on moving and deleting compare.
// Grandchildren are not included.
std::vector<std::string> ChildNames(IZLCASchemaElement* element) {
  std::vector<std::string> names;
  for (const auto& child : CSchemaTreeEditor::Children(element)) names.push_back(NameOf(child.Get()));
  return names;
}

// A schema element that forwards to a real one, except that its Remove or
// InsertBefore can be told to fail.
class RefusingElement : public platform::ComObjectRoot<RefusingElement>,
                        public IZLCASchemaElement {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    // IDispatch is answered through IZLCASchemaElement, its base in the inheritance chain. The
    // editor can thus take this object for any other schema element.
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLCASchemaElement>(),
        Interface<IDispatch, IZLCASchemaElement>(),
    };
    return map;
  }
  // Has to be set before the first forwarded call, because the methods below dereference it
  // without a check. A test that sets it to a schema can then look at the schema directly and see
  // what the calls made through this object did.
  Element inner;
  // Stays in force until the test clears it, whereas failInsert is used up by the first refusal.
  bool failRemove = false;
  bool failInsert = false;

  // The dispatch methods are not forwarded: calls have to come through the interface's own
  // methods.
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT put_Name(BSTR v) override { return inner->put_Name(v); }
  HRESULT get_Name(BSTR* v) override { return inner->get_Name(v); }
  HRESULT put_DisplayName(BSTR v) override { return inner->put_DisplayName(v); }
  HRESULT get_DisplayName(BSTR* v) override { return inner->get_DisplayName(v); }
  HRESULT get_ElementType(ZLCASchemaElemType* v) override { return inner->get_ElementType(v); }
  HRESULT put_DataType(LONG v) override { return inner->put_DataType(v); }
  HRESULT get_DataType(LONG* v) override { return inner->get_DataType(v); }
  HRESULT put_MIMEType(BSTR v) override { return inner->put_MIMEType(v); }
  HRESULT get_MIMEType(BSTR* v) override { return inner->get_MIMEType(v); }
  HRESULT put_Occurrence(ZLCASchemaOccurs v) override { return inner->put_Occurrence(v); }
  HRESULT get_Occurrence(ZLCASchemaOccurs* v) override { return inner->get_Occurrence(v); }
  HRESULT get_ChildCount(LONG* v) override { return inner->get_ChildCount(v); }
  HRESULT get_ChildByName(BSTR n, IZLCASchemaElement** v) override {
    return inner->get_ChildByName(n, v);
  }
  HRESULT get_Child(LONG i, IZLCASchemaElement** v) override { return inner->get_Child(i, v); }
  // Append has no way to be refused, so an element that was last can be put back with it even
  // while failInsert is set.
  HRESULT Append(IZLCASchemaElement* e) override { return inner->Append(e); }
  HRESULT InsertBefore(IZLCASchemaElement* before, IZLCASchemaElement* e) override {
    // Only a move re-inserts before a sibling; putting back goes through
    // this too when the element was not last, so a refusal counts once.
    if (failInsert) {
      // Cleared before failing, so the next insertion succeeds. Were the flag to stay set, putting
      // the element back could be refused as well and the element would be lost from the schema.
      failInsert = false;
      return E_FAIL;
    }
    return inner->InsertBefore(before, e);
  }
  HRESULT Remove(IZLCASchemaElement* e) override {
    // The refusal returns before the real element is reached, so nothing has been removed when the
    // caller sees E_FAIL.
    return failRemove ? E_FAIL : inner->Remove(e);
  }
  HRESULT Select(BSTR q, IZLCASchemaElement* e) override { return inner->Select(q, e); }
};

// A held schema whose state cannot be written: it answers as the real schema
// it wraps, but its stream Load fails.
class UnwritableSchema : public platform::ComObjectRoot<UnwritableSchema>,
                         public IPersistStreamInit {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    // The two persistence interfaces are listed first and are answered by this object; others go
    // to the wrapped schema. A page therefore reads a real schema but meets the failing Load when
    // it writes the state back.
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IPersistStreamInit>(),
        Interface<IPersist, IPersistStreamInit>(),
        AggregateBlind<&UnwritableSchema::inner>(),
    };
    return map;
  }
  // Must be set before the object is handed out, as the interface map and Inner() both use it.
  ComPtr<IUnknown> inner;

  // Asks the wrapped object anew on each call and returns an owned reference. The result is empty
  // if the object lacks the interface, and the callers dereference it without a check, so inner
  // has to support persistence.
  ComPtr<IPersistStreamInit> Inner() {
    ComPtr<IPersistStreamInit> persist;
    inner->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf());
    return persist;
  }
  HRESULT GetClassID(CLSID* clsid) override { return Inner()->GetClassID(clsid); }
  HRESULT IsDirty() override { return S_FALSE; }
  // This refusal is the point of the class: it stands for a held schema that cannot take over the
  // edited copy.
  HRESULT Load(IStream*) override { return E_FAIL; }
  // Forwarded, so that a copy of the schema can still be made and shown.
  HRESULT Save(IStream* stream, BOOL clear) override { return Inner()->Save(stream, clear); }
  HRESULT GetSizeMax(ULARGE_INTEGER* size) override { return Inner()->GetSizeMax(size); }
  HRESULT InitNew() override { return E_FAIL; }
};

class SchemaPages : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    // The base class comes first because it prepares the registry that the module is then
    // registered in. Registration in turn has to precede NewSchema(), which finds the class by its
    // registered ProgID.
    FreshRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_CORE_MODULE), S_OK);
    schema = NewSchema();
    ASSERT_TRUE(schema);
    // A record "R" with the simple values "a" and "b", and a simple value "s".
    record = Add(schema.Get(), ZLCAElementRecord, u"R");
    // The finished tree is Schema(R(a,b),s). The tests rely on these positions: ChildOf(schema, 0)
    // is R and ChildOf(schema, 1) is s.
    Add(record.Get(), ZLCAElementSimple, u"a");
    Add(record.Get(), ZLCAElementSimple, u"b");
    Add(schema.Get(), ZLCAElementSimple, u"s");
  }

  static ComPtr<IZLCASchema> NewSchema() {
    // EXPECT is used since ASSERT cannot leave a function that returns a value. On a failure the
    // pointer comes back empty, and SetUp stops on it.
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"ZKiv2.Schema", &clsid), S_OK);
    ComPtr<IZLCASchema> created;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IZLCASchema,
                               created.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return created;
  }

  Element Add(IZLCASchemaElement* parent, ZLCASchemaElemType type, const char16_t* name) {
    Element element;
    // The fixture's schema creates the element whatever the parent is, and Append puts it last.
    // The order of the Add calls is therefore the order of the siblings.
    EXPECT_EQ(schema->CreateElement(type, element.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(element->put_Name(Bstr(name).Get()), S_OK);
    EXPECT_EQ(parent->Append(element.Get()), S_OK);
    return element;
  }

  // The result of get_Child is not checked, so the index has to be one that exists.
  Element ChildOf(IZLCASchemaElement* parent, LONG index) {
    Element child;
    parent->get_Child(index, child.ReleaseAndGetAddressOf());
    return child;
  }

  // Opens the frame on `objects` with one page and runs `script` in it.
  static HRESULT Frame(const CLSID& page, std::vector<IUnknown*> objects,
                       std::vector<DialogAction> script) {
    // Blocks until the frame has closed and returns what OleCreatePropertyFrame returned. The
    // lambda can refer to the parameters by reference because they live until then.
    return platform::test::RunWithDialog(
        [&] {
          return OleCreatePropertyFrame(nullptr, 50, 50, u"Schema",
                                        static_cast<ULONG>(objects.size()), objects.data(), 1,
                                        &page, 0, 0, nullptr);
        },
        std::move(script));
  }

  ComPtr<IZLCASchema> schema;
  Element record;
};

// ---- The tree editor --------------------------------------------------------------

TEST_F(SchemaPages, EditorRules) {
  CSchemaTreeEditor editor;
  ASSERT_TRUE(editor.LoadCopyOf(schema.Get()));
  IZLCASchemaElement* root = editor.Root();
  // Equal in content and yet, by the next check, a different object: the editor works on a copy,
  // so its changes do not reach the schema it was loaded from.
  EXPECT_EQ(Describe(root), Describe(schema.Get()));
  EXPECT_FALSE(platform::IsSameObject(root, schema.Get()));

  EXPECT_EQ(NameOf(root), "Schema");
  EXPECT_EQ(CSchemaTreeEditor::ImageOf(root), CSchemaTreeEditor::kSchemaImage);
  EXPECT_TRUE(CSchemaTreeEditor::CanAdd(root));
  // The root is the schema itself. It has no parent to be removed from, so the editor must not
  // offer to delete it.
  EXPECT_FALSE(editor.CanDelete(root));
  EXPECT_FALSE(editor.CanShowProperties(root));
  // R is the record and s the simple value. The pair shows that just the record can take children,
  // while s has properties to show.
  const Element r = ChildOf(root, 0), s = ChildOf(root, 1);
  EXPECT_TRUE(CSchemaTreeEditor::CanAdd(r.Get()));
  EXPECT_FALSE(CSchemaTreeEditor::CanAdd(s.Get()));
  EXPECT_TRUE(editor.CanShowProperties(s.Get()));
  EXPECT_EQ(CSchemaTreeEditor::ImageOf(r.Get()), CSchemaTreeEditor::kRecordImage);
  EXPECT_EQ(CSchemaTreeEditor::ImageOf(s.Get()), CSchemaTreeEditor::kValueImage);
  EXPECT_FALSE(editor.LoadCopyOf(nullptr));
}

TEST_F(SchemaPages, EditorAddsAndMoves) {
  CSchemaTreeEditor editor;
  ASSERT_TRUE(editor.LoadCopyOf(schema.Get()));
  IZLCASchemaElement* root = editor.Root();
  // Add appends at the end and returns the new element, already carrying the default name for its
  // type.
  const Element added = editor.Add(root, ZLCAElementRecord);
  ASSERT_TRUE(added);
  EXPECT_EQ(NameOf(added.Get()), "NewRecord");
  ZLCASchemaElemType type = ZLCAElementNull;
  added->get_ElementType(&type);
  EXPECT_EQ(type, ZLCAElementRecord);
  LONG dataType = 0;
  added->get_DataType(&dataType);
  // 36 is the data type a record carries; the element page has to leave the same value in place,
  // as a later test checks.
  EXPECT_EQ(dataType, 36);
  EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"R", "s", "NewRecord"}));

  // At either end a move is refused with -1 and the order stays. With three children the first
  // cannot go up from 0 and the last cannot go down from 2.
  EXPECT_EQ(editor.MoveUp(root, 0), -1);
  EXPECT_EQ(editor.MoveDown(root, 2), -1);
  EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"R", "s", "NewRecord"}));
  // A successful move returns the new index: R goes from 0 to 1, and "R, s, NewRecord" becomes "s,
  // R, NewRecord".
  EXPECT_EQ(editor.MoveDown(root, 0), 1);
  EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"s", "R", "NewRecord"}));
  // A move takes the element out and puts it in again, so the record must arrive with both its
  // children in their order.
  EXPECT_EQ(ChildNames(ChildOf(root, 1).Get()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(editor.MoveUp(root, 2), 1);
  EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"s", "NewRecord", "R"}));
}

TEST_F(SchemaPages, EditorRefusalsKeepTheSchemaWhole) {
  platform::ComObject<RefusingElement>* raw = nullptr;
  ASSERT_EQ(platform::ComObject<RefusingElement>::CreateInstance(&raw), S_OK);
  // Takes a reference to the new object and keeps it alive for the test; raw remains usable beside
  // it for setting the flags.
  ComPtr<IZLCASchemaElement> parent(raw);
  // The editor is given the wrapper as parent, while the checks read the wrapped schema directly.
  // What they see is what the editor's calls really left there.
  raw->inner = schema;
  CSchemaTreeEditor editor;
  const Element r = ChildOf(schema.Get(), 0);

  raw->failRemove = true;
  EXPECT_FALSE(editor.Delete(parent.Get(), r.Get()));
  EXPECT_EQ(ChildNames(schema.Get()), (std::vector<std::string>{"R", "s"}));
  // This flag does not reset itself. Left set, it would make the moves below fail at the removal
  // and the insertion would never be tried.
  raw->failRemove = false;

  // Up: the re-insertion fails, and the element goes back before "s".
  raw->failInsert = true;
  EXPECT_EQ(editor.MoveUp(parent.Get(), 1), -1);
  EXPECT_EQ(ChildNames(schema.Get()), (std::vector<std::string>{"R", "s"}));
  // Set again because a refused insertion clears the flag. The move down must end as the move up
  // did, with -1 and the order R, s.
  raw->failInsert = true;
  EXPECT_EQ(editor.MoveDown(parent.Get(), 0), -1);
  EXPECT_EQ(ChildNames(schema.Get()), (std::vector<std::string>{"R", "s"}));
}

TEST_F(SchemaPages, InformationLines) {
  const Element s = ChildOf(schema.Get(), 1);
  // A number that has no text among the known types, so the line has to read "none" and not show
  // the number or stay empty.
  s->put_DataType(7);
  s->put_Occurrence(ZLCAOccursMultiple);
  const auto info = CSchemaTreeEditor::Info(s.Get());
  EXPECT_EQ(U8(info.name), "s");
  EXPECT_EQ(U8(info.occurs), "Occurs: multiple");
  EXPECT_EQ(U8(info.dataType), "Data Type: none");
  const auto root = CSchemaTreeEditor::Info(schema.Get());
  EXPECT_EQ(U8(root.name), "Schema");
  EXPECT_EQ(U8(root.occurs), "Occurs: single");
  EXPECT_EQ(U8(root.dataType), "Data Type: record");
  // A null element is allowed and gives four empty texts.
  const auto none = CSchemaTreeEditor::Info(nullptr);
  EXPECT_TRUE(none.name.isEmpty() && none.displayName.isEmpty() && none.occurs.isEmpty() &&
              none.dataType.isEmpty());
}

// ---- The schema page in the frame ---------------------------------------------------

QTreeWidget* Tree(QDialog& dialog) { return Control<QTreeWidget>(&dialog, 201); }

// Searches the whole tree, collapsed branches included, so names have to be unique in it. With
// duplicates the test is marked as failed and the first match is used; with no match the result is
// null and the caller has to check it.
QTreeWidgetItem* ItemNamed(QDialog& dialog, const char* name) {
  const auto found =
      Tree(dialog)->findItems(QString::fromUtf8(name), Qt::MatchExactly | Qt::MatchRecursive);
  EXPECT_EQ(found.size(), 1) << name;
  return found.isEmpty() ? nullptr : found.first();
}

DialogAction Select(const char* name) {
  // Captures just the pointer, so the name has to outlive the script. The callers pass string
  // literals, which do.
  return Do([name](QDialog& dialog) {
    if (QTreeWidgetItem* item = ItemNamed(dialog, name)) Tree(dialog)->setCurrentItem(item);
  });
}

DialogAction Press(int id) {
  // Sends a press and a release straight to the control instead of calling click(), so the control
  // is looked up as a plain QWidget and need not be a button class. sendEvent returns after the
  // event is handled, so the effect is there for the next action.
  return Do([id](QDialog& dialog) {
    QWidget* button = Control<QWidget>(&dialog, id);
    const QPoint at = button->rect().center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent event(type, QPointF(at), QPointF(button->mapToGlobal(at)), Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                        Qt::NoModifier);
      QApplication::sendEvent(button, &event);
    }
  });
}

// Opens the context menu on `name` and triggers the action `text` of the
// menu (or of its "Add" submenu) once it shows.
DialogAction MenuCommand(const char* name, const char* text) {
  return Do([name, text](QDialog& dialog) {
    QTreeWidget* tree = Tree(dialog);
    QTreeWidgetItem* item = ItemNamed(dialog, name);
    ASSERT_TRUE(item);
    const QString wanted = QString::fromUtf8(text);
    // Queued before the signal below is emitted, so that it fires in the event loop that runs
    // while the menu is open. After the emit it would be too late, as the menu has to be closed
    // for that call to return.
    QTimer::singleShot(0, [wanted] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_TRUE(menu);
      for (QAction* action : menu->actions()) {
        QList<QAction*> candidates{action};
        // An entry with a submenu is replaced by the submenu's entries, so "Record" is found below
        // "Add" while "Add" itself cannot be triggered.
        if (action->menu()) candidates = action->menu()->actions();
        for (QAction* candidate : candidates) {
          if (candidate->text() != wanted) continue;
          // Triggers before closing the menu. The command may open a frame of its own and run it
          // to the end before this call returns.
          candidate->trigger();
          menu->close();
          return;
        }
      }
      ADD_FAILURE() << "no menu entry " << wanted.toStdString();
      // Closes the menu on a failure too, since an open menu would keep the test from going on.
      menu->close();
    });
    // Emits the signal directly with a point inside the item. The item's rectangle is empty while
    // its parent is collapsed, so scripts expand the tree before they use a nested entry.
    emit tree->customContextMenuRequested(tree->visualItemRect(item).center());
  });
}

TEST_F(SchemaPages, TreeShowsTheSchemaAndAddsARecord) {
  const HRESULT hr = Frame(CLSID_CPPSchema, {schema.Get()}, {
      Do([](QDialog& dialog) {
        // Checks the state on opening: one root, expanded, with its two children in schema order
        // and the record below it still collapsed.
        QTreeWidget* tree = Tree(dialog);
        ASSERT_EQ(tree->topLevelItemCount(), 1);
        QTreeWidgetItem* root = tree->topLevelItem(0);
        EXPECT_EQ(U8(root->text(0)), "Schema");
        EXPECT_TRUE(root->isExpanded());
        ASSERT_EQ(root->childCount(), 2);
        EXPECT_EQ(U8(root->child(0)->text(0)), "R");
        EXPECT_EQ(U8(root->child(1)->text(0)), "s");
        EXPECT_FALSE(root->child(0)->isExpanded());
        EXPECT_FALSE(root->flags() & Qt::ItemIsEditable);
      }),
      MenuCommand("Schema", "Record"),
      Do([](QDialog& dialog) {
        QTreeWidget* tree = Tree(dialog);
        ASSERT_TRUE(tree->currentItem());
        EXPECT_EQ(U8(tree->currentItem()->text(0)), "NewRecord");
        // The tree places its inline editor as a child of the viewport, which is how it is found.
        // It must be open right after the command, holding the default name.
        auto* editor = tree->viewport()->findChild<QLineEdit*>();
        ASSERT_TRUE(editor);
        EXPECT_TRUE(editor->isVisible());
        EXPECT_EQ(U8(editor->text()), "NewRecord");
        // The information labels follow the selection, so they already describe the new record.
        EXPECT_EQ(U8(Control<QLabel>(&dialog, 607)->text()), "NewRecord");
        EXPECT_EQ(U8(Control<QLabel>(&dialog, 610)->text()), "Data Type: record");
        // Escape ends the editing without taking the text, and the record stays in the tree under
        // its default name.
        QTest::keyClick(editor, Qt::Key_Escape);
        EXPECT_EQ(U8(tree->currentItem()->text(0)), "NewRecord");
      }),
      Click(ById<QAbstractButton>(IDCANCEL)),
  });
  EXPECT_EQ(hr, S_OK);
  // After Cancel the new record has not reached the schema, because the page works on a copy.
  EXPECT_EQ(ChildNames(schema.Get()), (std::vector<std::string>{"R", "s"}));
}

TEST_F(SchemaPages, RenameMoveAndMimeTypeReachTheSchemaOnOk) {
  const HRESULT hr = Frame(CLSID_CPPSchema, {schema.Get()}, {
      Select("s"),
      Do([](QDialog& dialog) { ItemNamed(dialog, "s")->setData(0, Qt::EditRole, "t"); }),
      Select("t"),
      Press(604),  // the last child down: nothing
      Select("R"),
      Press(604),
      Do([](QDialog& dialog) {
        // Typed into the page and not applied separately, so OK has to pick the text up from the
        // field.
        Control<QLineEdit>(&dialog, 203)->setText(QStringLiteral("text/xml"));
        // After the move the selection has to stay on the moved record, so that pressing again
        // would move the same one.
        EXPECT_EQ(U8(Tree(dialog)->currentItem()->text(0)), "R");
        EXPECT_FALSE(Tree(dialog)->currentItem()->isExpanded());
      }),
      Click(ById<QAbstractButton>(IDOK)),
  });
  EXPECT_EQ(hr, S_OK);
  // "t" is the renamed "s" and now comes first. The press on "t" had no effect because it was
  // last; the one on "R" moved it from 0 to 1.
  EXPECT_EQ(ChildNames(schema.Get()), (std::vector<std::string>{"t", "R"}));
  EXPECT_EQ(ChildNames(ChildOf(schema.Get(), 1).Get()), (std::vector<std::string>{"a", "b"}));
  Bstr mime;
  schema->get_MIMEType(mime.Out());
  EXPECT_EQ(mime.View(), u"text/xml");
}

TEST_F(SchemaPages, CancelLeavesTheSchemaAsItWas) {
  // Taken as text before the page opens. The script then deletes, adds and renames within R, and
  // comparing the whole text covers these nested changes, which a list of the top names would
  // miss.
  const std::string before = Describe(schema.Get());
  const HRESULT hr = Frame(CLSID_CPPSchema, {schema.Get()}, {
      Do([](QDialog& dialog) { Tree(dialog)->expandAll(); }),
      Select("a"),
      Press(605),
      Do([](QDialog& dialog) { EXPECT_EQ(Tree(dialog)->findItems("a", Qt::MatchRecursive).size(), 0); }),
      MenuCommand("R", "Simple Value"),
      Do([](QDialog& dialog) {
        QTreeWidgetItem* added = Tree(dialog)->currentItem();
        ASSERT_TRUE(added);
        EXPECT_EQ(U8(added->text(0)), "NewSimpleType");
        // Closes the inline editor if one is open before the name is set, so that its text cannot
        // replace "renamed" afterwards.
        if (auto* editor = Tree(dialog)->viewport()->findChild<QLineEdit*>())
          QTest::keyClick(editor, Qt::Key_Escape);
        added->setData(0, Qt::EditRole, "renamed");
      }),
      Click(ById<QAbstractButton>(IDCANCEL)),
  });
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(Describe(schema.Get()), before);
}

TEST_F(SchemaPages, PropertiesOpenTheElementPage) {
  const HRESULT hr = Frame(CLSID_CPPSchema, {schema.Get()}, {
      Do([](QDialog& dialog) { Tree(dialog)->expandAll(); }),
      Do([](QDialog& outer) {
        // The nested "Element" frame opens inside the menu's command.
        const HRESULT nested = platform::test::RunWithDialog(
            [&outer] {
              // Runs the action at once on the outer dialog. The call returns when the nested
              // frame has closed, so it has to be the opening function of the inner run, whose
              // script then presses OK in that frame.
              MenuCommand("a", "Properties")(outer);
              return S_OK;
            },
            {Do([](QDialog& frame) {
               EXPECT_EQ(U8(Control<QLineEdit>(&frame, 203)->text()), "a");
               Control<QLineEdit>(&frame, 204)->setText(QStringLiteral("Alpha"));
             }),
             Click(ById<QAbstractButton>(IDOK))});
        EXPECT_EQ(nested, S_OK);
        // The outer page must show the new display name by itself once the nested frame is closed,
        // without the item being selected again.
        EXPECT_EQ(U8(Control<QLabel>(&outer, 608)->text()), "Alpha");
      }),
      Click(ById<QAbstractButton>(IDOK)),
  });
  EXPECT_EQ(hr, S_OK);
  // OK copied the working schema over the command's: its elements are new.
  Bstr display;
  // Looks "a" up again from the schema, since record and its children are the elements from before
  // OK.
  ChildOf(ChildOf(schema.Get(), 0).Get(), 0)->get_DisplayName(display.Out());
  EXPECT_EQ(platform::Utf16ToUtf8(std::u16string(display.View())), "Alpha");
}

TEST_F(SchemaPages, AFailedCopyKeepsTheFrameOpen) {
  platform::ComObject<UnwritableSchema>* raw = nullptr;
  ASSERT_EQ(platform::ComObject<UnwritableSchema>::CreateInstance(&raw), S_OK);
  ComPtr<IPersistStreamInit> held(raw);
  // The wrapper answers for the fixture's schema, so the tree can be filled as usual and the
  // failure comes with OK alone.
  raw->inner = schema;
  const HRESULT hr = Frame(CLSID_CPPSchema, {static_cast<IPersistStreamInit*>(held.Get())}, {
      Do([](QDialog& dialog) { EXPECT_EQ(Tree(dialog)->topLevelItemCount(), 1); }),
      Click(ById<QAbstractButton>(IDOK)),
      Do([](QDialog& dialog) { EXPECT_TRUE(dialog.isVisible()); }),
      Click(ById<QAbstractButton>(IDCANCEL)),
  });
  EXPECT_EQ(hr, S_OK);
}

// The schema and its elements name these pages themselves: a frame opened
// with what they name shows them.
TEST_F(SchemaPages, SchemasAndElementsNameThesePages) {
  const struct {
    IUnknown* object;
    const char* title;
    // An id that is looked up to recognise the page: 201 is the tree of the schema page and 609
    // the type list of the element page.
    int control;
  } cases[] = {{schema.Get(), "Schema", 201}, {record.Get(), "Element", 609}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ComPtr<ISpecifyPropertyPages> specify;
    ASSERT_EQ(c.object->QueryInterface(IID_ISpecifyPropertyPages,
                                       specify.ReleaseAndGetVoidAddressOf()),
              S_OK);
    CAUUID pages{};
    ASSERT_EQ(specify->GetPages(&pages), S_OK);
    // The caller owns the array returned by GetPages. The ids are copied out before it is freed
    // because the frame is opened with them later.
    std::vector<CLSID> named(pages.pElems, pages.pElems + pages.cElems);
    CoTaskMemFree(pages.pElems);
    ASSERT_FALSE(named.empty());
    IUnknown* objects[] = {c.object};
    const HRESULT hr = platform::test::RunWithDialog(
        [&] {
          return OleCreatePropertyFrame(nullptr, 50, 50, u"Frame", 1, objects,
                                        static_cast<ULONG>(named.size()), named.data(), 0, 0,
                                        nullptr);
        },
        {Do([&c](QDialog& dialog) {
           auto* tabs = dialog.findChild<QTabWidget*>();
           ASSERT_TRUE(tabs);
           // Just the first tab is compared, so an object may name further pages after this one.
           EXPECT_EQ(U8(tabs->tabText(0)), c.title);
           // Controls carry their id in decimal as object name, so 201 is found as "201".
           EXPECT_TRUE(dialog.findChild<QWidget*>(QString::number(c.control)));
         }),
         Click(ById<QAbstractButton>(IDCANCEL))});
    EXPECT_EQ(hr, S_OK);
  }
}

TEST_F(SchemaPages, PageOnSomethingElseStaysEmpty) {
  // An object of another class that exists and can be handed to the frame, but is no schema.
  CLSID valueClass{};
  ASSERT_EQ(CLSIDFromProgID(u"ZKiv2.Value", &valueClass), S_OK);
  ComPtr<IUnknown> value;
  ASSERT_EQ(CoCreateInstance(valueClass, nullptr, CLSCTX_ALL, IID_IUnknown,
                             value.ReleaseAndGetVoidAddressOf()),
            S_OK);
  const HRESULT hr = Frame(CLSID_CPPSchema, {value.Get()}, {
      Do([](QDialog& dialog) { EXPECT_EQ(Tree(dialog)->topLevelItemCount(), 0); }),
      Press(603), Press(604), Press(605), Press(606),
      Click(ById<QAbstractButton>(IDOK)),
  });
  EXPECT_EQ(hr, S_OK);
}

// ---- The element page ------------------------------------------------------------

TEST_F(SchemaPages, ElementPage) {
  const Element s = ChildOf(schema.Get(), 1);
  // A number outside the types the page lists, used for the "none" cases further down.
  s->put_DataType(7);
  const Element a = ChildOf(record.Get(), 0);
  // A record: its type fixed and written back as it is.
  HRESULT hr = Frame(CLSID_CPPSchemaElem, {record.Get()}, {
      Do([](QDialog& dialog) {
        auto* types = Control<QComboBox>(&dialog, 609);
        // A record cannot become a simple type, so the list is locked and holds one entry.
        EXPECT_FALSE(types->isEnabled());
        ASSERT_EQ(types->count(), 1);
        EXPECT_EQ(U8(types->currentText()), "record");
        EXPECT_EQ(U8(Control<QLineEdit>(&dialog, 203)->text()), "R");
      }),
      Click(ById<QAbstractButton>(IDOK)),
  });
  EXPECT_EQ(hr, S_OK);
  LONG dataType = 0;
  record->get_DataType(&dataType);
  // Still 36 after OK: the locked entry is written back with its own value and not as some simple
  // type.
  EXPECT_EQ(dataType, 36);

  // An unknown type shows "none"; yes/no and multiple are written to both
  // elements handed to the page, with the first one's edited name.
  hr = Frame(CLSID_CPPSchemaElem, {s.Get(), a.Get()}, {
      Do([](QDialog& dialog) {
        auto* types = Control<QComboBox>(&dialog, 609);
        EXPECT_TRUE(types->isEnabled());
        EXPECT_EQ(types->count(), 5);
        EXPECT_EQ(U8(types->currentText()), "none");
        // Chosen by its text and not by position. If the entry were missing, findText would give
        // -1 and the check for 11 below would fail.
        types->setCurrentIndex(types->findText("yes/no"));
        auto* occurs = Control<QComboBox>(&dialog, 608);
        EXPECT_EQ(U8(occurs->currentText()), "single");
        // Index 1 is "multiple", as the occurrence read back below confirms.
        occurs->setCurrentIndex(1);
        Control<QLineEdit>(&dialog, 203)->setText("flag");
        Control<QLineEdit>(&dialog, 204)->setText("Flag");
      }),
      Click(ById<QAbstractButton>(IDOK)),
  });
  EXPECT_EQ(hr, S_OK);
  // The page was opened on both elements and showed the values of s. OK writes the same values to
  // each, so a, which the page did not show, has to carry them as well.
  for (const Element& element : {s, a}) {
    EXPECT_EQ(NameOf(element.Get()), "flag");
    element->get_DataType(&dataType);
    EXPECT_EQ(dataType, 11);
    ZLCASchemaOccurs occurs = ZLCAOccursSingle;
    element->get_Occurrence(&occurs);
    EXPECT_EQ(occurs, ZLCAOccursMultiple);
    Bstr display;
    element->get_DisplayName(display.Out());
    EXPECT_EQ(display.View(), u"Flag");
  }

  // "none" writes 0.
  s->put_DataType(7);
  // OK is pressed with nothing edited. The 7 is shown as "none", and "none" is written as 0, so
  // merely confirming the page replaces an unknown type.
  hr = Frame(CLSID_CPPSchemaElem, {s.Get()}, {Click(ById<QAbstractButton>(IDOK))});
  EXPECT_EQ(hr, S_OK);
  s->get_DataType(&dataType);
  EXPECT_EQ(dataType, 0);
}

}  // namespace
