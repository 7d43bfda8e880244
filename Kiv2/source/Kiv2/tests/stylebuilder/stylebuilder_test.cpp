// The style builder on real styles of the core module: its six entries and
// the pages behind them, the Background page's colour (through the colour
// picker) and image (through the image file dialog), OK and the ways to
// cancel, the refused calls of Open, a style that cannot take the edits
// back, and Open off the GUI thread.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include <string>
#include <thread>
#include <vector>

#include "CColorPickerGeometry.h"
#include "Kiv2.h"
#include "dialog_script.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/guid.h"
#include "platform/object.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/stream.h"
#include "platform/variant.h"
#include "platform/winuser.h"
#include "registry_support.h"
#include "responders.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;
using platform::test::ById;
using platform::test::Click;
using platform::test::Control;
using platform::test::DialogAction;
using platform::test::Do;

// Control ids of the dialog. A control's object name is its id in decimal, so the colour button is
// found as "620".
constexpr int kCommandBarId = 613;
constexpr int kNoAttributesId = 619;
constexpr int kColorId = 620;
constexpr int kBrowseId = 622;
constexpr int kImageId = 623;

std::string U8(const QString& text) { return text.toStdString(); }

// The style's stream form.
std::vector<unsigned char> Bytes(IUnknown* style) {
  // Two styles with equal bytes hold the same state, so the tests compare this form to tell
  // whether anything at all has changed. Saving with FALSE leaves the dirty mark alone.
  ComPtr<IPersistStreamInit> persist;
  EXPECT_EQ(style->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ComPtr<IStream> stream;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
  if (!persist || !stream) return {};
  EXPECT_EQ(persist->Save(stream.Get(), FALSE), S_OK);
  ULARGE_INTEGER size{};
  LARGE_INTEGER zero{};
  // Moving by zero from the current position reports how many bytes were written. The memory block
  // itself may be larger than that, so its size is not used.
  stream->Seek(zero, STREAM_SEEK_CUR, &size);
  HGLOBAL memory = nullptr;
  EXPECT_EQ(GetHGlobalFromStream(stream.Get(), &memory), S_OK);
  const auto* data = static_cast<const unsigned char*>(GlobalLock(memory));
  // The block belongs to the stream and goes with it on return, so the bytes are copied out while
  // it is locked.
  std::vector<unsigned char> bytes(data, data + size.QuadPart);
  GlobalUnlock(memory);
  return bytes;
}

QWidget* Bar(QDialog& dialog) { return Control<QWidget>(&dialog, kCommandBarId); }

// Makes a script step that selects an entry. The bar is called by method name through Qt's
// meta-object system, so the test needs no header of the bar's class; a name that does not match
// fails the step.
DialogAction Select(int index) {
  return Do([index](QDialog& dialog) {
    ASSERT_TRUE(QMetaObject::invokeMethod(Bar(dialog), "SelectEntry", Q_ARG(int, index)));
  });
}

int SelectedIndex(QDialog& dialog) {
  // If the call by name fails, index stays at -2, which equals no entry a test expects.
  int index = -2;
  QMetaObject::invokeMethod(Bar(dialog), "SelectedIndex", Q_RETURN_ARG(int, index));
  return index;
}

// A control on a page that is not showing may still exist, so being found is not enough: it has to
// be visible too.
bool Shows(QDialog& dialog, int id) {
  QWidget* control = dialog.findChild<QWidget*>(QString::number(id));
  return control && control->isVisible();
}

// The Text page is recognised by a visible label reading "Font:".
bool ShowsTextPage(QDialog& dialog) {
  for (QLabel* label : dialog.findChildren<QLabel*>())
    if (label->text() == QStringLiteral("Font:") && label->isVisible()) return true;
  return false;
}

COLORREF ButtonColor(QDialog& dialog) {
  QWidget* button = Control<QWidget>(&dialog, kColorId);
  // The fallback has its top byte set and equals none of the colours the tests expect, so a
  // missing button cannot pass for a match.
  return button ? button->property("color").toUInt() : 0xDEADBEEF;
}

// Opens the colour button's picker and clicks cell `cell` in it.
DialogAction PickCell(int cell) {
  // The step queues a click for the picker, then presses the colour button to open it. The queued
  // click runs while the press is still being handled, and picks the cell.
  return Do([cell](QDialog& dialog) {
    QWidget* button = Control<QWidget>(&dialog, kColorId);
    ASSERT_TRUE(button);
    button->repaint();  // the button opens its picker only where it was drawn
    bool clicked = false;
    // Queued before the press, since the picker holds control until it closes. The check after the
    // press can only succeed if this ran inside it. With no popup open it returns early, clicked
    // stays false and the step fails.
    QTimer::singleShot(0, [&clicked, cell] {
      QWidget* popup = QApplication::activePopupWidget();
      if (!popup) return;
      const CColorPickerGeometry geometry(8, 64);
      // The cell's position comes from the picker's own geometry class, so the click follows its
      // layout. The offset moves the point from the cell's corner to its inside.
      const QPoint at = geometry.Cell(cell).topLeft() + QPoint(8, 8);
      for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, QPointF(at), QPointF(popup->mapToGlobal(at)), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(popup, &event);
      }
      clicked = true;
    });
    const QPoint at = button->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(button->mapToGlobal(at)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(button, &press);
    EXPECT_TRUE(clicked) << "no picker opened";
  });
}

// Closes the dialog as its title bar would, without going through a button or a key.
DialogAction CloseBox() {
  return Do([](QDialog& dialog) { dialog.close(); });
}

DialogAction Escape() {
  return Do([](QDialog& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); });
}

// A style that answers as the real style it wraps, except that loading its
// state (the copy back after OK) fails.
class UnloadableStyle : public platform::ComObjectRoot<UnloadableStyle>,
                        public IKiv2Style,
                        public IPersistStreamInit {
 public:
  // A code with no other use in these tests, so that when Open returns it, it can only have come
  // from Load below.
  static constexpr HRESULT kLoadFailure = STG_E_MEDIUMFULL;

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    // The map is static because the span returned refers to it after the function ends. IDispatch
    // and IPersist are reached through the interfaces that derive from them, as they are not
    // direct bases of this class.
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IKiv2Style>(),
        Interface<IDispatch, IKiv2Style>(),
        Interface<IPersistStreamInit>(),
        Interface<IPersist, IPersistStreamInit>(),
    };
    return map;
  }
  // Has to be set before the first call, because the methods forward to it without a check for
  // null.
  ComPtr<IKiv2Style> inner;

  // Asks for the interface anew on each call. The temporary pointer holds its reference until the
  // forwarding statement is done.
  ComPtr<IPersistStreamInit> Inner() {
    ComPtr<IPersistStreamInit> persist;
    inner->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf());
    return persist;
  }
  // IDispatch
  HRESULT GetTypeInfoCount(UINT* count) override { return inner->GetTypeInfoCount(count); }
  HRESULT GetTypeInfo(UINT i, LCID l, ITypeInfo** t) override {
    return inner->GetTypeInfo(i, l, t);
  }
  HRESULT GetIDsOfNames(REFIID r, LPOLESTR* n, UINT c, LCID l, DISPID* d) override {
    return inner->GetIDsOfNames(r, n, c, l, d);
  }
  HRESULT Invoke(DISPID d, REFIID r, LCID l, WORD f, DISPPARAMS* p, VARIANT* v, EXCEPINFO* e,
                 UINT* a) override {
    return inner->Invoke(d, r, l, f, p, v, e, a);
  }
  // IKiv2Style
  HRESULT get_bkColor(VARIANT* v) override { return inner->get_bkColor(v); }
  // Setters reach the real style, so an edit written property by property would show up there. The
  // failed copy test relies on this.
  HRESULT put_bkColor(VARIANT v) override { return inner->put_bkColor(v); }
  HRESULT get_bkImage(VARIANT* v) override { return inner->get_bkImage(v); }
  HRESULT put_bkImage(VARIANT v) override { return inner->put_bkImage(v); }
  HRESULT get_HorizontalAlign(LONG* v) override { return inner->get_HorizontalAlign(v); }
  HRESULT put_HorizontalAlign(LONG v) override { return inner->put_HorizontalAlign(v); }
  HRESULT get_VerticalAlign(LONG* v) override { return inner->get_VerticalAlign(v); }
  HRESULT put_VerticalAlign(LONG v) override { return inner->put_VerticalAlign(v); }
  // IPersistStreamInit
  HRESULT GetClassID(CLSID* clsid) override { return Inner()->GetClassID(clsid); }
  HRESULT IsDirty() override { return S_FALSE; }
  // Fails without touching the stream or the inner style, so the real style keeps the values it
  // had.
  HRESULT Load(IStream*) override { return kLoadFailure; }
  // Saving works as usual: the builder can read the style's state, and only bringing it back
  // fails.
  HRESULT Save(IStream* stream, BOOL clear) override { return Inner()->Save(stream, clear); }
  HRESULT GetSizeMax(ULARGE_INTEGER* size) override { return Inner()->GetSizeMax(size); }
  HRESULT InitNew() override { return E_FAIL; }
};

class StyleBuilder : public platform::test::FreshRegistry {
 protected:
  // The module has to be registered before the two objects can be created by ProgID. The final
  // check lets the tests use style and builder without testing for null.
  void SetUp() override {
    FreshRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_CORE_MODULE), S_OK);
    style = New<IKiv2Style>(u"ZKiv2.Style", IID_IKiv2Style);
    builder = New<IKiv2Dialog>(u"ZKiv2.StyleBuilder", IID_IKiv2Dialog);
    ASSERT_TRUE(style && builder);
  }

  // The iid must be that of I, since the object is written through an untyped pointer and the
  // compiler cannot check that they match.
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

  // Opens the builder on one object with no owner window and plays the script on the dialog while
  // the call is running. The result is what the builder's Open returns: S_OK after OK, S_FALSE
  // after a cancel, or an error.
  HRESULT Open(IUnknown* object, std::vector<DialogAction> script) {
    IUnknown* objects[] = {object};
    return platform::test::RunWithDialog([&] { return builder->Open(nullptr, 1, objects); },
                                         std::move(script));
  }
  HRESULT Open(std::vector<DialogAction> script) { return Open(style.Get(), std::move(script)); }

  // Reads the test's own style and not the dialog, so after Open it shows what was really stored.
  Variant BkColor() {
    Variant value;
    EXPECT_EQ(style->get_bkColor(value.Out()), S_OK);
    return value;
  }
  Variant BkImage() {
    Variant value;
    EXPECT_EQ(style->get_bkImage(value.Out()), S_OK);
    return value;
  }

  ComPtr<IKiv2Style> style;
  ComPtr<IKiv2Dialog> builder;
};

TEST_F(StyleBuilder, SixEntriesAndTheTextPage) {
  const HRESULT hr =
      Open({Do([](QDialog& dialog) {
              EXPECT_EQ(U8(dialog.windowTitle()), "Style Builder");
              QWidget* bar = Bar(dialog);
              ASSERT_TRUE(bar);
              EXPECT_STREQ(bar->metaObject()->className(), "CCommandBarWnd");
              // If the call by name fails, count stays at 0 and the empty list of labels fails the
              // comparison below.
              int count = 0;
              QMetaObject::invokeMethod(bar, "EntryCount", Q_RETURN_ARG(int, count));
              std::vector<std::string> labels;
              for (int i = 0; i < count; ++i) {
                QString label;
                QMetaObject::invokeMethod(bar, "EntryLabel", Q_RETURN_ARG(QString, label),
                                          Q_ARG(int, i));
                labels.push_back(U8(label));
              }
              EXPECT_EQ(labels, (std::vector<std::string>{"Text", "Background", "Layout", "Edges",
                                                          "Data", "Other"}));
              // The dialog opens with the first entry selected and its page already showing, with
              // no selection made by the script.
              EXPECT_EQ(SelectedIndex(dialog), 0);
              EXPECT_TRUE(ShowsTextPage(dialog));
              EXPECT_FALSE(Shows(dialog, kNoAttributesId));
            }),
            Click(ById<QAbstractButton>(IDCANCEL))});
  EXPECT_EQ(hr, S_FALSE);
}

TEST_F(StyleBuilder, EntriesWithoutAPageShowOnlyTheText) {
  std::vector<DialogAction> script;
  // After the four entries without a page, the order goes to Background and back to 2, so the page
  // has to appear and also to disappear again.
  for (int entry : {2, 3, 4, 5, 1, 2}) {
    script.push_back(Select(entry));
    // The entry is captured by value, because the steps run inside Open, long after this loop has
    // ended.
    script.push_back(Do([entry](QDialog& dialog) {
      SCOPED_TRACE(entry);
      EXPECT_EQ(SelectedIndex(dialog), entry);
      EXPECT_FALSE(ShowsTextPage(dialog));
      const bool background = entry == 1;
      EXPECT_EQ(Shows(dialog, kColorId), background);
      // The text for entries without a page and the Background controls exclude each other:
      // exactly one of them is visible at each step here.
      EXPECT_EQ(Shows(dialog, kNoAttributesId), !background);
      if (!background) {
        EXPECT_TRUE(Control<QWidget>(&dialog, kNoAttributesId)->isEnabled());
      }
    }));
  }
  script.push_back(Click(ById<QAbstractButton>(IDCANCEL)));
  EXPECT_EQ(Open(std::move(script)), S_FALSE);
}

TEST_F(StyleBuilder, CancelInEveryFormLeavesTheStyle) {
  // A colour other than the one picked below, so that a cancel that stored the pick would change
  // the bytes.
  ASSERT_EQ(style->put_bkColor(Variant(static_cast<UINT>(0x112233))), S_OK);
  const auto before = Bytes(style.Get());
  const struct {
    const char* name;
    DialogAction end;
  } ends[] = {
      {"Cancel", Click(ById<QAbstractButton>(IDCANCEL))},
      {"Escape", Escape()},
      {"close box", CloseBox()},
  };
  for (const auto& end : ends) {
    SCOPED_TRACE(end.name);
    const HRESULT hr =
        Open({Select(1), PickCell(10),
              Do([](QDialog& dialog) { EXPECT_EQ(ButtonColor(dialog), 0x80C0FFu); }), end.end});
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_EQ(Bytes(style.Get()), before);
  }
}

TEST_F(StyleBuilder, OkWithoutVisitingKeepsTheValues) {
  ASSERT_EQ(style->put_bkImage(Variant(u"/images/a.png")), S_OK);
  ASSERT_EQ(style->put_HorizontalAlign(2), S_OK);
  // The colour is still VT_EMPTY here. It must stay so, since OK stores the Background page's
  // values only if that page was visited.
  const auto before = Bytes(style.Get());
  EXPECT_EQ(Open({Click(ById<QAbstractButton>(IDOK))}), S_OK);
  EXPECT_EQ(Bytes(style.Get()), before);
}

TEST_F(StyleBuilder, VisitedBackgroundStoresBlackAndAnEmptyImage) {
  // The counterpart of the test above: merely showing the page turns the empty colour into VT_UI4
  // 0 and the empty image into a string of length 0 once OK is pressed.
  ASSERT_EQ(BkColor().vt, VT_EMPTY);
  EXPECT_EQ(Open({Select(1), Do([](QDialog& dialog) {
                    EXPECT_EQ(ButtonColor(dialog), 0u);
                    EXPECT_TRUE(Control<QLineEdit>(&dialog, kImageId)->text().isEmpty());
                    // The path cannot be typed; in these tests it changes only through the browse
                    // button.
                    EXPECT_TRUE(Control<QLineEdit>(&dialog, kImageId)->isReadOnly());
                  }),
                  Click(ById<QAbstractButton>(IDOK))}),
            S_OK);
  const Variant color = BkColor();
  EXPECT_EQ(color.vt, VT_UI4);
  EXPECT_EQ(color.ulVal, 0u);
  const Variant image = BkImage();
  ASSERT_EQ(image.vt, VT_BSTR);
  EXPECT_EQ(SysStringLen(image.bstrVal), 0u);
}

TEST_F(StyleBuilder, ColourOfAnotherTypeIsShownAndStoredAsUnsigned) {
  // An INT is stored as VT_I4. The page shows it as 0x0000FF and, although nothing was picked, OK
  // writes it back as VT_UI4 with the same number, 255.
  ASSERT_EQ(style->put_bkColor(Variant(static_cast<INT>(255))), S_OK);
  ASSERT_EQ(BkColor().vt, VT_I4);
  ASSERT_EQ(style->put_HorizontalAlign(2), S_OK);
  ASSERT_EQ(style->put_VerticalAlign(1), S_OK);
  EXPECT_EQ(Open({Select(1), Do([](QDialog& dialog) { EXPECT_EQ(ButtonColor(dialog), 0x0000FFu); }),
                  Click(ById<QAbstractButton>(IDOK))}),
            S_OK);
  const Variant color = BkColor();
  EXPECT_EQ(color.vt, VT_UI4);
  EXPECT_EQ(color.ulVal, 255u);
  // The alignments start at 0 here and were set to 2 and 1 on the style, so they show that values
  // without a control on the visited page come through OK unharmed.
  LONG horizontal = 0, vertical = 0;
  style->get_HorizontalAlign(&horizontal);
  style->get_VerticalAlign(&vertical);
  EXPECT_EQ(horizontal, 2);
  EXPECT_EQ(vertical, 1);
}

TEST_F(StyleBuilder, PickedColourIsStoredOnOk) {
  // Going back to the Text page before OK checks that the pick outlives the page it was made on.
  EXPECT_EQ(Open({Select(1), PickCell(10), Select(0), Click(ById<QAbstractButton>(IDOK))}), S_OK);
  const Variant color = BkColor();
  EXPECT_EQ(color.vt, VT_UI4);
  EXPECT_EQ(color.ulVal, 0x80C0FFu);
}

TEST_F(StyleBuilder, ImagePathFromTheFileDialog) {
  // The folder part has 10 characters, and 290 more make 300, longer than the page keeps: only the
  // first 259 are expected in the edit field and in the style.
  const std::u16string path = u"/pictures/" + std::u16string(290, u'p');
  ASSERT_EQ(path.size(), 300u);
  std::vector<platform::FileDialogRequest> requests;
  // What the file dialog answers. It holds the path for the first browse; the script empties it
  // before the second, which stands for a cancelled dialog.
  std::optional<std::u16string> answer = path;
  // Answers in place of a real file dialog for as long as it is in scope, so it has to exist
  // before Open and last until Open returns.
  platform::test::ScopedFileDialogResponder responder(
      [&](const platform::FileDialogRequest& request) {
        requests.push_back(request);
        return answer;
      });
  const QString expected = QString::fromStdU16String(path.substr(0, 259));
  EXPECT_EQ(Open({Select(1), Click(ById<QAbstractButton>(kBrowseId)), Do([&](QDialog& dialog) {
                    EXPECT_EQ(Control<QLineEdit>(&dialog, kImageId)->text(), expected);
                    answer.reset();
                  }),
                  Click(ById<QAbstractButton>(kBrowseId)), Do([&](QDialog& dialog) {
                    // A cancelled file dialog leaves the path chosen earlier, and does not clear
                    // the field.
                    EXPECT_EQ(Control<QLineEdit>(&dialog, kImageId)->text(), expected);
                  }),
                  Click(ById<QAbstractButton>(IDOK))}),
            S_OK);
  ASSERT_EQ(requests.size(), 2u);
  // The request is for opening a file even though its flags include OFN_OVERWRITEPROMPT, which has
  // a meaning only when saving.
  EXPECT_FALSE(requests[0].save);
  EXPECT_EQ(requests[0].owner, nullptr);
  EXPECT_TRUE(requests[0].filters.empty());
  EXPECT_TRUE(requests[0].initialName.empty());
  EXPECT_EQ(requests[0].flags & (OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT),
            OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
  const Variant image = BkImage();
  ASSERT_EQ(image.vt, VT_BSTR);
  // The length is taken from the BSTR itself, so characters beyond the expected 259 would be
  // noticed.
  EXPECT_EQ(QString::fromUtf16(image.bstrVal, SysStringLen(image.bstrVal)), expected);
}

TEST_F(StyleBuilder, RefusedObjectsOpenNoDialog) {
  // A dialog opened by mistake would hold the test: close it and fail.
  QTimer guard;
  // The timer can fire only while an event loop is running. Calls that are refused at once never
  // start one, so on success it simply goes out of scope.
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      ADD_FAILURE() << "a dialog was opened";
      modal->close();
    }
  });
  guard.start(2000);
  // A real object of the same module that is no style, so the refusal below is about its type and
  // not about a failed creation.
  const ComPtr<IUnknown> value = New<IUnknown>(u"ZKiv2.Value", IID_IUnknown);
  IUnknown* two[] = {style.Get(), style.Get()};
  IUnknown* notStyle[] = {value.Get()};
  IUnknown* none[] = {nullptr};
  // Both pointers are good styles, so it is the count alone that is refused: Open takes exactly
  // one object. The next line shows the same for a count of 0.
  EXPECT_EQ(builder->Open(nullptr, 2, two), E_INVALIDARG);
  EXPECT_EQ(builder->Open(nullptr, 0, two), E_INVALIDARG);
  EXPECT_EQ(builder->Open(nullptr, 1, nullptr), E_INVALIDARG);
  // With the count right, an object that is not a style and a null entry are both answered with
  // E_FAIL, not E_INVALIDARG.
  EXPECT_EQ(builder->Open(nullptr, 1, notStyle), E_FAIL);
  EXPECT_EQ(builder->Open(nullptr, 1, none), E_FAIL);
}

TEST_F(StyleBuilder, FailedCopyBackIsAnswered) {
  platform::ComObject<UnloadableStyle>* raw = nullptr;
  ASSERT_EQ(platform::ComObject<UnloadableStyle>::CreateInstance(&raw), S_OK);
  // Keeps the wrapper alive for the rest of the test. raw is used only to fill in inner, which has
  // to happen before the builder calls the wrapper.
  ComPtr<IKiv2Style> wrapped(static_cast<IKiv2Style*>(raw));
  // The wrapper shares the fixture's style, so BkColor below sees anything that got through to it.
  raw->inner = style;
  EXPECT_EQ(Open(wrapped.Get(), {Select(1), PickCell(10), Click(ById<QAbstractButton>(IDOK))}),
            UnloadableStyle::kLoadFailure);
  // The picked colour has not reached the real style: the builder brings edits back by loading the
  // whole state, and not by calling the setters.
  EXPECT_EQ(BkColor().vt, VT_EMPTY);
  // Cancelled, the failing copy is never tried.
  EXPECT_EQ(Open(wrapped.Get(), {Click(ById<QAbstractButton>(IDCANCEL))}), S_FALSE);
}

TEST_F(StyleBuilder, OffTheGuiThreadNoDialog) {
  // Starts as a value the test does not expect, so the S_FALSE below must come from the call.
  HRESULT hr = E_UNEXPECTED;
  std::thread worker([&] {
    IUnknown* objects[] = {style.Get()};
    hr = builder->Open(nullptr, 1, objects);
  });
  // Joining makes hr readable here without a race. It also blocks the GUI thread, so an Open that
  // waited for that thread would hang the test.
  worker.join();
  // The answer is the same as for a cancelled dialog, and the style is left as it was.
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(BkColor().vt, VT_EMPTY);
}

// Reads a string below HKEY_CLASSES_ROOT; a null name means the key's default value. The two
// marker texts tell a missing key from a missing value when a comparison fails.
std::u16string ReadValue(const std::u16string& key, const char16_t* name = nullptr) {
  HKEY opened = nullptr;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
    return u"<missing>";
  char16_t buffer[512] = {};
  // The size is counted in bytes and not in characters: 512 characters of two bytes each make
  // 1024.
  DWORD size = sizeof buffer;
  DWORD type = 0;
  const LONG result =
      RegQueryValueEx(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  // Closed before the result is looked at, so both outcomes release the key.
  RegCloseKey(opened);
  return result == ERROR_SUCCESS ? std::u16string(buffer) : u"<no value>";
}

TEST_F(StyleBuilder, Registration) {
  const struct {
    const char16_t* progId;
    const char16_t* friendlyName;
  } classes[] = {
      {u"ZKiv2.StyleBuilder", u"CStyleBuilder Object"},
      {u"ZKiv2.PPTable", u"CPPTable Object"},
      {u"ZKiv2.PPColumn", u"CPPColumn Object"},
  };
  for (const auto& c : classes) {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(c.progId, &clsid), S_OK);
    // The class key is named by the class id, found through the ProgID just looked up, so an entry
    // whose ProgID and class key do not belong together fails here.
    const std::u16string key = u"CLSID\\" + platform::GuidToString(clsid);
    EXPECT_EQ(ReadValue(key), c.friendlyName);
    EXPECT_EQ(ReadValue(key + u"\\InprocServer32", u"ThreadingModel"), u"apartment");
    // CurVer leads from the plain ProgID to the versioned one, for example from ZKiv2.PPTable to
    // ZKiv2.PPTable.1.
    EXPECT_EQ(ReadValue(std::u16string(c.progId) + u"\\CurVer"), std::u16string(c.progId) + u".1");
  }
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"ZKiv2.PPTable", &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CPPTable));
  ASSERT_EQ(CLSIDFromProgID(u"ZKiv2.StyleBuilder", &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CStyleBuilder));
  ComPtr<IProvideClassInfo> info;
  EXPECT_EQ(builder->QueryInterface(IID_IProvideClassInfo, info.ReleaseAndGetVoidAddressOf()),
            S_OK);
}

}  // namespace
