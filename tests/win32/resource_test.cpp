// What Velmora.exe carries as resources, read from the program file as data:
// the main form's description is the file of the source tree, byte for byte,
// and reads as a good description.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "vcl/form_description.h"

namespace {

// The program's resources, without running it.
class ProgramResources {
 public:
  explicit ProgramResources(std::wstring path) {
    std::replace(path.begin(), path.end(), L'/', L'\\');
    module_ = LoadLibraryExW(path.c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  }
  ~ProgramResources() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  ProgramResources(const ProgramResources&) = delete;
  ProgramResources& operator=(const ProgramResources&) = delete;

  bool loaded() const { return module_ != nullptr; }

  // The bytes of a resource, or nullptr with *size 0 if there is none.
  const char* Find(const wchar_t* name, const wchar_t* type, DWORD* size) const {
    *size = 0;
    HRSRC found = FindResourceW(module_, name, type);
    if (found == nullptr) return nullptr;
    HGLOBAL loaded = LoadResource(module_, found);
    if (loaded == nullptr) return nullptr;
    *size = SizeofResource(module_, found);
    return static_cast<const char*>(LockResource(loaded));
  }

 private:
  HMODULE module_ = nullptr;
};

TEST(Resources, MainFormDescriptionIsTheSourceFileAndReads) {
  ProgramResources program(L"" VELMORA_EXE);
  ASSERT_TRUE(program.loaded()) << "cannot open " << VELMORA_EXE << ": " << GetLastError();
  DWORD size = 0;
  const char* bytes = program.Find(L"MAINVELMORA", RT_RCDATA, &size);
  ASSERT_NE(bytes, nullptr) << "no MAINVELMORA RCDATA resource";
  const std::string_view carried(bytes, size);

  std::ifstream in(VELMORA_MAIN_FORM, std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << VELMORA_MAIN_FORM;
  const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(carried, source) << "the program carries another version of the file";

  FormDescription description;
  std::string error;
  EXPECT_TRUE(ParseFormDescription(carried, &description, &error)) << error;
  ASSERT_FALSE(description.objects.empty());
  EXPECT_EQ(description.objects[0].type, "TVelmora");
}

}  // namespace
