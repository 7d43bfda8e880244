// The property-page base: IPropertyPage2 for a page whose widget is a Qt
// widget. A page class is an ordinary component class built with the object
// template, listed in its module's class table (ThreadingModel "apartment")
// and created by CLSID:
//
//   class GeneralPage : public platform::ComObjectRoot<GeneralPage>,
//                       public platform::PropertyPageBase {
//    public:
//     GeneralPage() : PropertyPageBase(ThisModule(), {IDD_GENERAL, IDS_TITLE}) {}
//     static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
//       static constexpr platform::InterfaceEntry map[] = {
//           Interface<IPropertyPage2>(), Interface<IPropertyPage>()};
//       return map;
//     }
//    protected:
//     QWidget* CreatePageWidget(QWidget* parent) override;
//     void LoadPage(QWidget& page) override;        // objects -> widgets
//     HRESULT ApplyPage(QWidget& page) override;    // widgets -> objects
//   };
//
// The page's size comes from its DIALOG record (platform/dialogrecord.h), its
// title, description and help file from its module's string table. Pages are
// used on the GUI thread only.
//
// Differences from the contract as documented: Apply runs the write even on
// a clean page (pages that never mark themselves dirty are applied when the
// operator confirms), and a failing write, or one answering S_FALSE (nothing
// written), is returned with the page left dirty instead of being reported
// as success; a frame applies a page only when Apply answers S_OK. Help
// shows nothing.
#pragma once

#include <QPointer>
#include <QWidget>

#include <span>
#include <vector>

#include "platform/PlatformInterfaces.h"
#include "platform/comptr.h"
#include "platform/olectl.h"
#include "platform/types.h"

namespace platform {

struct PropertyPageResources {
  unsigned dialogId = 0;     // the DIALOG record: the page's size
  unsigned titleId = 0;      // string ids; 0 or a missing string: empty text
  unsigned docStringId = 0;
  unsigned helpFileId = 0;
};

class PropertyPageBase : public IPropertyPage2 {
 public:
  // IPropertyPage
  HRESULT SetPageSite(IPropertyPageSite* site) override;
  HRESULT Activate(HWND parent, RECT* rect, BOOL modal) override;
  HRESULT Deactivate() override;
  HRESULT GetPageInfo(PROPPAGEINFO* info) override;
  HRESULT SetObjects(ULONG count, IUnknown** objects) override;
  HRESULT Show(UINT command) override;
  HRESULT Move(RECT* rect) override;
  HRESULT IsPageDirty() override;
  HRESULT Apply() override;
  HRESULT Help(LPCOLESTR helpFolder) override;
  HRESULT TranslateAccelerator(MSG* message) override;
  // IPropertyPage2
  HRESULT EditProperty(DISPID dispid) override;

 protected:
  // `module` is the page's own module (its ThisModule()), whose resources
  // describe it.
  PropertyPageBase(HMODULE module, PropertyPageResources resources) noexcept;
  virtual ~PropertyPageBase();
  PropertyPageBase(const PropertyPageBase&) = delete;
  PropertyPageBase& operator=(const PropertyPageBase&) = delete;

  // The page's widget, a child of `parent`; its controls carry their ids
  // (platform::SetControlId).
  virtual QWidget* CreatePageWidget(QWidget* parent) = 0;
  // Offered the new objects before they are held; a failure (E_INVALIDARG
  // for objects the page cannot edit) keeps none of them.
  virtual HRESULT AcceptObjects(std::span<IUnknown* const> objects);
  // Fills the new widget from the objects; the page is clean afterwards.
  virtual void LoadPage(QWidget& page);
  // Writes the widget into the objects. Called by Apply, dirty or not.
  virtual HRESULT ApplyPage(QWidget& page) = 0;

  // Marks the page dirty; the site hears PROPPAGESTATUS_DIRTY only when the
  // page was clean, so a second change before Apply sends nothing.
  void MarkDirty();
  // Marks the page clean; the site hears PROPPAGESTATUS_CLEAN only when the
  // page was dirty (a page that gives up its changes without writing them).
  void MarkClean();
  bool IsDirty() const noexcept { return dirty_; }

  QWidget* PageWidget() const noexcept { return widget_.data(); }
  IPropertyPageSite* PageSite() const noexcept { return site_.Get(); }
  const std::vector<ComPtr<IUnknown>>& Objects() const noexcept { return objects_; }
  HMODULE PageModule() const noexcept { return module_; }
  // The page size recorded at activation.
  QSize ActivatedSize() const noexcept { return size_; }

 private:
  const HMODULE module_;
  const PropertyPageResources resources_;
  ComPtr<IPropertyPageSite> site_;
  std::vector<ComPtr<IUnknown>> objects_;
  QPointer<QWidget> widget_;
  QSize size_;
  bool dirty_ = false;
};

}  // namespace platform
