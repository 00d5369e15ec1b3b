#pragma once
// Controls of the class library's own window classes: panels, pictures and
// speed buttons.

#include <string>

#include "vcl/controls.h"

// A raised frame of one pixel around an area that holds other controls.
class TPanel : public TCustomControl {
 public:
  TColor Color = clBtnFace;
  RECT AlignArea() const override;
  HBRUSH ChildColors(HDC dc, TControl* child) override;
  // The colour it is filled with: the style's, or its own Color.
  virtual COLORREF Background() const;

 protected:
  const wchar_t* WindowClass() const override;
  DWORD WindowStyle() const override;
  DWORD WindowExStyle() const override { return WS_EX_CONTROLPARENT; }
  LRESULT WndProc(UINT message, WPARAM w, LPARAM l) override;
};

// A PNG picture from the program's resources, drawn to the control's size.
class TImage : public TCustomControl {
 public:
  ~TImage() override;
  std::wstring Picture;  // name of an RCDATA resource holding a PNG
  bool Stretch = false;

 protected:
  const wchar_t* WindowClass() const override;
  LRESULT WndProc(UINT message, WPARAM w, LPARAM l) override;

 private:
  void Paint(HDC dc);
  void* bitmap_ = nullptr;  // Gdiplus::Bitmap, loaded on first paint
};

// A flat button that never takes the keyboard focus. BM_CLICK clicks it too.
class TSpeedButton : public TCustomControl {
 protected:
  const wchar_t* WindowClass() const override;
  LRESULT WndProc(UINT message, WPARAM w, LPARAM l) override;

 private:
  void Paint(HDC dc);
  bool pressed_ = false;
  bool hot_ = false;
};
