// CommandWizard: the step machine of a driver's command wizard, without a
// widget. A command type's low byte is the set of steps it visits (1 type,
// 2 league, 4 team, 8 competitions, 16 fields, 32 formulas, 64 conference,
// 128 division); every type ends at step 256, where the command is built.
// The page supplies the list fills and the builder through Hooks, and shows
// what the wizard answers (buttons, guide texts, refusals).
//
// Drivers whose command types use other step bits give the wizard their
// layout: what each bit asks for and the step where the command is built
// (the score drivers' wizards: 16 division, 32 formulas, built at 64).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DriverCommands.h"
#include "platform/types.h"

class CommandWizard {
 public:
  static constexpr int kLastStep = 256;
  static constexpr int kFormulaStep = 32;

  // What a step bit asks the operator for.
  enum class StepKind { None, Type, League, Team, Competitions, Fields, Formulas, Conference, Division };
  struct StepLayout {
    StepKind kinds[8];  // bit 1 << i
    int lastStep;
    // A build that fails keeps the wizard at the last step (Next disabled)
    // instead of taking it back to the step before.
    bool stayOnFailedBuild;
    // Conference and division steps take exactly one row (else one or more,
    // the first counting).
    bool singleGroupRow;
  };
  // 1 type, 2 league, 4 team, 8 competitions, 16 fields, 32 formulas,
  // 64 conference, 128 division; built at 256.
  static const StepLayout kStatsLayout;
  // 1 type, 2 league, 4 team, 8 competitions, 16 division, 32 formulas;
  // built at 64 (a type's bit 64 visits no step).
  static const StepLayout kScoreLayout;

  class Hooks {
   public:
    // The list of `step` (1 ... 128); its result is the fill's.
    virtual HRESULT FillList(int step) = 0;
    // Asked before the wizard moves to the last step; a failure keeps it on
    // its step (the hook has told the operator why).
    virtual HRESULT CheckBuild() { return S_OK; }
    // Entering the last step.
    virtual HRESULT BuildCommand() = 0;
    // The step changed: its guide text is due.
    virtual void StepChanged(int step) = 0;

   protected:
    ~Hooks() = default;
  };

  // Columns 1 and 2 of a list row.
  struct Row {
    std::u16string first;
    std::u16string second;
  };

  struct Buttons {
    bool nextEnabled = true;
    std::u16string nextCaption;  // "Next" or "Finish"
    bool backEnabled = true;
    bool formulaButtons = false;
  };

  explicit CommandWizard(Hooks& hooks, const StepLayout& layout = kStatsLayout)
      : hooks_(hooks), layout_(&layout) {}
  void SetLayout(const StepLayout& layout) { layout_ = &layout; }
  const StepLayout& Layout() const { return *layout_; }
  // What `step` asks for; None for the last step and unknown values.
  StepKind KindOf(int step) const;
  int LastStep() const { return layout_->lastStep; }
  // Whether the type's mask visits a step of that kind.
  bool TypeVisits(StepKind kind) const;
  CommandWizard(const CommandWizard&) = delete;
  CommandWizard& operator=(const CommandWizard&) = delete;

  int Step() const { return step_; }
  // Stores the step and tells the hooks when it changed.
  void SetStep(int step);
  LONG CommandType() const { return type_; }
  void SetCommandType(LONG type) { type_ = type; }
  int StepMask() const { return static_cast<int>(type_ & 0xFF); }

  // The next step of the type's mask: the step changes first, then its list
  // is filled, whose result is the answer. S_FALSE at the last step. A
  // command refused by CheckBuild or by its builder keeps the step.
  HRESULT NextStep();
  // The previous step: its list is filled first, the step changes only when
  // that succeeded. S_FALSE at step 1 and before.
  HRESULT PrevStep();
  // The step is at least the highest step of the type's mask.
  bool IsFinalStep() const;
  Buttons WizardButtons() const;

  // Records the selected rows as the step's kind asks: exactly one row for
  // the type, league and team, one or more for competitions (the choice
  // replaced, list order), fields, conference and division (those two
  // exactly one under singleGroupRow). E_FAIL records nothing (a count that
  // does not fit, the formula and last steps, a type that is no number).
  // The page's click on its step list calls it with the selected rows.
  HRESULT CollectSelection(const std::vector<Row>& selected);

  // ---- Formulas ----
  // The identifiers (runs of ASCII letters, digits and "_") that are field
  // names (wanted) or that are not.
  std::vector<std::u16string> ExtractFieldNames(std::u16string_view expression, bool wanted) const;
  // What a formula may not hold: identifiers that are no field names
  // (numbers too) and runs of other characters than the operators
  // + - * / ( ) and blanks, or that would open or close an SQL comment. In
  // order of appearance; empty when the formula is accepted.
  std::vector<std::u16string> InvalidFormulaParts(std::u16string_view expression) const;
  // "Fields: '<parts joined by ", ">' Are Invalid Field Names!\nPlease Correct Them!"
  static std::u16string InvalidFormulaMessage(const std::vector<std::u16string>& parts);
  // Rebuilds the formula map from the rows with a name and an expression and
  // the fields' formula marks from what they name; chosen marks stay.
  void CollectFormulas(const std::vector<Row>& rows);
  void RemoveFormula(std::u16string_view name) { formulas_.Remove(name); }

  // The guide text of a step (the formula help at step 32). The current
  // step, when its Next reads "Finish", adds the Finish instruction; the
  // last step, reached by Finish, has nothing left to click and shows the
  // general guide.
  std::u16string GuideText(int step) const;

  // The type list empties both maps; the field list puts every field in the
  // field map unmarked.
  void ClearMaps();
  void ResetFields(const std::vector<std::u16string>& names);

  // ---- What was chosen ----
  std::u16string league;
  std::u16string team;
  std::u16string conference;
  std::u16string division;
  // None and empty differ for the builders.
  std::optional<std::vector<std::u16string>> competitions;
  DriverFieldMap& Fields() { return fields_; }
  const DriverFieldMap& Fields() const { return fields_; }
  DriverFormulaMap& Formulas() { return formulas_; }
  const DriverFormulaMap& Formulas() const { return formulas_; }
  // A field is chosen at the field step (mark bit 0) or used by a formula
  // (bit 1).
  static constexpr BYTE kChosen = 0x1;
  static constexpr BYTE kInFormula = 0x2;

 private:
  std::u16string StepGuideText(int step) const;
  Hooks& hooks_;
  const StepLayout* layout_;
  int step_ = 0;
  LONG type_ = 0;
  DriverFieldMap fields_;
  DriverFormulaMap formulas_;
};
