// The driver wizard's "Add New Item" dialog: a tree of categories, the
// classes of the selected category as large icons, the selected class's
// description and a name field; OK or a successful import leaves the chosen
// object with the wizard.
#pragma once

#include <QDialog>
#include <QIcon>

#include <string>
#include <vector>

#include "Kiv2.h"
#include "platform/categories.h"
#include "platform/comptr.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QTreeWidget;

// One category the wizard offers: its name and its identifier (the null
// identifier holds every class).
struct DriverCategory {
  std::u16string name;
  GUID id{};
};

class CDriverWizardDlg : public QDialog {
 public:
  static constexpr unsigned kDialogId = 102;
  static constexpr unsigned kCategoryIcon = 201;
  static constexpr unsigned kDefaultClassIcon = 202;
  static constexpr int kImportId = 3;
  static constexpr int kTreeId = 201;
  static constexpr int kListId = 202;
  static constexpr int kNameId = 203;
  static constexpr int kDescriptionId = 205;
  // The longest name the operator can give (the platform's path limit less
  // one).
  static constexpr int kNameLimit = 259;

  // `chosen` receives the object that OK or an import picks.
  CDriverWizardDlg(QWidget* owner, const std::vector<DriverCategory>& categories,
                   const std::vector<platform::ComPtr<IKiv2Object>>& candidates,
                   platform::ComPtr<IKiv2Object>& chosen);
  ~CDriverWizardDlg() override;

 private:
  bool Belongs(const CLSID& clsid, const GUID& category) const;
  bool AnyCandidateBelongs(const GUID& category) const;
  void FillTree();
  void FillList(const GUID& category);
  void ClearList();
  void RefreshFields();
  IKiv2Object* SelectedObject() const;
  void OnOK();
  void OnImport();

  const std::vector<DriverCategory>& categories_;
  const std::vector<platform::ComPtr<IKiv2Object>>& candidates_;
  platform::ComPtr<IKiv2Object>& chosen_;
  // Asked once per dialog; null when the manager cannot be reached.
  platform::ComPtr<ICatInformation> categoryManager_;
  // The objects behind the list's items; an item's data is its index here.
  std::vector<platform::ComPtr<IKiv2Object>> listed_;
  QIcon categoryIcon_;
  QIcon defaultClassIcon_;

  QTreeWidget* tree_;
  QListWidget* list_;
  QLabel* description_;
  QLineEdit* name_;
};
