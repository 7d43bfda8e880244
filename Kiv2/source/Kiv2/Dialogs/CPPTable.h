// CPPTable: the property page of a table: its columns listed by name and
// type, each opened in its own property frame by a double click, a new
// column added at the end and the selected columns deleted. Its edits act on
// the table at once; Apply writes nothing.
#pragma once

#include <span>

#include "Kiv2.h"
#include "platform/comptr.h"
#include "platform/object.h"
#include "platform/propertypage.h"

class QTableWidget;

class CPPTable : public platform::ComObjectRoot<CPPTable>, public platform::PropertyPageBase {
 public:
  static constexpr unsigned kDialogId = 135;
  static constexpr unsigned kTitleId = 136;
  static constexpr unsigned kTableIcon = 207;
  static constexpr unsigned kColumnIcon = 264;
  static constexpr unsigned kDeleteBitmap = 261;
  static constexpr unsigned kAddBitmap = 265;
  static constexpr int kDeleteId = 605;
  static constexpr int kAddId = 609;
  static constexpr int kListId = 610;

  CPPTable();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IPropertyPage2>(),
        Interface<IPropertyPage>(),
    };
    return map;
  }

 protected:
  QWidget* CreatePageWidget(QWidget* parent) override;
  void LoadPage(QWidget& page) override;
  HRESULT ApplyPage(QWidget& page) override;

 private:
  // The first object as a table; null without one.
  platform::ComPtr<IKiv2Table> Table() const;
  QTableWidget* List() const;
  void Fill();
  void AppendRow(IKiv2Column* column);
  void AddColumn();
  void DeleteColumns();
  void OpenRow(int row);
};
