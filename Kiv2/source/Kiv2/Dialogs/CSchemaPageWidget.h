// The schema page's widget: the MIME type, the element tree over the working
// schema with its context menu and four flat buttons, and the information
// panel about the selected element.
#pragma once

#include <QIcon>
#include <QWidget>

#include <array>
#include <vector>

#include "CSchemaTreeEditor.h"
#include "platform/comptr.h"

class QLabel;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;
class CFlatBitmapButton;

class CSchemaPageWidget : public QWidget {
 public:
  static constexpr int kMimeTypeId = 203;
  static constexpr int kTreeId = 201;
  static constexpr int kUpId = 603;
  static constexpr int kDownId = 604;
  static constexpr int kDeleteId = 605;
  static constexpr int kExpandAllId = 606;
  static constexpr int kNameLineId = 607;
  static constexpr int kDisplayNameLineId = 608;
  static constexpr int kOccursLineId = 609;
  static constexpr int kDataTypeLineId = 610;
  // Commands of the context menu, kept as its actions' data.
  static constexpr int kAddSimpleCommand = 32769;
  static constexpr int kAddRecordCommand = 32770;
  static constexpr int kDeleteCommand = 32772;
  static constexpr int kPropertiesCommand = 32773;

  CSchemaPageWidget(QWidget* parent, HMODULE module);
  ~CSchemaPageWidget() override;

  // The working schema becomes a copy of `held` (a schema), shown in full.
  void Load(IUnknown* held);
  // The MIME type into the working schema, then the working schema into
  // every held schema; the first failing copy is the answer.
  HRESULT Apply(const std::vector<platform::ComPtr<IUnknown>>& objects);

  CSchemaTreeEditor& Editor() { return editor_; }
  // Runs a command of the context menu on the selected item.
  void RunCommand(int command);
  // Shows the menu for the item at `position` (tree viewport co-ordinates).
  void ShowContextMenu(const QPoint& position);

 private:
  friend class CSchemaItem;
  QTreeWidgetItem* AddItem(QTreeWidgetItem* parent, IZLCASchemaElement* element, int at = -1);
  IZLCASchemaElement* ElementOf(QTreeWidgetItem* item) const;
  QTreeWidgetItem* Selected() const;
  void RefreshPanel();
  void OnRenamed(QTreeWidgetItem* item, const QString& name);
  void Add(ZLCASchemaElemType type);
  void DeleteSelected();
  void MoveSelected(bool up);
  void ExpandAll();
  void ShowProperties();

  CSchemaTreeEditor editor_;
  std::array<QIcon, 5> images_;
  QLineEdit* mimeType_;
  QTreeWidget* tree_;
  std::array<QLabel*, 4> lines_;
  std::array<CFlatBitmapButton*, 4> buttons_;
};
