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
    while (at < expression.size() && !IsBlank(expression[at]) &&
           IsIdentifierChar(expression[at]) == identifier)
      ++at;
    tokens.push_back({std::u16string(expression.substr(start, at - start)), identifier});
  }
  return tokens;
}

constexpr char16_t kDefaultGuide[] = u"Please follow this guide to create a stored command.";

}  // namespace

void CommandWizard::SetStep(int step) {
  if (step == step_) return;
  step_ = step;
  hooks_.StepChanged(step);
}

HRESULT CommandWizard::NextStep() {
  const int mask = StepMask();
  for (int bit = 1; bit < kLastStep; bit <<= 1) {
    if (step_ < bit && (mask & bit)) {
      if (bit == 1) ClearMaps();
      SetStep(bit);
      return hooks_.FillList(bit);
    }
  }
  if (step_ >= kLastStep) return S_FALSE;
  const HRESULT checked = hooks_.CheckBuild();
  if (FAILED(checked)) return checked;
  // A command that cannot be built leaves the wizard where the operator can
  // mend the choice (the last step has no list and no Next).
  const int previous = step_;
  SetStep(kLastStep);
  const HRESULT built = hooks_.BuildCommand();
  if (FAILED(built)) SetStep(previous);
  return built;
}

HRESULT CommandWizard::PrevStep() {
  const int mask = StepMask();
  for (int bit = 128; bit >= 2; bit >>= 1) {
    if (step_ > bit && (mask & bit)) {
      const HRESULT hr = hooks_.FillList(bit);
      if (SUCCEEDED(hr)) SetStep(bit);
      return hr;
    }
  }
  if (step_ >= 2 && (mask & 1)) {
    ClearMaps();
    const HRESULT hr = hooks_.FillList(1);
    if (SUCCEEDED(hr)) SetStep(1);
    return hr;
  }
  return S_FALSE;
}

bool CommandWizard::IsFinalStep() const {
  const int mask = StepMask();
  int highest = 1;
  for (int bit = 1; bit <= 128; bit <<= 1) {
    if (mask & bit) highest = bit;
  }
  return step_ >= highest;
}

CommandWizard::Buttons CommandWizard::WizardButtons() const {
  Buttons buttons;
  buttons.nextEnabled = step_ != kLastStep;
  buttons.nextCaption = IsFinalStep() ? u"Finish" : u"Next";
  buttons.backEnabled = true;
  buttons.formulaButtons = step_ == kFormulaStep;
  return buttons;
}

HRESULT CommandWizard::CollectSelection(const std::vector<Row>& selected) {
  const size_t count = selected.size();
  // A selection that does not fit the step also takes back what an earlier
  // click recorded there, so that Next never builds with a row the operator
  // no longer has selected.
  switch (step_) {
    case 1: {
      if (count != 1 || selected[0].first.empty()) return E_FAIL;
      LONG value = 0;
      for (char16_t c : selected[0].first) {
        if (c < u'0' || c > u'9' || value > 100000000) return E_FAIL;
        value = value * 10 + (c - u'0');
      }
      type_ = value;
      return S_OK;
    }
    case 2:
      if (count != 1) {
        league.clear();
        return E_FAIL;
      }
      league = selected[0].first;
      return S_OK;
    case 4:
      if (count != 1) {
        team.clear();
        return E_FAIL;
      }
      team = selected[0].first;
      return S_OK;
    case 8: {
      if (count < 1) {
        competitions.reset();
        return E_FAIL;
      }
      std::vector<std::u16string> ids;
      for (const Row& row : selected) ids.push_back(row.first);
      competitions = std::move(ids);
      return S_OK;
    }
    case 16:
      if (count < 1) return E_FAIL;
      for (const Row& row : selected) {
        BYTE* mark = fields_.Find(row.second);
        if (mark)
          *mark = static_cast<BYTE>(*mark | kChosen);
        else
          fields_.Set(row.second, kChosen);
      }
      return S_OK;
    case 64:
      if (count < 1) {
        conference.clear();
        return E_FAIL;
      }
      conference = selected[0].first;
      return S_OK;
    case 128:
      if (count < 1) {
        division.clear();
        return E_FAIL;
      }
      division = selected[0].first;
      return S_OK;
    default:
      return E_FAIL;
  }
}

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
  fields_.ForEach([](const std::u16string&, BYTE& mark) {
    mark = static_cast<BYTE>(mark & ~kInFormula);
  });
  formulas_.RemoveAll();
  for (const Row& row : rows) {
    if (row.first.empty() || row.second.empty()) continue;
    for (const auto& name : ExtractFieldNames(row.second, true)) {
      if (BYTE* mark = fields_.Find(name)) *mark = static_cast<BYTE>(*mark | kInFormula);
    }
    formulas_.Set(row.first, row.second);
  }
}

std::u16string CommandWizard::GuideText(int step) const {
  switch (step) {
    case 1:
      return u"Please enter a name for the command. Then select a command type.";
    case 2:
      return u"Please select one league for the command.";
    case 4:
      return u"Please select one or more teams for the command.";
    case 8:
      return u"Please select one or more competitions for the command.";
    case 16:
      return u"Please select Field(s) to be retrieved.";
    case 32: {
      std::u16string text =
          u"To setup a formula, first click on The 'Add Formula' Button. Then type in a name to "
          u"the left column and type the formula in the right column.\r\nNote: Please use the "
          u"exact field names to create the formula. The field names are following:\r\n";
      bool first = true;
      fields_.ForEach([&](const std::u16string& name, BYTE) {
        if (!first) text += u", ";
        text += name;
        first = false;
      });
      return text;
    }
    case 256:
      return u"Click on the 'Finish' button to create the new command.";
    default:
      return kDefaultGuide;
  }
}

void CommandWizard::ClearMaps() {
  fields_.RemoveAll();
  formulas_.RemoveAll();
}

void CommandWizard::ResetFields(const std::vector<std::u16string>& names) {
  fields_.RemoveAll();
  for (const auto& name : names) fields_.Set(name, 0);
}
