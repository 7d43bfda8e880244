// The driver wizard on a fresh registry with the core, the fake driver and
// the wizard fixture's drivers registered: what the "Add New Item" dialog
// lists, what OK and Import hand back, and what Open refuses. The dialog is
// driven offscreen; the file dialog is answered by a responder.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FakeDriver.h"
#include "Kiv2.h"
#include "WizardFixture.h"
#include "dialog_script.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/dispatchimpl.h"
#include "platform/guid.h"
#include "platform/olectl.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/stream.h"
#include "platform/unicode.h"
#include "registry_support.h"
#include "responders.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using platform::test::ById;
using platform::test::Click;
using platform::test::Control;
using platform::test::DialogAction;
using platform::test::Do;
using platform::test::Reject;
using Strings = std::vector<std::string>;

// Control and ById find the dialog's widgets by these numbers, so they must stay equal to the ids
// the dialog gives its controls. OK and Cancel are reached through IDOK and IDCANCEL instead.
constexpr int kTreeId = 201;
constexpr int kListId = 202;
constexpr int kNameId = 203;
constexpr int kDescriptionId = 205;
constexpr int kImportId = 3;

std::string U8(const QString& text) { return text.toStdString(); }

// A failed get_Name is recorded without ending the test, and whatever the Bstr then holds is still
// converted and returned.
std::string NameOf(IZLBindContext* object) {
  Bstr name;
  EXPECT_EQ(object->get_Name(name.Out()), S_OK);
  return platform::Utf16ToUtf8(std::u16string(name.View()));
}

// The tree as "root[child,child]" items joined by ";".
std::string TreeShape(QDialog& dialog) {
  // A missing tree and a tree without items both give an empty string.
  auto* tree = Control<QTreeWidget>(&dialog, kTreeId);
  if (!tree) return {};
  std::string shape;
  // Two levels are written out: a root with two children gives "All Items[News,Sports]", two
  // childless roots give "News;All Items". Anything deeper would not show up in the string.
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* root = tree->topLevelItem(i);
    if (i) shape += ";";
    shape += U8(root->text(0));
    if (root->childCount() == 0) continue;
    shape += "[";
    for (int j = 0; j < root->childCount(); ++j)
      shape += (j ? "," : "") + U8(root->child(j)->text(0));
    shape += "]";
  }
  return shape;
}

std::string SelectedCategory(QDialog& dialog) {
  auto* tree = Control<QTreeWidget>(&dialog, kTreeId);
  // The empty list is spelled out so that both branches have the same type; a missing tree then
  // reads like a tree with no selection.
  const auto selected = tree ? tree->selectedItems() : QList<QTreeWidgetItem*>();
  return selected.isEmpty() ? std::string() : U8(selected.first()->text(0));
}

Strings ListTexts(QDialog& dialog) {
  Strings texts;
  if (auto* list = Control<QListWidget>(&dialog, kListId))
    for (int i = 0; i < list->count(); ++i) texts.push_back(U8(list->item(i)->text()));
  return texts;
}

// Returns null if the list or the item is missing, so callers check before use. Two items with the
// same text fail the expectation, but the first is still returned.
QListWidgetItem* ListItem(QDialog& dialog, const char* text) {
  auto* list = Control<QListWidget>(&dialog, kListId);
  if (!list) return nullptr;
  const auto found = list->findItems(QString::fromUtf8(text), Qt::MatchExactly);
  EXPECT_EQ(found.size(), 1) << text;
  return found.isEmpty() ? nullptr : found.first();
}

// Builds a step that runs later, once the dialog is open. It keeps just the pointer to the text,
// so pass a string literal or something else that outlives the script.
DialogAction SelectClass(const char* text) {
  return Do([text](QDialog& dialog) {
    if (QListWidgetItem* item = ListItem(dialog, text)) item->listWidget()->setCurrentItem(item);
  });
}

DialogAction SelectCategory(const char* text) {
  return Do([text](QDialog& dialog) {
    auto* tree = Control<QTreeWidget>(&dialog, kTreeId);
    // Categories can sit below a root, as Sports does under All Items in the default tree, so a
    // search of the top level alone would miss them. With duplicate labels the first match is
    // taken.
    const auto found =
        tree->findItems(QString::fromUtf8(text), Qt::MatchExactly | Qt::MatchRecursive);
    // The assertion leaves this lambda alone, not the test that built the script.
    ASSERT_FALSE(found.isEmpty()) << text;
    tree->setCurrentItem(found.first());
  });
}

// The text is captured by value, so the caller's string may be gone when the step runs. An empty
// string clears the name that selecting a class filled in.
DialogAction TypeName(const QString& text) {
  return Do([text](QDialog& dialog) {
    if (auto* edit = Control<QLineEdit>(&dialog, kNameId)) edit->setText(text);
  });
}

// Placed after a click to prove that the click did not close the dialog.
DialogAction ExpectStillOpen() {
  return Do([](QDialog& dialog) { EXPECT_TRUE(dialog.isVisible()); });
}

// Gives each test a new wizard and a host object to open it on. Tests go through Run, which leaves
// the result in chosen, or call Open directly when they check arguments or threads.
class Wizard : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    // The base goes first because the registrations below write to the registry it prepares. The
    // wizard and host come last, since both are created through those registrations. A fatal
    // failure here keeps the test body from running.
    FreshRegistry::SetUp();
    for (const char* module : {KIV2_CORE_MODULE, KIV2_FAKE_DRIVER_MODULE, KIV2_WIZARD_FIXTURE_MODULE})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    wizard = NewWizard();
    ASSERT_TRUE(wizard);
    host = New<IKiv2Object>(CLSID_CFakeDriverHost);
    ASSERT_TRUE(host);
  }

  // Looks the class up by ProgID, so it also depends on the core's registration. Failures are not
  // fatal here and give a null pointer, which SetUp asserts on.
  static ComPtr<IKiv2Wizard> NewWizard() {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"ZKiv2.DriverWizard", &clsid), S_OK);
    ComPtr<IKiv2Wizard> created;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IKiv2Wizard,
                               created.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return created;
  }

  // The interface asked for follows from Q through InterfaceId. On failure the result is null and
  // the test is marked failed but goes on, so callers assert the pointer before using it.
  template <class Q>
  static ComPtr<Q> New(REFCLSID clsid) {
    ComPtr<Q> created;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, platform::InterfaceId<Q>::value,
                               created.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return created;
  }

  // Opens the wizard on `parent` and runs `script` in its dialog.
  HRESULT Run(IKiv2Object* parent, std::vector<DialogAction> script) {
    // Several tests call Run in a loop. Dropping the earlier object first means that whatever
    // chosen holds afterwards came from this call.
    chosen.Reset();
    return platform::test::RunWithDialog(
        [&] { return wizard->Open(nullptr, parent, chosen.ReleaseAndGetAddressOf()); },
        std::move(script));
  }

  // The count is read through a new sports driver on each call, and the caller compares readings
  // from different probes, so it must not be kept per object. The result stays -1 if no probe
  // could be created.
  LONG BrokenInstances() const {
    ComPtr<IWizardFixtureDriver> probe = New<IWizardFixtureDriver>(CLSID_CFakeSportsDriver);
    LONG count = -1;
    if (probe) probe->get_BrokenInstances(&count);
    return count;
  }

  fs::path WriteFile(const std::string& name, const std::string& text) const {
    const fs::path path = Home() / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before the path is handed to an import.
    std::ofstream(path) << text;
    return path;
  }

  ComPtr<IKiv2Wizard> wizard;
  ComPtr<IKiv2Object> host;
  // The object handed back by the latest Run; null after a cancel.
  ComPtr<IKiv2Object> chosen;
};

TEST_F(Wizard, DefaultsShowTheCategoriesThatHaveClassesAndListThemInOrder) {
  const LONG brokenBefore = BrokenInstances();
  const HRESULT hr = Run(host.Get(), {
      Do([](QDialog& dialog) {
        EXPECT_EQ(U8(dialog.windowTitle()), "Add New Item");
        EXPECT_EQ(TreeShape(dialog), "All Items[News,Sports]");
        EXPECT_EQ(SelectedCategory(dialog), "All Items");
        EXPECT_TRUE(Control<QTreeWidget>(&dialog, kTreeId)->topLevelItem(0)->isExpanded());
        // The order ignores case: "baseball feed" comes before "FakeDriver", although a plain byte
        // comparison would put the capital F (70) ahead of the small b (98).
        EXPECT_EQ(ListTexts(dialog),
                  (Strings{"baseball feed", "FakeDriver", "File Feed", "Headlines"}));
        EXPECT_TRUE(Control<QListWidget>(&dialog, kListId)->selectedItems().isEmpty());
        EXPECT_EQ(U8(Control<QLineEdit>(&dialog, kNameId)->text()), "");
        EXPECT_EQ(U8(Control<QLabel>(&dialog, kDescriptionId)->text()), "");
      }),
      SelectClass("baseball feed"),
      Do([](QDialog& dialog) {
        // Selecting a class copies its list text into the name field and shows its description.
        EXPECT_EQ(U8(Control<QLineEdit>(&dialog, kNameId)->text()), "baseball feed");
        EXPECT_EQ(U8(Control<QLabel>(&dialog, kDescriptionId)->text()),
                  "Scores of a test league");
      }),
      SelectCategory("Sports"),
      Do([](QDialog& dialog) {
        EXPECT_EQ(ListTexts(dialog), (Strings{"baseball feed"}));
        // A refill leaves nothing selected and empties both fields.
        EXPECT_EQ(U8(Control<QLineEdit>(&dialog, kNameId)->text()), "");
        EXPECT_EQ(U8(Control<QLabel>(&dialog, kDescriptionId)->text()), "");
        // The class's own icon, not the default one.
        QListWidgetItem* item = ListItem(dialog, "baseball feed");
        // QIcon gives a pixmap no larger than the size asked for, so the pixel at (16, 16) exists
        // only if the icon is at least 17 pixels wide and high.
        const QImage icon = item->icon().pixmap(32, 32).toImage();
        EXPECT_EQ(icon.pixelColor(16, 16), QColor(0, 160, 0));
      }),
      Reject(),
  });
  // S_FALSE is a success code, so a caller that tests only for success cannot tell a cancel from a
  // choice; it must compare with S_OK or check the pointer.
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_FALSE(chosen);
  // The broken class was tried (as a candidate and never listed) and shown
  // no box.
  EXPECT_GT(BrokenInstances(), brokenBefore);
}

TEST_F(Wizard, OkNamesTheChosenObjectAndLeavesItUnattached) {
  LONG childrenBefore = -1;
  ASSERT_EQ(host->get_ChildCount(&childrenBefore), S_OK);
  // An emptied name field falls back to the class's text, "Headlines"; a typed name is used as it
  // stands; 300 characters come back cut to 259.
  const struct {
    QString typed;
    std::string name;
  } cases[] = {
      {QString(), "Headlines"},
      {QStringLiteral("Main"), "Main"},
      {QString(300, u'x'), std::string(259, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The name has to be typed after the class is selected, because selecting overwrites the
    // field.
    const HRESULT hr = Run(host.Get(), {SelectClass("Headlines"), TypeName(c.typed),
                                        Click(ById<QAbstractButton>(IDOK))});
    ASSERT_EQ(hr, S_OK);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(NameOf(chosen.Get()), c.name);
    // The parent must come back null: the wizard creates and names the object, and adding it to
    // the host is left to the caller.
    ComPtr<IZLBindContext> parent;
    chosen->get_Parent(parent.ReleaseAndGetAddressOf());
    EXPECT_FALSE(parent);
    CLSID clsid{};
    ComPtr<IPersist> persist;
    ASSERT_EQ(chosen->QueryInterface(IID_IPersist, persist.ReleaseAndGetVoidAddressOf()), S_OK);
    persist->GetClassID(&clsid);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CFakeNewsDriver));
  }
  // Three successful rounds have passed by now, and none of them may have added a child to the
  // host.
  LONG childrenAfter = -1;
  ASSERT_EQ(host->get_ChildCount(&childrenAfter), S_OK);
  EXPECT_EQ(childrenAfter, childrenBefore);
}

// The script has no OK step, so the double click itself must both choose the class and end the
// dialog.
TEST_F(Wizard, DoubleClickChoosesTheClass) {
  const HRESULT hr = Run(host.Get(), {Do([](QDialog& dialog) {
    QListWidgetItem* item = ListItem(dialog, "FakeDriver");
    ASSERT_TRUE(item);
    QListWidget* list = item->listWidget();
    // visualItemRect answers in viewport coordinates, which is why the mouse events go to the
    // viewport and not to the list widget.
    const QPoint at = list->visualItemRect(item).center();
    // A user's double click begins with an ordinary click that selects the row, so that is sent
    // first.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
  })});
  ASSERT_EQ(hr, S_OK);
  ComPtr<IFakeDriver> driver;
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->QueryInterface(IID_IFakeDriver, driver.ReleaseAndGetVoidAddressOf()), S_OK);
}

// The desktop program's sequence on a real driver manager.
TEST_F(Wizard, SportsDriversOnTheDriverManager) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"ZKiv2.DriverManager", &clsid), S_OK);
  ComPtr<IKiv2Object> manager = New<IKiv2Object>(clsid);
  ASSERT_TRUE(manager);
  // A new wizard already carries its default categories. Without this call "Sports Drivers" would
  // join them instead of being the whole tree.
  ASSERT_EQ(wizard->RemoveAllCategories(), S_OK);
  GUID sports = CATID_Kiv2Sports;
  ASSERT_EQ(wizard->AddCategory(u"Sports Drivers", &sports), S_OK);
  const HRESULT hr = Run(manager.Get(), {
      Do([](QDialog& dialog) {
        EXPECT_EQ(TreeShape(dialog), "Sports Drivers");
        EXPECT_EQ(SelectedCategory(dialog), "Sports Drivers");
        EXPECT_EQ(ListTexts(dialog), (Strings{"baseball feed"}));
      }),
      SelectClass("baseball feed"),
      Click(ById<QAbstractButton>(IDOK)),
  });
  ASSERT_EQ(hr, S_OK);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(NameOf(chosen.Get()), "baseball feed");
  LONG children = -1;
  ASSERT_EQ(manager->get_ChildCount(&children), S_OK);
  // The manager started out empty and stays so, because Open does not attach what it returns.
  EXPECT_EQ(children, 0);
}

TEST_F(Wizard, CategoryListsShapeTheTree) {
  // The table below keeps pointers to these locals, so they have to outlive the loop that passes
  // them to AddCategory.
  GUID news = CATID_Kiv2News, sports = CATID_Kiv2Sports, weather = CATID_Kiv2Weather, all{};
  struct Case {
    const char* name;
    std::vector<std::pair<const char16_t*, GUID*>> categories;
    bool keepDefaults;
    std::string shape;
    std::string selected;
    Strings list;
  };
  // Nesting depends on what comes first. The default set gives one root with the other categories
  // below it, while News followed by All Items gives two roots side by side, with the first
  // selected and listing just "Headlines". A category without classes is left out, which can empty
  // the tree, and a repeated one is shown twice, not merged.
  const Case cases[] = {
      {"no class in the only category", {{u"Weather", &weather}}, false, "", "", {}},
      {"a first record that is not every class",
       {{u"News", &news}, {u"All Items", &all}},
       false,
       "News;All Items",
       "News",
       {"Headlines"}},
      {"a category added twice", {{u"Sports", &sports}}, true, "All Items[News,Sports,Sports]",
       "All Items", {"baseball feed", "FakeDriver", "File Feed", "Headlines"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Categories pile up in a wizard, so each case needs its own; otherwise the records of one
    // case would show up in the next.
    wizard = NewWizard();
    if (!c.keepDefaults) {
      ASSERT_EQ(wizard->RemoveAllCategories(), S_OK);
    }
    for (const auto& [name, id] : c.categories) ASSERT_EQ(wizard->AddCategory(name, id), S_OK);
    const HRESULT hr = Run(host.Get(), {
        Do([&c](QDialog& dialog) {
          EXPECT_EQ(TreeShape(dialog), c.shape);
          EXPECT_EQ(SelectedCategory(dialog), c.selected);
          EXPECT_EQ(ListTexts(dialog), c.list);
        }),
        // OK without a selected class does nothing.
        Click(ById<QAbstractButton>(IDOK)),
        ExpectStillOpen(),
        Click(ById<QAbstractButton>(IDCANCEL)),
    });
    // The earlier OK click had no effect, so the result is that of the Cancel click.
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_FALSE(chosen);
  }
}

TEST_F(Wizard, RefusedArguments) {
  GUID any{};
  EXPECT_EQ(wizard->AddCategory(nullptr, &any), E_POINTER);
  EXPECT_EQ(wizard->AddCategory(u"x", nullptr), E_POINTER);

  // A genuine COM object of the wrong kind, used below as a parent that Open has to turn down.
  ComPtr<IUnknown> value;
  CLSID valueClass{};
  ASSERT_EQ(CLSIDFromProgID(u"ZKiv2.Value", &valueClass), S_OK);
  ASSERT_EQ(CoCreateInstance(valueClass, nullptr, CLSCTX_ALL, IID_IUnknown,
                             value.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // No dialog may appear: each call answers before showing one.
  IKiv2Object* out = reinterpret_cast<IKiv2Object*>(0x1);
  // The cast only satisfies the compiler: the pointer is really an IUnknown, so nothing beyond the
  // IUnknown methods may be called on it until QueryInterface has confirmed the interface.
  EXPECT_EQ(wizard->Open(nullptr, reinterpret_cast<IKiv2Object*>(value.Get()), &out),
            E_INVALIDARG);
  // The variable began as a non-null dummy, so null here proves that Open clears the result even
  // when it refuses the call.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(wizard->Open(nullptr, nullptr, &out), E_INVALIDARG);
  EXPECT_EQ(wizard->Open(nullptr, host.Get(), nullptr), E_POINTER);
  EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty() ||
              std::none_of(QApplication::topLevelWidgets().begin(),
                           QApplication::topLevelWidgets().end(),
                           [](QWidget* w) { return w->isVisible(); }));
}

TEST_F(Wizard, ImportLoadsTheFileIntoTheClassThatAcceptsIt) {
  // Both the extension and the content fit the fake file class. The next test breaks one of the
  // two at a time.
  const fs::path file = WriteFile("a.xfak", "<FakeFile Name=\"Imported\"/>");
  std::vector<platform::FileDialogRequest> requests;
  // Answers each file dialog with the path while it is in scope, and keeps the request so that its
  // fields can be checked after the wizard has closed.
  platform::test::ScopedFileDialogResponder responder(
      [&](const platform::FileDialogRequest& request) -> std::optional<std::u16string> {
        requests.push_back(request);
        return platform::Utf8ToUtf16(file.string());
      });
  // No class is selected and OK is never pressed; a successful import closes the dialog by itself.
  const HRESULT hr = Run(host.Get(), {Click(ById<QAbstractButton>(kImportId))});
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].filters,
            (std::vector<platform::FileFilter>{{u"Fake Files (*.xfak)", u"*.xfak"}}));
  // Masking lets the request carry further flags without failing the check.
  EXPECT_EQ(requests[0].flags & (OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST),
            OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST);
  EXPECT_TRUE(requests[0].title.empty());
  EXPECT_TRUE(requests[0].initialFolder.empty());
  EXPECT_TRUE(requests[0].defaultExtension.empty());
  ASSERT_EQ(hr, S_OK);
  ASSERT_TRUE(chosen);
  // Nothing was typed, so the name comes from the file's Name attribute.
  EXPECT_EQ(NameOf(chosen.Get()), "Imported");
  ComPtr<IPersist> persist;
  ASSERT_EQ(chosen->QueryInterface(IID_IPersist, persist.ReleaseAndGetVoidAddressOf()), S_OK);
  CLSID clsid{};
  persist->GetClassID(&clsid);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CFakeFileDriver));
}

TEST_F(Wizard, ImportThatNoClassTakesLeavesTheDialogOpen) {
  // One file has good content under an extension that is not offered, the other the right
  // extension but text that breaks off inside the tag. Either way the import has to fail and leave
  // the dialog usable.
  const fs::path text = WriteFile("a.txt", "<FakeFile Name=\"Imported\"/>");
  const fs::path broken = WriteFile("a.xfak", "<FakeFile Name=");
  std::vector<fs::path> answers = {text, broken};
  std::size_t asked = 0;
  platform::test::ScopedFileDialogResponder responder(
      [&](const platform::FileDialogRequest&) -> std::optional<std::u16string> {
        // Clicks one and two get a path each; the third finds the answers used up and gets no
        // value, which stands for a cancelled file dialog.
        if (asked >= answers.size()) return std::nullopt;
        return platform::Utf8ToUtf16(answers[asked++].string());
      });
  const HRESULT hr = Run(host.Get(), {
      Click(ById<QAbstractButton>(kImportId)),
      ExpectStillOpen(),
      Click(ById<QAbstractButton>(kImportId)),
      ExpectStillOpen(),
      // A cancelled file dialog changes nothing either.
      Click(ById<QAbstractButton>(kImportId)),
      ExpectStillOpen(),
      Click(ById<QAbstractButton>(IDCANCEL)),
  });
  // Counts the paths handed out, not the dialogs shown, so three clicks give 2.
  EXPECT_EQ(asked, 2u);
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_FALSE(chosen);
}

TEST_F(Wizard, ImportWithoutFileTypesOffersAnEmptyFilter) {
  // Here the parent is a news driver instead of the host. The dialog finds no class to list under
  // it, which leaves the bare root and no file types.
  ComPtr<IKiv2Object> news = New<IKiv2Object>(CLSID_CFakeNewsDriver);
  ASSERT_TRUE(news);
  std::vector<platform::FileDialogRequest> requests;
  platform::test::ScopedFileDialogResponder responder(
      [&](const platform::FileDialogRequest& request) -> std::optional<std::u16string> {
        requests.push_back(request);
        return std::nullopt;
      });
  const HRESULT hr = Run(news.Get(), {
      Do([](QDialog& dialog) {
        EXPECT_EQ(TreeShape(dialog), "All Items");
        EXPECT_TRUE(ListTexts(dialog).empty());
      }),
      Click(ById<QAbstractButton>(kImportId)),
      ExpectStillOpen(),
      Reject(),
  });
  // The file dialog must still be asked for, even though there is nothing to filter by.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].filters.empty());
  EXPECT_EQ(hr, S_FALSE);
}

// Both rounds use the same wizard object, so a list that was not rebuilt, or a selection left over
// from the first round, would show in the second.
TEST_F(Wizard, ASecondOpenStartsAfresh) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const HRESULT hr = Run(host.Get(), {
        Do([](QDialog& dialog) {
          EXPECT_EQ(ListTexts(dialog),
                    (Strings{"baseball feed", "FakeDriver", "File Feed", "Headlines"}));
        }),
        SelectClass("File Feed"),
        Click(ById<QAbstractButton>(IDOK)),
    });
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(chosen);
  }
}

// Reads a string value below HKEY_CLASSES_ROOT; a null name reads the key's default value. The two
// marker strings make a failed comparison show whether the key or the value was missing.
std::string ReadValue(const std::u16string& key, const char16_t* name) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
    return "<no key>";
  WCHAR text[128] = {};
  // One character is held back from the size, so up to 127 fit and the last stays zero, which ends
  // the text even if the stored value has no terminator. A longer value makes the query fail and
  // reads as "<no value>".
  DWORD bytes = sizeof text - sizeof(WCHAR);
  const LONG status = RegQueryValueExW(handle, name, nullptr, nullptr,
                                       reinterpret_cast<BYTE*>(text), &bytes);
  RegCloseKey(handle);
  return status == ERROR_SUCCESS ? platform::Utf16ToUtf8(text) : "<no value>";
}

// The core's dialogs and pages register apartment-threaded under their
// ProgIDs; the dialogs describe their class.
TEST_F(Wizard, TheCoreRegistersItsDialogs) {
  const struct {
    const char16_t* progId;
    const char* friendlyName;
    const GUID* clsid;
    const IID* iid;
  } classes[] = {
      {u"ZKiv2.DriverWizard", "CDriverWizard Object", &CLSID_CDriverWizard, &IID_IKiv2Wizard},
      {u"ZKiv2.AboutBox", "CAboutDlg Object", &CLSID_CAboutDlg, &IID_IKiv2Dialog},
      {u"ZKiv2.PPSchema", "CPPSchema Object", &CLSID_CPPSchema, &IID_IPropertyPage},
      {u"Kiv2.PPSchemaElem", "CPPSchemaElem Object", &CLSID_CPPSchemaElem, &IID_IPropertyPage},
  };
  for (const auto& c : classes) {
    SCOPED_TRACE(c.friendlyName);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(c.progId, &clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, *c.clsid));
    // A GUID in braces takes 38 characters plus the terminator, so 40 is enough; too small a
    // buffer would make StringFromGUID2 return 0.
    OLECHAR text[40] = {};
    ASSERT_GT(StringFromGUID2(clsid, text, 40), 0);
    const std::u16string key = std::u16string(u"CLSID\\") + text;
    EXPECT_EQ(ReadValue(key, nullptr), c.friendlyName);
    EXPECT_EQ(ReadValue(key + u"\\InprocServer32", u"ThreadingModel"), "apartment");
    // The current version is the ProgID with ".1" added, for example "ZKiv2.AboutBox.1" for
    // "ZKiv2.AboutBox".
    EXPECT_EQ(ReadValue(std::u16string(c.progId) + u"\\CurVer", nullptr),
              platform::Utf16ToUtf8(c.progId) + ".1");
    ComPtr<IUnknown> object;
    // The pointer received is of the interface named in the table. Keeping it as IUnknown works
    // because every COM interface starts with the IUnknown methods.
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, *c.iid,
                               object.ReleaseAndGetVoidAddressOf()),
              S_OK);
    if (IsEqualIID(*c.iid, IID_IPropertyPage)) continue;
    ComPtr<IProvideClassInfo> info;
    ASSERT_EQ(object->QueryInterface(IID_IProvideClassInfo, info.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ComPtr<ITypeInfo> type;
    EXPECT_EQ(info->GetClassInfo(type.ReleaseAndGetAddressOf()), S_OK);
  }
}

TEST_F(Wizard, OpenOffTheGuiThreadShowsNothing) {
  platform::test::LogCapture log;
  // Starts as a failure code, so the S_FALSE expected below can only have come from Open.
  HRESULT hr = E_FAIL;
  IKiv2Object* out = nullptr;
  std::thread worker([&] { hr = wizard->Open(nullptr, host.Get(), &out); });
  // The join must come before hr and out are read, since the worker writes both without a lock.
  worker.join();
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_EQ(out, nullptr);
  // The result is the same as for a cancelled dialog, so the log line is what tells the two apart.
  EXPECT_TRUE(log.Contains("off the GUI thread"));
  for (QWidget* widget : QApplication::topLevelWidgets()) EXPECT_FALSE(widget->isVisible());
}

}  // namespace
