/*
 * Walks an operator through a chain of choices that ends in building a stored command. The low
 * byte of type_ is a bit set of steps and layout_ gives the meaning of the bits; NextStep and
 * PrevStep scan them up or down from step_, skip those unset or without a kind, and let the hooks
 * fill the list of the step they reach. CollectSelection records the selected rows by the step's
 * kind, and a chosen type changes the mask and so the rest of the route. The field map must be
 * filled before formulas are checked or collected, since both look names up in it.
 */
#include "CommandWizard.h"

namespace {

bool IsIdentifierChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'_';
}
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
bool IsOperator(char16_t c) {
  return c == u'+' || c == u'-' || c == u'*' || c == u'/' || c == u'(' || c == u')';
}

// The expression's identifiers and its runs of other non-blank characters,
// in order.
struct Token {
  std::u16string text;
  bool identifier;
};
// A blank ends a run just as a change of character class does: "PTS*2 - (AST)" gives PTS, *, 2, -,
// (, AST and ). "- -" stays two tokens, so the comment test in InvalidFormulaParts does not see
// them as "--".
std::vector<Token> Tokens(std::u16string_view expression) {
  std::vector<Token> tokens;
  size_t at = 0;
  while (at < expression.size()) {
    const char16_t c = expression[at];
    if (IsBlank(c)) {
      ++at;
      continue;
    }
    const bool identifier = IsIdentifierChar(c);
    const size_t start = at;
    // The character at start meets all three conditions, so at moves by at least one and the outer
    // loop cannot stall or push an empty token.
    while (at < expression.size() && !IsBlank(expression[at]) &&
           IsIdentifierChar(expression[at]) == identifier)
      ++at;
    tokens.push_back({std::u16string(expression.substr(start, at - start)), identifier});
  }
  return tokens;
}

constexpr char16_t kDefaultGuide[] = u"Please follow this guide to create a stored command.";

}  // namespace

using Kind = CommandWizard::StepKind;
const CommandWizard::StepLayout CommandWizard::kStatsLayout = {
    {Kind::Type, Kind::League, Kind::Team, Kind::Competitions, Kind::Fields, Kind::Formulas,
     Kind::Conference, Kind::Division},
    256, false, false};
const CommandWizard::StepLayout CommandWizard::kScoreLayout = {
    {Kind::Type, Kind::League, Kind::Team, Kind::Competitions, Kind::Division, Kind::Formulas,
     Kind::None, Kind::None},
    64, true, true};

// Matches single bits only: 0 or a combination such as 3 gives None. The lastStep test cuts the
// table off, so under kScoreLayout 32 is Formulas while 64 is None although the table has an entry
// for it.
CommandWizard::StepKind CommandWizard::KindOf(int step) const {
  for (int i = 0; i < 8; ++i)
    if (step == (1 << i) && step < layout_->lastStep) return layout_->kinds[i];
  return StepKind::None;
}

bool CommandWizard::TypeVisits(StepKind kind) const {
  const int mask = StepMask();
  for (int bit = 1; bit < layout_->lastStep && bit <= 128; bit <<= 1)
    if ((mask & bit) && KindOf(bit) == kind) return true;
  return false;
}

// Setting the current step again sends no StepChanged, so a guide text that must change without a
// step change has to be refreshed by the caller.
void CommandWizard::SetStep(int step) {
  if (step == step_) return;
  step_ = step;
  hooks_.StepChanged(step);
}

// Takes the lowest usable bit above step_. Type 35 (1 + 2 + 32) under kStatsLayout goes 0, 1, 2,
// 32 and then 256, where the build runs. A type of 0 has no steps and goes straight to CheckBuild,
// so a type with bit 1 must be set before the first call if the type list is to appear.
HRESULT CommandWizard::NextStep() {
  const int mask = StepMask();
  const int last = LastStep();
  for (int bit = 1; bit < last && bit <= 128; bit <<= 1) {
    if (step_ < bit && (mask & bit) && KindOf(bit) != StepKind::None) {
      if (bit == 1) ClearMaps();
      // The step is stored before the fill, so the hook already sees the new Step(), and a failed
      // fill leaves the wizard on the new step.
      SetStep(bit);
      return hooks_.FillList(bit);
    }
  }
  if (step_ >= last) return S_FALSE;
  const HRESULT checked = hooks_.CheckBuild();
  if (FAILED(checked)) return checked;
  // A command that cannot be built leaves the wizard where the operator can
  // mend the choice (the last step has no list and no Next), unless the
  // layout keeps it at the last step.
  const int previous = step_;
  // The builder runs with the wizard already at the last step. If it fails and the layout does not
  // stay, the hooks get a second StepChanged, back to the previous step.
  SetStep(last);
  const HRESULT built = hooks_.BuildCommand();
  if (FAILED(built) && !layout_->stayOnFailedBuild) SetStep(previous);
  return built;
}

// Mirror of NextStep with the order turned round: the hook fills the list while Step() still gives
// the old step, and a failed fill leaves the wizard there. From 256 with type 35 it goes to 32,
// then 2, then 1.
HRESULT CommandWizard::PrevStep() {
  const int mask = StepMask();
  for (int bit = 128; bit >= 2; bit >>= 1) {
    if (step_ > bit && (mask & bit) && KindOf(bit) != StepKind::None) {
      const HRESULT hr = hooks_.FillList(bit);
      if (SUCCEEDED(hr)) SetStep(bit);
      return hr;
    }
  }
  // Step 1 is kept out of the loop because going back to the type list also drops the fields and
  // formulas gathered for the old type.
  if (step_ >= 2 && (mask & 1)) {
    ClearMaps();
    const HRESULT hr = hooks_.FillList(1);
    if (SUCCEEDED(hr)) SetStep(1);
    return hr;
  }
  return S_FALSE;
}

// Bits without a kind do not count: type 99 (1 + 2 + 32 + 64) under kScoreLayout has its highest
// step at 32, since 64 is where that layout builds. With no usable bit the highest stays 1.
bool CommandWizard::IsFinalStep() const {
  const int mask = StepMask();
  int highest = 1;
  for (int bit = 1; bit <= 128; bit <<= 1) {
    if ((mask & bit) && KindOf(bit) != StepKind::None) highest = bit;
  }
  return step_ >= highest;
}

CommandWizard::Buttons CommandWizard::WizardButtons() const {
  Buttons buttons;
  buttons.nextEnabled = step_ != LastStep();
  // The caption stays "Finish" at the last step too, where the button is disabled.
  buttons.nextCaption = IsFinalStep() ? u"Finish" : u"Next";
  // The first step has nothing before it.
  buttons.backEnabled = step_ > 1;
  buttons.formulaButtons = KindOf(step_) == StepKind::Formulas;
  return buttons;
}

HRESULT CommandWizard::CollectSelection(const std::vector<Row>& selected) {
  const size_t count = selected.size();
  // A selection that does not fit the step also takes back what an earlier
  // click recorded there, so that Next never builds with a row the operator
  // no longer has selected.
  switch (KindOf(step_)) {
    case StepKind::Type: {
      if (count != 1 || selected[0].first.empty()) return E_FAIL;
      LONG value = 0;
      for (char16_t c : selected[0].first) {
        // The bound is tested before the multiplication, so the largest result is 100000000 * 10 +
        // 9, which fits a 32-bit LONG. type_ is written after the whole text has parsed, so a bad
        // character leaves the former type in place.
        if (c < u'0' || c > u'9' || value > 100000000) return E_FAIL;
        value = value * 10 + (c - u'0');
      }
      type_ = value;
      return S_OK;
    }
    case StepKind::League:
      if (count != 1) {
        league.clear();
        return E_FAIL;
      }
      league = selected[0].first;
      return S_OK;
    case StepKind::Team:
      if (count != 1) {
        team.clear();
        return E_FAIL;
      }
      team = selected[0].first;
      return S_OK;
    case StepKind::Competitions: {
      if (count < 1) {
        // Reset gives "no value" rather than an empty list, a difference the builders rely on.
        competitions.reset();
        return E_FAIL;
      }
      std::vector<std::u16string> ids;
      for (const Row& row : selected) ids.push_back(row.first);
      competitions = std::move(ids);
      return S_OK;
    }
    case StepKind::Fields:
      if (count < 1) return E_FAIL;
      for (const Row& row : selected) {
        // Fields are known by the row's second column, unlike the other kinds, which record the
        // first. The bit is added with OR so that a formula mark survives: 0x2 becomes 0x3.
        BYTE* mark = fields_.Find(row.second);
        if (mark)
          *mark = static_cast<BYTE>(*mark | kChosen);
        else
          fields_.Set(row.second, kChosen);
      }
      return S_OK;
    case StepKind::Conference:
      if (count < 1 || (layout_->singleGroupRow && count != 1)) {
        conference.clear();
        return E_FAIL;
      }
      conference = selected[0].first;
      return S_OK;
    case StepKind::Division:
      if (count < 1 || (layout_->singleGroupRow && count != 1)) {
        division.clear();
        return E_FAIL;
      }
      division = selected[0].first;
      return S_OK;
    default:
      return E_FAIL;
  }
}

// Keeps the order of the expression and its repeats. Numbers are identifiers here, so for "PTS/2"
// with PTS a field, wanted gives PTS and not wanted gives 2.
std::vector<std::u16string> CommandWizard::ExtractFieldNames(std::u16string_view expression,
                                                             bool wanted) const {
  std::vector<std::u16string> names;
  for (const Token& token : Tokens(expression)) {
    if (!token.identifier) continue;
    const bool isField = fields_.Find(token.text) != nullptr;
    if (isField == wanted) names.push_back(token.text);
  }
  return names;
}

// With PTS, REB and AST as fields, "PTS + 2 -- REB % AST" gives 2, -- and %. A run is reported
// whole even when one character in it is at fault, so "+%" comes back as one part.
std::vector<std::u16string> CommandWizard::InvalidFormulaParts(std::u16string_view expression) const {
  std::vector<std::u16string> parts;
  for (const Token& token : Tokens(expression)) {
    if (token.identifier) {
      if (!fields_.Find(token.text)) parts.push_back(token.text);
      continue;
    }
    bool allowed = true;
    for (char16_t c : token.text) allowed = allowed && IsOperator(c);
    // Operators only, but none that opens or closes an SQL comment.
    if (allowed && (token.text.find(u"--") != std::u16string::npos ||
                    token.text.find(u"/*") != std::u16string::npos ||
                    token.text.find(u"*/") != std::u16string::npos))
      allowed = false;
    if (!allowed) parts.push_back(token.text);
  }
  return parts;
}

std::u16string CommandWizard::InvalidFormulaMessage(const std::vector<std::u16string>& parts) {
  std::u16string joined;
  for (const auto& part : parts) {
    if (!joined.empty()) joined += u", ";
    joined += part;
  }
  return u"Fields: '" + joined + u"' Are Invalid Field Names!\nPlease Correct Them!";
}

void CommandWizard::CollectFormulas(const std::vector<Row>& rows) {
  // Old formula marks go first, or a field dropped from all formulas would still count as used. A
  // mark of 0x3 becomes 0x1, so the operator's own choice stays.
  fields_.ForEach([](const std::u16string&, BYTE& mark) {
    mark = static_cast<BYTE>(mark & ~kInFormula);
  });
  formulas_.RemoveAll();
  for (const Row& row : rows) {
    if (row.first.empty() || row.second.empty()) continue;
    // Names that are not fields are passed over silently here; a caller that wants them refused
    // has to ask InvalidFormulaParts first.
    for (const auto& name : ExtractFieldNames(row.second, true)) {
      if (BYTE* mark = fields_.Find(name)) *mark = static_cast<BYTE>(*mark | kInFormula);
    }
    formulas_.Set(row.first, row.second);
  }
}

// The Finish line depends on the wizard's current step as well as on the argument, so asking for
// another step's text leaves it out.
std::u16string CommandWizard::GuideText(int step) const {
  if (step == LastStep()) return kDefaultGuide;
  std::u16string text = StepGuideText(step);
  // Type 1 stands for none chosen yet: the first step asks for one.
  if (step == step_ && IsFinalStep() && type_ != 1)
    text += u"\r\nClick on the 'Finish' button to create the new command.";
  return text;
}

std::u16string CommandWizard::StepGuideText(int step) const {
  switch (KindOf(step)) {
    case StepKind::Type:
      return u"Please enter a name for the command. Then select a command type.";
    case StepKind::League:
      return u"Please select one league for the command.";
    case StepKind::Team:
      return u"Please select one or more teams for the command.";
    case StepKind::Competitions:
      return u"Please select one or more competitions for the command.";
    case StepKind::Fields:
      return u"Please select Field(s) to be retrieved.";
    case StepKind::Formulas: {
      std::u16string text =
          u"To setup a formula, first click on The 'Add Formula' Button. Then type in a name to "
          u"the left column and type the formula in the right column.\r\nNote: Please use the "
          u"exact field names to create the formula. The field names are following:\r\n";
      bool first = true;
      // The names come from the field map as it is now, so this text is complete only after
      // ResetFields has run.
      fields_.ForEach([&](const std::u16string& name, BYTE) {
        if (!first) text += u", ";
        text += name;
        first = false;
      });
      return text;
    }
    default:
      return kDefaultGuide;
  }
}

void CommandWizard::ClearMaps() {
  fields_.RemoveAll();
  formulas_.RemoveAll();
}

// Both kinds of mark are lost while formulas_ keeps its entries, so CollectFormulas has to run
// again before the formula marks match them.
void CommandWizard::ResetFields(const std::vector<std::u16string>& names) {
  fields_.RemoveAll();
  for (const auto& name : names) fields_.Set(name, 0);
}
