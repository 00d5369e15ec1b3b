#pragma once
// Labels, push buttons, drop-down lists and memos over the standard Windows
// controls.

#include <memory>
#include <string>
#include <vector>

#include "vcl/controls.h"

// A label draws only its text (transparent) and sizes itself to it.
class TLabel : public TControl {
 public:
  bool ShowAccelChar = true;  // false: "&" is shown as it is
  bool AutoSize = true;
  void SetCaption(const std::wstring& caption) override;

 protected:
  const wchar_t* WindowClass() const override { return L"STATIC"; }
  DWORD WindowStyle() const override;
  void AfterCreate() override;

 private:
  void FitToText();
};

// A push button; under a visual style it is drawn in the style's colours.
class TButton : public TControl {
 public:
  bool HandleCommand(WORD code, WORD id) override;
  bool DrawItem(const DRAWITEMSTRUCT& item) override;

 protected:
  const wchar_t* WindowClass() const override { return L"BUTTON"; }
  DWORD WindowStyle() const override;
};

class TComboBox;

// The entries of a drop-down list, each with an object that the list owns:
// the objects go when the entries are cleared and with the list.
class TComboItems {
 public:
  explicit TComboItems(TComboBox& owner) : owner_(owner) {}
  // Adds an entry at the end and returns its index. Throws Exception when the
  // control refuses it; the object then goes at once.
  int AddObject(const std::wstring& text, std::unique_ptr<TObject> object);
  void Clear();
  int Count() const;
  // The entry's object, nullptr for an index out of range.
  TObject* Objects(int index) const;
  std::wstring Strings(int index) const;

 private:
  TComboBox& owner_;
  std::vector<std::unique_ptr<TObject>> objects_;
};

enum TComboBoxStyle { csDropDown, csDropDownList };

class TComboBox : public TControl {
 public:
  TComboBox() : Items(*this) {}
  TComboBoxStyle Style = csDropDownList;
  TComboItems Items;
  TNotifyEvent OnChange;

  int ItemIndex() const;
  void SetItemIndex(int index);
  bool HandleCommand(WORD code, WORD id) override;
  // Under a visual style the field and the opened list's entries are drawn
  // in the style's colours.
  bool DrawItem(const DRAWITEMSTRUCT& item) override;

 protected:
  const wchar_t* WindowClass() const override { return L"COMBOBOX"; }
  DWORD WindowStyle() const override;
  void AfterCreate() override;
};

// A memo's text as lines: replace it whole, or add one line at its end.
class TMemoLines {
 public:
  explicit TMemoLines(TControl& owner) : owner_(owner) {}
  std::wstring Text() const { return owner_.Caption(); }
  void SetText(const std::wstring& text) { owner_.SetCaption(text); }
  void Add(const std::wstring& line);
  // The text that Add makes of `text` and `line`.
  static std::wstring WithLineAdded(std::wstring text, const std::wstring& line);

 private:
  TControl& owner_;
};

enum TBorderStyle { bsNone, bsSingle };
enum TScrollStyle { ssNone, ssVertical };

class TMemo : public TControl {
 public:
  TMemo() : Lines(*this) {}
  TBorderStyle BorderStyle = bsSingle;
  TScrollStyle ScrollBars = ssNone;
  bool ReadOnly = false;
  TMemoLines Lines;

 protected:
  const wchar_t* WindowClass() const override { return L"EDIT"; }
  DWORD WindowStyle() const override;
  DWORD WindowExStyle() const override;
};
