#pragma once
// Forms built from their description, and the application object that runs
// them.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vcl/controls.h"
#include "vcl/menus.h"

struct FormObject;

enum TPosition { poDesigned, poMainFormCenter };

// What a form does once its OnClose handler has run: caNone keeps it open,
// every other value closes it (the main form's close ends the program).
enum TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject* sender, TCloseAction& action)>;

// A top-level window whose controls and their settings come from a form
// description, compiled into the program as an RCDATA resource. The derived
// form names its fields and handlers; loading fills and wires them.
class TForm : public TCustomControl {
 public:
  ~TForm() override;

  TNotifyEvent OnCreate;
  TCloseEvent OnClose;
  TColor Color = clBtnFace;
  TPosition Position = poDesigned;
  bool BorderIconMinimize = true;
  bool BorderIconMaximize = true;
  TMainMenu* Menu = nullptr;

  int ClientWidth() const { return client_width_; }
  int ClientHeight() const { return client_height_; }

  // Creates every control from the description resource `resource_name`,
  // creates the window and runs OnCreate. Throws Exception with the line of
  // the description on any fault in it.
  void Load(const wchar_t* resource_name);
  // Shows the window, the first time without activation quirks.
  void Show();
  void Close();
  // The object of that name in the description, or nullptr.
  TObject* FindComponent(const std::wstring& name) const;

 protected:
  // The derived form's table of fields and handlers, in its constructor.
  template <class Control>
  void Field(const wchar_t* name, Control*& slot) {
    fields_.push_back({name, [&slot](TObject* object) {
                         slot = dynamic_cast<Control*>(object);
                         return slot != nullptr;
                       }});
  }
  template <class Form>
  void Handler(const wchar_t* name, void (Form::*method)(TObject*)) {
    Form* form = static_cast<Form*>(this);
    handlers_.push_back({name, [form, method](TObject* sender) { (form->*method)(sender); }, {}});
  }
  template <class Form>
  void Handler(const wchar_t* name, void (Form::*method)(TObject*, TCloseAction&)) {
    Form* form = static_cast<Form*>(this);
    handlers_.push_back({name, {}, [form, method](TObject* sender, TCloseAction& action) {
                           (form->*method)(sender, action);
                         }});
  }

  const wchar_t* WindowClass() const override;
  DWORD WindowStyle() const override;
  HWND ParentHandle() const override { return nullptr; }
  LRESULT WndProc(UINT message, WPARAM w, LPARAM l) override;
  HBRUSH ChildColors(HDC dc, TControl* child) override;

 private:
  struct FieldSlot {
    std::wstring name;
    std::function<bool(TObject*)> assign;
  };
  struct HandlerSlot {
    std::wstring name;
    TNotifyEvent handler;       // an event with the sender alone
    TCloseEvent close_handler;  // or the close event
  };

  const HandlerSlot& FindSlot(const std::wstring& name, int line) const;
  TNotifyEvent FindHandler(const std::wstring& name, int line) const;
  TCloseEvent FindCloseHandler(const std::wstring& name, int line) const;
  TObject* CreateObject(const FormObject& object);
  void ApplyFormProperties(const FormObject& object);
  void PlaceWindow();

  std::vector<FieldSlot> fields_;
  std::vector<HandlerSlot> handlers_;
  std::vector<std::unique_ptr<TObject>> owned_;  // in creation order
  std::vector<std::pair<std::wstring, TObject*>> by_name_;
  std::wstring class_name_ = L"TForm";
  int client_width_ = 0, client_height_ = 0;
};

class TApplication : public TObject {
 public:
  bool MainFormOnTaskBar = false;

  void Initialize();
  // Creates a form and stores it in `reference` before loading it, so its
  // handlers can use the reference; the first form is the main form.
  template <class Form>
  void CreateForm(Form*& reference) {
    auto* form = new Form();
    forms_.emplace_back(form);
    reference = form;
    if (main_form_ == nullptr) main_form_ = form;
    form->Load(Form::kDescription);
  }
  // The message loop, until the main form is closed or Terminate is called.
  void Run();
  // Dispatches the messages that are waiting, then returns.
  void ProcessMessages();
  void Terminate();
  bool Terminated() const { return terminated_; }

  std::wstring ExeName() const;
  std::wstring Title() const;
  TForm* MainForm() const { return main_form_; }

  // The exception display without its first rule: shows every exception,
  // the silent kind too.
  void ShowException(const Exception& exception);
  // For a catch block: the current exception is dropped if silent, shown
  // otherwise; one that is no Exception is shown as an empty message.
  void HandleException(TObject* sender);

  // Replaces the message box for tests: gets the text and the caption.
  std::function<void(const std::wstring& text, const std::wstring& caption)> MessageBoxHook;

  // Destroys the forms (main form last); the application is then closing.
  void DestroyForms();

 private:
  void Dispatch(MSG& message);
  std::vector<std::unique_ptr<TForm>> forms_;
  TForm* main_form_ = nullptr;
  bool terminated_ = false;
};

extern TApplication* Application;

// The exception barrier of every handler and window procedure: runs `body`,
// and an exception it throws goes to the application's standard exception
// display (HandleException, with `sender`) instead of unwinding through
// Windows.
template <typename Body>
void CallGuarded(TObject* sender, Body&& body) {
  try {
    body();
  } catch (...) {
    if (Application != nullptr) Application->HandleException(sender);
  }
}

// The process entry's guard: runs `body` with `application` as the global
// Application; an exception that leaves it is shown (an Exception by its
// message, the silent kind too; anything else as an empty message). The
// forms are destroyed and the result is always 0.
int RunApplicationGuarded(TApplication& application, void (*body)());
