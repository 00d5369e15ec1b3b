#pragma once
// The application and its main form in this process, as the process entry
// makes them, shown; every message box is recorded instead of shown.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/MainVelmora.h"

struct RecordedBox {
  std::wstring text;
  std::wstring caption;
};

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application = &application;
    application.MessageBoxHook = [this](const std::wstring& text, const std::wstring& caption) {
      boxes.push_back({text, caption});
    };
    application.Initialize();
    application.CreateForm(Velmora);
    Velmora->Show();
    application.ProcessMessages();
  }
  void TearDown() override {
    application.DestroyForms();
    MSG left;  // a quit message of this test must not end the next one
    while (PeekMessageW(&left, nullptr, 0, 0, PM_REMOVE)) {
    }
    Application = nullptr;
    Velmora = nullptr;
  }

  TApplication application;
  std::vector<RecordedBox> boxes;
};
