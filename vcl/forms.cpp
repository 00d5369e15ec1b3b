/*
 * Builds a window from its text description in the program's resources and runs the message loop
 * that serves it. TForm::Load parses the resource, applies the first block to the form itself,
 * creates the other objects in file order, fills the form's fields, then creates the window and
 * calls OnCreate. While that goes on, a name table resolves parents, fields and the menu, and the
 * form owns most of what it creates. TApplication pumps messages, moves the focus on Tab, shows
 * exceptions and destroys the forms. Errors in a description surface as exceptions carrying a line
 * number.
 */
#include "vcl/forms.h"

#include <ole2.h>

#include <algorithm>
#include <set>
#include <string>

#include "vcl/comctrls.h"
#include "vcl/components.h"
#include "vcl/extctrls.h"
#include "vcl/form_description.h"
#include "vcl/stdctrls.h"
#include "vcl/style_manager.h"
#include "winapi/text_conversion.h"
#include "vcl/ui_thread.h"

// Set by RunApplicationGuarded for as long as its body runs and the forms are destroyed, null
// otherwise, so code that may run outside that span tests it first, as WM_DESTROY does.
TApplication* Application = nullptr;

namespace {

// Being noreturn lets ReadColor and Choice end in a call to it without returning a value.
[[noreturn]] void Fail(const std::string& error) {
  throw Exception(L"Form description: " + WideFromUtf8(error));
}

// Reads the properties of one object; every property must be read by the
// code that builds the object, so a misspelt one is an error, not ignored.
class PropertyReader {
 public:
  // Keeps a reference, so the object must outlive the reader. Callers read each property the type
  // knows, set or not, and then call Finish.
  explicit PropertyReader(const FormObject& object) : object_(object) {}

  // `value` comes in as the default, and GetInt leaves it alone when the property is absent; Bool
  // works the same way.
  int Int(const char* name, int value) {
    Use(name);
    if (!GetInt(object_, name, &value, &error_)) Fail(error_);
    return value;
  }
  bool Bool(const char* name, bool value) {
    Use(name);
    if (!GetBool(object_, name, &value, &error_)) Fail(error_);
    return value;
  }
  std::wstring Text(const char* name, const std::wstring& value) {
    Use(name);
    std::string text;
    // The absent case returns early because GetString would leave `text` empty and the caller's
    // default would be lost.
    if (object_.Find(name) == nullptr) return value;
    if (!GetString(object_, name, &text, &error_)) Fail(error_);
    return WideFromUtf8(text);
  }
  // One or more strings; none when the property is absent.
  std::vector<std::wstring> Texts(const char* name) {
    Use(name);
    std::vector<std::string> texts;
    if (!GetStrings(object_, name, &texts, &error_)) Fail(error_);
    std::vector<std::wstring> wide;
    for (const std::string& text : texts) wide.push_back(WideFromUtf8(text));
    return wide;
  }
  std::string Identifier(const char* name, const std::string& value) {
    Use(name);
    std::string identifier = value;
    if (!GetIdentifier(object_, name, &identifier, &error_)) Fail(error_);
    return identifier;
  }
  // One of `choices`, by position.
  int Choice(const char* name, std::initializer_list<const char*> choices, int value) {
    // An empty identifier can only mean that the property is absent, since a written one has at
    // least one character. Otherwise the position in the list is the result: `Align = alClient`
    // gives 2 from {alNone, alTop, alClient, alCustom}. Callers cast that position to an enum, so
    // their lists must keep the enum's order and numbering.
    const std::string identifier = Identifier(name, "");
    if (identifier.empty()) return value;
    int index = 0;
    for (const char* choice : choices) {
      if (identifier == choice) return index;
      ++index;
    }
    Fail("line " + std::to_string(object_.Find(name)->line) + ": " + name + " of " + object_.name +
         " cannot be " + identifier);
  }
  std::vector<std::string> Set(const char* name) {
    Use(name);
    std::vector<std::string> members;
    if (!GetSet(object_, name, &members, &error_)) Fail(error_);
    return members;
  }
  // Does not count as a read: a property that is only asked about here still makes Finish throw.
  bool Has(const char* name) const { return object_.Find(name) != nullptr; }
  // For a property read by hand.
  void Mark(const char* name) { Use(name); }
  // Only for a property the object sets; Find returns nullptr for one it does not.
  int Line(const char* name) const { return object_.Find(name)->line; }

  // Throws when a property was not read.
  void Finish() const {
    for (const FormProperty& property : object_.properties) {
      if (used_.count(property.name) == 0) {
        Fail("line " + std::to_string(property.line) + ": " + object_.type + " has no property " +
             property.name);
      }
    }
  }

 private:
  // Names are recorded whether or not the object sets them. That does no harm, since Finish walks
  // the object's own properties and looks each one up here.
  void Use(const char* name) { used_.insert(name); }
  const FormObject& object_;
  std::set<std::string> used_;
  std::string error_;
};

TColor ReadColor(const FormToken& token, int line) {
  if (token.kind == FormToken::Kind::kNumber) return static_cast<TColor>(token.number);
  if (token.text == "clWindowText") return clWindowText;
  if (token.text == "clBtnFace") return clBtnFace;
  if (token.text == "clWindow") return clWindow;
  Fail("line " + std::to_string(line) + ": unknown colour " + token.text);
}

// Font = "Name" Height Charset Colour Styles...
void ReadFont(const FormObject& object, PropertyReader& reader, TFont* font) {
  // `Font = "Tahoma" 11 DEFAULT_CHARSET clWindowText bold` gives Height -11 and Bold true. Without
  // the property the font stays as it was, which for a control is the copy of its parent's font
  // made in CreateObject.
  const FormProperty* property = object.Find("Font");
  reader.Mark("Font");
  if (property == nullptr) return;
  const auto& tokens = property->tokens;
  const std::string where = "line " + std::to_string(property->line) + ": Font of " + object.name;
  if (tokens.size() < 4 || tokens[0].kind != FormToken::Kind::kString ||
      tokens[1].kind != FormToken::Kind::kNumber ||
      tokens[2].kind != FormToken::Kind::kIdentifier) {
    Fail(where + " must be \"Name\" Height Charset Colour Styles...");
  }
  font->Name = WideFromUtf8(tokens[0].text);
  // The file holds a positive number and the sign is turned here; Windows takes a negative font
  // height as the height of the characters rather than of the whole cell.
  font->Height = -static_cast<int>(tokens[1].number);
  if (tokens[2].text == "DEFAULT_CHARSET") {
    font->Charset = DEFAULT_CHARSET;
  } else if (tokens[2].text == "EASTEUROPE_CHARSET") {
    font->Charset = EASTEUROPE_CHARSET;
  } else {
    Fail(where + ": unknown character set " + tokens[2].text);
  }
  font->Color = ReadColor(tokens[3], property->line);
  // The font may have been copied from a bold parent, so a Font without the word bold has to
  // switch it off.
  font->Bold = false;
  for (std::size_t i = 4; i < tokens.size(); ++i) {
    if (tokens[i].text != "bold") Fail(where + ": unknown style " + tokens[i].text);
    font->Bold = true;
  }
}

// Handles what all controls share. An absent Bounds gives an empty rectangle at 0, 0, and an
// absent TabOrder gives -1, which the focus code below takes as having no place of its own.
void ReadControl(const FormObject& object, PropertyReader& reader, TControl* control) {
  int bounds[4] = {0, 0, 0, 0};
  reader.Mark("Bounds");
  std::string error;
  if (object.Find("Bounds") != nullptr && !GetInts(object, "Bounds", 4, bounds, &error)) {
    Fail(error);
  }
  control->SetBounds(bounds[0], bounds[1], bounds[2], bounds[3]);
  control->SetAlign(static_cast<TAlign>(
      reader.Choice("Align", {"alNone", "alTop", "alClient", "alCustom"}, alNone)));
  control->SetVisible(reader.Bool("Visible", true));
  control->SetCaption(reader.Text("Caption", L""));
  control->TabOrder = reader.Int("TabOrder", -1);
  ReadFont(object, reader, &control->Font);
}

}  // namespace

// A parent is declared above its children and so sits earlier in owned_; popping from the back
// reverses that. The explicit loop is needed because a vector's own destructor promises no order
// for its elements.
TForm::~TForm() {
  // Controls go before the window they live in; children before parents.
  while (!owned_.empty()) owned_.pop_back();
}

// Looks through the handlers registered on the form, so they must be in handlers_ before Load
// runs. The line number is used only for the error.
const TForm::HandlerSlot& TForm::FindSlot(const std::wstring& name, int line) const {
  for (const HandlerSlot& slot : handlers_) {
    if (slot.name == name) return slot;
  }
  throw Exception(L"Form description: line " + std::to_wstring(line) + L": " + class_name_ +
                  L" has no handler " + name);
}

namespace {

// A handler must take what its event gives it.
template <class Event>
Event Checked(const Event& handler, const std::wstring& name, int line) {
  // A slot has a place for each kind of event. An empty one here means the name exists but was
  // registered for the other kind, for example a close handler named in OnClick.
  if (!handler) {
    throw Exception(L"Form description: line " + std::to_wstring(line) + L": handler " + name +
                    L" is not for this event");
  }
  return handler;
}

}  // namespace

TNotifyEvent TForm::FindHandler(const std::wstring& name, int line) const {
  return Checked(FindSlot(name, line).handler, name, line);
}

TCloseEvent TForm::FindCloseHandler(const std::wstring& name, int line) const {
  return Checked(FindSlot(name, line).close_handler, name, line);
}

// Creates one object below the form, registers its name and returns it. The result is a plain
// pointer: owned_, a tool bar or a main menu holds the object. Handlers are looked up while the
// object is built, so a wrong name stops the loading instead of showing up at the first click.
TObject* TForm::CreateObject(const FormObject& object) {
  PropertyReader reader(object);
  TObject* parent = nullptr;
  // Finds the parent among the objects created so far, which is enough because a parent is
  // declared above its children. With no match it stays null, and the dynamic_casts below turn
  // that into the error about a missing parent.
  for (const auto& entry : by_name_) {
    if (entry.first == WideFromUtf8(object.parent)) parent = entry.second;
  }
  auto event = [&](const char* name) -> TNotifyEvent {
    const std::wstring handler = WideFromUtf8(reader.Identifier(name, ""));
    return handler.empty() ? TNotifyEvent() : FindHandler(handler, reader.Line(name));
  };
  // The steps shared by the visual types. The parent's font is copied before ReadControl so that
  // the control's own Font can replace it, and the type's own properties are read after this
  // returns.
  auto control_in = [&](TControl* control) {
    auto* container = dynamic_cast<TWinControl*>(parent);
    if (container == nullptr) {
      Fail("line " + std::to_string(object.line) + ": " + object.name +
           " needs a control as parent");
    }
    control->Name = WideFromUtf8(object.name);
    control->Font = container->Font;  // the parent's, unless its own is given
    control->SetParent(container);
    ReadControl(object, reader, control);
    control->OnClick = event("OnClick");
    return control;
  };

  std::unique_ptr<TObject> created;
  const std::string& type = object.type;
  if (type == "TPanel") {
    created.reset(control_in(new TPanel()));
  } else if (type == "TTabSheet") {
    auto* sheet = new TTabSheet();
    created.reset(control_in(sheet));
    reader.Int("ClientWidth", 0);  // follows from the page control's size
    if (auto* pages = dynamic_cast<TPageControl*>(parent)) {
      // The height is stored on the page control, not on the sheet, so when several sheets set it
      // the last one counts. Under any other parent ClientHeight is not read, and Finish rejects
      // it.
      pages->PageClientHeight = reader.Int("ClientHeight", pages->PageClientHeight);
    }
  } else if (type == "TPageControl") {
    auto* pages = new TPageControl();
    created.reset(control_in(pages));
    // This and ActivePage are read for the check alone and their results dropped: a TabPosition
    // other than tpTop is an error, and both names count as known in Finish.
    reader.Choice("TabPosition", {"tpTop"}, 0);
    reader.Identifier("ActivePage", "");
  } else if (type == "TLabel") {
    auto* label = new TLabel();
    created.reset(control_in(label));
    label->ShowAccelChar = reader.Bool("ShowAccelChar", true);
    label->AutoSize = reader.Bool("AutoSize", true);
  } else if (type == "TSpeedButton") {
    created.reset(control_in(new TSpeedButton()));
  } else if (type == "TButton") {
    created.reset(control_in(new TButton()));
  } else if (type == "TComboBox") {
    auto* combo = new TComboBox();
    created.reset(control_in(combo));
    combo->Style = static_cast<TComboBoxStyle>(
        reader.Choice("Style", {"csDropDown", "csDropDownList"}, csDropDownList));
    combo->OnChange = event("OnChange");
  } else if (type == "TImage") {
    auto* image = new TImage();
    created.reset(control_in(image));
    image->Picture = reader.Text("Picture", L"");
    image->Stretch = reader.Bool("Stretch", false);
  } else if (type == "TMemo") {
    auto* memo = new TMemo();
    created.reset(control_in(memo));
    memo->BorderStyle =
        static_cast<TBorderStyle>(reader.Choice("BorderStyle", {"bsNone", "bsSingle"}, bsSingle));
    memo->ScrollBars =
        static_cast<TScrollStyle>(reader.Choice("ScrollBars", {"ssNone", "ssVertical"}, ssNone));
    memo->ReadOnly = reader.Bool("ReadOnly", false);
    // Text goes where ReadControl has already put Caption and replaces it, with an empty string if
    // Text is absent.
    memo->SetCaption(reader.Text("Text", L""));
  } else if (type == "TRichEdit") {
    auto* rich = new TRichEdit();
    created.reset(control_in(rich));
    rich->ReadOnly = reader.Bool("ReadOnly", false);
    rich->Lines.SetStrings(reader.Texts("Lines"));
  } else if (type == "TToolBar") {
    auto* bar = new TToolBar();
    created.reset(control_in(bar));
    // The bar's current value is passed as the default, so an absent property keeps what the
    // constructor set.
    bar->ButtonWidth = reader.Int("ButtonWidth", bar->ButtonWidth);
    bar->ButtonHeight = reader.Int("ButtonHeight", bar->ButtonHeight);
    bar->List = reader.Bool("List", bar->List);
    bar->ShowCaptions = reader.Bool("ShowCaptions", bar->ShowCaptions);
  } else if (type == "TToolButton") {
    auto* bar = dynamic_cast<TToolBar*>(parent);
    if (bar == nullptr)
      Fail("line " + std::to_string(object.line) + ": a TToolButton needs a TToolBar");
    auto* button = new TToolButton();
    button->Name = WideFromUtf8(object.name);
    button->Caption = reader.Text("Caption", L"");
    button->OnClick = event("OnClick");
    // Because the bar owns the button, it must not reach owned_ as well, or it would be deleted
    // twice. That is why this branch returns early and does the name registration and the Finish
    // call itself; menu items below do the same with their menu.
    bar->Buttons.push_back(button);  // the bar owns it
    by_name_.emplace_back(button->Name, button);
    reader.Finish();
    return button;
  } else if (type == "TMainMenu") {
    auto* menu = new TMainMenu();
    menu->Name = WideFromUtf8(object.name);
    created.reset(menu);
  } else if (type == "TMenuItem") {
    auto* menu = dynamic_cast<TMainMenu*>(parent);
    if (menu == nullptr)
      Fail("line " + std::to_string(object.line) + ": a TMenuItem needs a TMainMenu");
    auto* item = new TMenuItem();
    item->Name = WideFromUtf8(object.name);
    item->Caption = reader.Text("Caption", L"");
    item->OnClick = event("OnClick");
    menu->Items.push_back(item);  // the menu owns it
    by_name_.emplace_back(item->Name, item);
    reader.Finish();
    return item;
  } else if (type == "TJvComputerInfoEx") {
    auto* info = new TJvComputerInfoEx();
    info->Name = WideFromUtf8(object.name);
    info->OnDeviceAdded = event("OnDeviceAdded");
    created.reset(info);
  } else if (type == "TIdThreadComponent") {
    auto* thread = new TIdThreadComponent();
    thread->Name = WideFromUtf8(object.name);
    // Checked, not kept: nothing reads them; the worker runs its handler
    // once, each time the recovery starts it.
    reader.Bool("Active", false);
    reader.Bool("Loop", false);
    reader.Choice("Priority", {"tpNormal"}, 0);
    reader.Choice("StopMode", {"smTerminate"}, 0);
    thread->OnRun = event("OnRun");
    created.reset(thread);
  } else {
    Fail("line " + std::to_string(object.line) + ": unknown type " + type);
  }
  // Comes before the object is registered: if it throws, `created` still owns the object and
  // neither by_name_ nor owned_ has an entry for it.
  reader.Finish();
  // Taken before the move, which leaves `created` empty.
  TObject* result = created.get();
  by_name_.emplace_back(WideFromUtf8(object.name), result);
  owned_.push_back(std::move(created));
  return result;
}

// Must run before any other object is created: children copy the form's Font, and class_name_
// serves both the handler errors and the window class. The client size is only stored here;
// PlaceWindow turns it into a window size.
void TForm::ApplyFormProperties(const FormObject& object) {
  PropertyReader reader(object);
  class_name_ = WideFromUtf8(object.type);
  Name = WideFromUtf8(object.name);
  SetCaption(reader.Text("Caption", L""));
  client_width_ = reader.Int("ClientWidth", 0);
  client_height_ = reader.Int("ClientHeight", 0);
  reader.Choice("BorderStyle", {"bsSizeable"}, 0);
  // Without the property both flags keep their values. `[biSystemMenu, biMinimize]` sets minimize
  // and clears maximize; biSystemMenu changes nothing, since WindowStyle includes WS_SYSMENU in
  // any case.
  if (reader.Has("BorderIcons")) {
    const std::vector<std::string> icons = reader.Set("BorderIcons");
    BorderIconMinimize = std::count(icons.begin(), icons.end(), "biMinimize") > 0;
    BorderIconMaximize = std::count(icons.begin(), icons.end(), "biMaximize") > 0;
  }
  Position = static_cast<TPosition>(
      reader.Choice("Position", {"poDesigned", "poMainFormCenter"}, poDesigned));
  if (reader.Has("Color"))
    Color = ReadColor(object.Find("Color")->tokens.at(0), reader.Line("Color"));
  reader.Mark("Color");
  ReadFont(object, reader, &Font);
  // Read here so that Finish knows the name; Load looks up the object itself.
  reader.Identifier("Menu", "");  // resolved once the menu exists
  OnCreate = TNotifyEvent();
  auto event = [&](const char* name) -> TNotifyEvent {
    const std::wstring handler = WideFromUtf8(reader.Identifier(name, ""));
    return handler.empty() ? TNotifyEvent() : FindHandler(handler, reader.Line(name));
  };
  OnCreate = event("OnCreate");
  const std::wstring close_handler = WideFromUtf8(reader.Identifier("OnClose", ""));
  OnClose = close_handler.empty() ? TCloseEvent()
                                  : FindCloseHandler(close_handler, reader.Line("OnClose"));
  reader.Finish();
}

// The order matters throughout: form properties, objects, fields, menu, size, window, and OnCreate
// last, so that its handler finds the fields filled and the window in place.
void TForm::Load(const wchar_t* resource_name) {
  const HMODULE module = GetModuleHandleW(nullptr);
  const HRSRC resource = FindResourceW(module, resource_name, MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (resource == nullptr) {
    throw Exception(L"Form description " + std::wstring(resource_name) + L" not found");
  }
  // Resource data carries no terminating zero to rely on, so the length comes from SizeofResource.
  // The memory belongs to the module and is not freed.
  const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, resource)));
  FormDescription description;
  std::string error;
  if (!ParseFormDescription(std::string_view(bytes, SizeofResource(module, resource)), &description,
                            &error)) {
    Fail(error);
  }
  const FormObject& form = description.objects.at(0);
  ApplyFormProperties(form);
  // Lets objects name the form as their parent. The form is not put in owned_, as it must not
  // delete itself.
  by_name_.emplace_back(Name, this);
  for (std::size_t i = 1; i < description.objects.size(); ++i) {
    CreateObject(description.objects[i]);
  }
  // Every field is filled, with an object of its type.
  for (const FieldSlot& slot : fields_) {
    TObject* object = nullptr;
    for (const auto& entry : by_name_) {
      if (entry.first == slot.name) object = entry.second;
    }
    if (object == nullptr || !slot.assign(object)) {
      throw Exception(L"Form description: no object " + slot.name + L" of the field's type");
    }
  }
  // Has to come before PlaceWindow, which allows for the height of a menu bar, and before
  // CreateHandle, during which WM_CREATE attaches the menu.
  if (const FormProperty* menu = form.Find("Menu")) {
    for (const auto& entry : by_name_) {
      if (entry.first == WideFromUtf8(menu->tokens.at(0).text))
        Menu = dynamic_cast<TMainMenu*>(entry.second);
    }
  }
  PlaceWindow();
  CreateHandle();
  if (OnCreate) OnCreate(this);
}

const wchar_t* TForm::WindowClass() const {
  // The form's type name doubles as the window class name, so ApplyFormProperties must have set
  // it.
  return RegisterClassOnce(class_name_.c_str(), CS_HREDRAW | CS_VREDRAW);
}

DWORD TForm::WindowStyle() const {
  // PlaceWindow measures the frame with this same style, so the border icon flags must be final
  // before it runs. WS_CLIPCHILDREN keeps the background fill off the child windows.
  return WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPCHILDREN |
         (BorderIconMinimize ? WS_MINIMIZEBOX : 0) | (BorderIconMaximize ? WS_MAXIMIZEBOX : 0);
}

void TForm::PlaceWindow() {
  // Grows the wanted client area to the outer window size. If the frame takes 8 pixels left, right
  // and below and 31 above, 765 by 419 becomes 781 by 458. Centred on a screen 1920 wide, left is
  // (1920 - 781) / 2 = 569.
  RECT frame{0, 0, client_width_, client_height_};
  AdjustWindowRectEx(&frame, WindowStyle(), Menu != nullptr, WindowExStyle());
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  int left = CW_USEDEFAULT, top = CW_USEDEFAULT;
  if (Position == poMainFormCenter) {
    // The lower bound of 0 keeps the title bar reachable when the window is larger than the
    // screen.
    left = std::max(0, (GetSystemMetrics(SM_CXSCREEN) - width) / 2);
    top = std::max(0, (GetSystemMetrics(SM_CYSCREEN) - height) / 2);
  }
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
}

void TForm::Show() {
  ShowWindow(handle_, SW_SHOW);
  UpdateWindow(handle_);
}

// Posted rather than sent, so a handler that calls this finishes before OnClose runs and the
// window goes.
void TForm::Close() { PostMessageW(handle_, WM_CLOSE, 0, 0); }

// Also finds the form itself, tool buttons and menu items, since all of them are in by_name_.
// Returns nullptr for an unknown name.
TObject* TForm::FindComponent(const std::wstring& name) const {
  for (const auto& entry : by_name_) {
    if (entry.first == name) return entry.second;
  }
  return nullptr;
}

// The text takes the child's own colour, but the background is the form's, so the child blends
// into the window.
HBRUSH TForm::ChildColors(HDC dc, TControl* child) {
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, ColorToRGB(child->Font.Color));
  return SolidBrush(StyledColor(&TStylePalette::window_background, Color));
}

LRESULT TForm::WndProc(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_CREATE:
      if (Menu != nullptr) SetMenu(handle_, Menu->Handle());
      return 0;
    case WM_COMMAND:
      // Menu choices arrive with l and the high word both 0; a control's notification has its
      // window handle in l, and an accelerator has 1 in the high word.
      if (l == 0 && HIWORD(w) == 0 && Menu != nullptr) {
        if (TMenuItem* item = Menu->ItemForCommand(LOWORD(w))) {
          item->Click();
          return 0;
        }
      }
      break;
    case WM_MEASUREITEM:
      if (Menu != nullptr && Menu->MeasureItem(reinterpret_cast<MEASUREITEMSTRUCT*>(l))) {
        return TRUE;
      }
      break;
    case WM_DRAWITEM:
      if (Menu != nullptr && Menu->DrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(l))) {
        return TRUE;
      }
      break;
    case WM_ERASEBKGND: {
      RECT area;
      GetClientRect(handle_, &area);
      FillRect(reinterpret_cast<HDC>(w), &area,
               SolidBrush(StyledColor(&TStylePalette::window_background, Color)));
      // Tells Windows that the background is done, so it does not erase again.
      return 1;
    }
    case WM_CLOSE: {
      // Starts as caHide so that a form without an OnClose handler still closes. Anything but
      // caNone destroys the window, caHide included.
      TCloseAction action = caHide;
      if (OnClose) CallGuarded(this, [&] { OnClose(this, action); });
      if (action != caNone) DestroyWindow(handle_);
      return 0;
    }
    case WM_DESTROY:
      // Only the main form's end stops the program; another form's window can go without a quit
      // message.
      if (Application != nullptr && Application->MainForm() == this) {
        // From here on no work of a worker reaches the window: a worker that
        // waits for an answer is released and told no.
        UiThreadShutdown();
        PostQuitMessage(0);
      }
      return 0;
    default:
      break;
  }
  return TCustomControl::WndProc(message, w, l);
}

namespace {

// The focusable windows under `control`, in focus order: siblings by their
// TabOrder (those without one after, in creation order), depth first.
int FirstTabOrder(const TControl* control) {
  // A container without its own TabOrder takes the smallest one found beneath it. A panel whose
  // children have 5 and 3 counts as 3 and so comes before a sibling with 4. The result is -1 when
  // nothing beneath has one.
  if (control->TabOrder >= 0) return control->TabOrder;
  int first = -1;
  if (const auto* container = dynamic_cast<const TWinControl*>(control)) {
    for (const TControl* child : container->Controls()) {
      const int order = FirstTabOrder(child);
      if (order >= 0 && (first < 0 || order < first)) first = order;
    }
  }
  return first;
}

void CollectFocusable(const TControl* control, std::vector<HWND>* windows) {
  const HWND handle = control->Handle();
  // Leaves out the whole subtree, so nothing on a hidden page or in a disabled panel gets the
  // focus.
  if (handle == nullptr || !IsWindowVisible(handle) || !IsWindowEnabled(handle)) return;
  if ((GetWindowLongPtrW(handle, GWL_STYLE) & WS_TABSTOP) != 0) windows->push_back(handle);
  const auto* container = dynamic_cast<const TWinControl*>(control);
  if (container == nullptr) return;
  // Sorts a copy, because the container's own list must stay in creation order.
  std::vector<const TControl*> children(container->Controls().begin(), container->Controls().end());
  std::stable_sort(children.begin(), children.end(), [](const TControl* a, const TControl* b) {
    const int order_a = FirstTabOrder(a), order_b = FirstTabOrder(b);
    // Two controls without an order compare as equal, and the stable sort then keeps their
    // creation order: orders -1, 2, -1, 0 become 0, 2, -1, -1.
    if (order_a < 0 || order_b < 0) return order_a >= 0 && order_b < 0;
    return order_a < order_b;
  });
  for (const TControl* child : children) CollectFocusable(child, windows);
}

// Tab and Shift+Tab move the focus in the form's own order.
bool HandleTabKey(TForm* form, const MSG& message) {
  // True means the key is used up and Dispatch must not pass it on. That holds even when nothing
  // can take the focus.
  if (form == nullptr || message.message != WM_KEYDOWN || message.wParam != VK_TAB) return false;
  if (form->Handle() == nullptr || !IsChild(form->Handle(), message.hwnd)) return false;
  std::vector<HWND> windows;
  CollectFocusable(form, &windows);
  if (windows.empty()) return true;
  HWND focused = GetFocus();
  while (focused != nullptr &&
         std::find(windows.begin(), windows.end(), focused) == windows.end()) {
    focused = GetParent(focused);  // the edit inside a combo box, say
  }
  // The top bit of the key state means pressed, which makes the signed result negative.
  const bool backwards = GetKeyState(VK_SHIFT) < 0;
  auto at = std::find(windows.begin(), windows.end(), focused);
  std::size_t index = at == windows.end() ? 0 : static_cast<std::size_t>(at - windows.begin());
  if (at != windows.end()) {
    // Wraps at both ends. The size is added before the 1 is taken off because the index is
    // unsigned: with three windows, going back from 0 gives (0 + 3 - 1) % 3 = 2. A focus outside
    // the list starts at the first window.
    index =
        backwards ? (index + windows.size() - 1) % windows.size() : (index + 1) % windows.size();
  }
  SetFocus(windows[index]);
  return true;
}

}  // namespace

void TApplication::Initialize() {
  OleInitialize(nullptr);  // the shell's folder browser needs an apartment
  UiThreadInitialize();
}

// Shared by Run and ProcessMessages, so Tab behaves the same while a long operation pumps
// messages.
void TApplication::Dispatch(MSG& message) {
  if (HandleTabKey(main_form_, message)) return;
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

void TApplication::Run() {
  if (main_form_ != nullptr) main_form_->Show();
  MSG message;
  while (!terminated_) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    // GetMessageW returns 0 for the quit message and -1 on failure; testing for nonzero alone
    // would go on with an invalid message after a failure.
    if (got == 0 || got == -1) {
      terminated_ = true;
      break;
    }
    Dispatch(message);
  }
  DestroyForms();
}

void TApplication::ProcessMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // PM_REMOVE has taken the quit message off the queue. The flag ends Run, but a modal loop in
      // between needs the message itself.
      terminated_ = true;
      PostQuitMessage(0);  // so that the loop that runs us ends too
      return;
    }
    Dispatch(message);
  }
}

void TApplication::Terminate() {
  // The flag stops Run after the current message; the quit message wakes it if it is waiting for
  // one.
  terminated_ = true;
  PostQuitMessage(0);
}

void TApplication::DestroyForms() {
  // Comes first so that no worker is still waiting on the window when the forms go. It can run
  // several times in one session, from WM_DESTROY, from Run and from RunApplicationGuarded, so it
  // must tolerate being repeated.
  UiThreadShutdown();
  // Cleared before the forms are destroyed, so that Dispatch does not hand a dying form to
  // HandleTabKey.
  main_form_ = nullptr;
  while (!forms_.empty()) forms_.pop_back();
}

std::wstring TApplication::ExeName() const {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    // When the path does not fit, the call returns the full buffer size, so a smaller result means
    // it is complete. Otherwise the buffer doubles, from 260 to 520 and so on. A failed call
    // returns 0 and gives an empty string.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::wstring TApplication::Title() const { return ApplicationTitleFromExeName(ExeName()); }

void TApplication::ShowException(const Exception& exception) {
  const std::wstring text = ExceptionDisplayText(exception);
  if (MessageBoxHook) {
    MessageBoxHook(text, Title());
    return;
  }
  MessageBoxW(GetActiveWindow(), text.c_str(), Title().c_str(), MB_OK | MB_ICONERROR);
}

void TApplication::HandleException(TObject* sender) {
  (void)sender;
  try {
    // Rethrows the exception being handled to sort it by type, so this may only be called from
    // inside a catch block; with no current exception, `throw;` ends the program.
    throw;
  } catch (const Exception& exception) {
    if (!exception.IsSilent()) ShowException(exception);
  } catch (const std::exception& exception) {
    ShowException(Exception(WideFromUtf8(exception.what())));
  } catch (...) {
    ShowException(Exception(L""));
  }
}

int RunApplicationGuarded(TApplication& application, void (*body)()) {
  Application = &application;
  try {
    body();
  } catch (const Exception& exception) {
    application.ShowException(exception);
  } catch (...) {
    application.ShowException(Exception(L""));
  }
  // Runs after a normal end and after an exception alike, and while Application is still set,
  // because WM_DESTROY handling reads it.
  application.DestroyForms();
  Application = nullptr;
  return 0;
}
