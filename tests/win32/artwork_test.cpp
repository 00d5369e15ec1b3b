// The artwork inside Velmora.exe as Windows reads it: the icon group and its
// one 16-colour image, and the banner PNG, decoded the way the window will
// decode it (GDI+).
#include <windows.h>
// GDI+ needs the COM declarations that WIN32_LEAN_AND_MEAN leaves out.
#include <objidl.h>
// And then GDI+ itself.
#include <gdiplus.h>
#include <gtest/gtest.h>
#include <shlwapi.h>

#include <cstdint>
#include <string>

#include "tests/win32/beside_this_program.h"

namespace {

// Velmora.exe loaded as data: its resources, none of its code.
class ProgramResources : public testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExW(BesideThisProgram(L"Velmora.exe").c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module_, nullptr) << "cannot load Velmora.exe: " << GetLastError();
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }

  // The bytes of a resource, or nullptr with *size 0.
  const std::uint8_t* Resource(const wchar_t* name, const wchar_t* type, DWORD* size) const {
    *size = 0;
    HRSRC found = FindResourceW(module_, name, type);
    if (found == nullptr) return nullptr;
    HGLOBAL loaded = LoadResource(module_, found);
    if (loaded == nullptr) return nullptr;
    *size = SizeofResource(module_, found);
    return static_cast<const std::uint8_t*>(LockResource(loaded));
  }

  HMODULE module_ = nullptr;
};

// An icon group as the resource compiler stores it.
#pragma pack(push, 2)
struct GroupIconHeader {
  WORD reserved;
  WORD type;
  WORD count;
};
struct GroupIconEntry {
  BYTE width;
  BYTE height;
  BYTE colour_count;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

// The colour of pixel (x, y) of `icon` drawn over `background`.
COLORREF PixelOverBackground(HICON icon, COLORREF background, int x, int y) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 32, 32);
  HGDIOBJ old = SelectObject(dc, bitmap);
  HBRUSH brush = CreateSolidBrush(background);
  RECT all = {0, 0, 32, 32};
  FillRect(dc, &all, brush);
  DrawIconEx(dc, 0, 0, icon, 32, 32, 0, nullptr, DI_NORMAL);
  const COLORREF pixel = GetPixel(dc, x, y);
  SelectObject(dc, old);
  DeleteObject(brush);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return pixel;
}

TEST_F(ProgramResources, MainIconIsOne32By32ImageIn16Colours) {
  DWORD size = 0;
  const std::uint8_t* group = Resource(L"MAINICON", RT_GROUP_ICON, &size);
  ASSERT_NE(group, nullptr) << "no icon group MAINICON";
  ASSERT_GE(size, sizeof(GroupIconHeader) + sizeof(GroupIconEntry));
  const auto* header = reinterpret_cast<const GroupIconHeader*>(group);
  EXPECT_EQ(header->type, 1);
  ASSERT_EQ(header->count, 1);
  const auto* entry = reinterpret_cast<const GroupIconEntry*>(group + sizeof(GroupIconHeader));
  EXPECT_EQ(entry->width, 32);
  EXPECT_EQ(entry->height, 32);
  EXPECT_EQ(entry->colour_count, 16);
  EXPECT_EQ(entry->planes, 1);
  EXPECT_EQ(entry->bit_count, 4);

  DWORD image_size = 0;
  const std::uint8_t* image = Resource(MAKEINTRESOURCEW(entry->id), RT_ICON, &image_size);
  ASSERT_NE(image, nullptr) << "no icon image " << entry->id;
  EXPECT_EQ(image_size, entry->bytes);
  ASSERT_GE(image_size, sizeof(BITMAPINFOHEADER));
  const auto* bitmap = reinterpret_cast<const BITMAPINFOHEADER*>(image);
  EXPECT_EQ(bitmap->biSize, sizeof(BITMAPINFOHEADER));
  EXPECT_EQ(bitmap->biWidth, 32);
  EXPECT_EQ(bitmap->biHeight, 64);  // the colours and the mask
  EXPECT_EQ(bitmap->biBitCount, 4);
  EXPECT_EQ(bitmap->biCompression, static_cast<DWORD>(BI_RGB));
  // 40 header bytes, 16 colours, 32 rows of 16 colour bytes and of 4 mask bytes.
  EXPECT_EQ(image_size, 40u + 16 * 4 + 32 * 16 + 32 * 4);

  // Windows makes an icon of it; the mask leaves the corner transparent and
  // the middle of the card opaque.
  HICON icon = CreateIconFromResourceEx(const_cast<BYTE*>(image), image_size, TRUE, 0x00030000, 32,
                                        32, LR_DEFAULTCOLOR);
  ASSERT_NE(icon, nullptr);
  const COLORREF white = RGB(255, 255, 255);
  const COLORREF black = RGB(0, 0, 0);
  EXPECT_EQ(PixelOverBackground(icon, white, 0, 0), white);
  EXPECT_EQ(PixelOverBackground(icon, black, 0, 0), black);
  EXPECT_EQ(PixelOverBackground(icon, white, 16, 28), PixelOverBackground(icon, black, 16, 28));
  DestroyIcon(icon);
}

std::uint32_t BigEndian(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

TEST_F(ProgramResources, BannerIsAn800By120RgbaPng) {
  DWORD size = 0;
  const std::uint8_t* png = Resource(L"BANNER", RT_RCDATA, &size);
  ASSERT_NE(png, nullptr) << "no resource BANNER";
  ASSERT_GE(size, 33u);
  const std::string signature(reinterpret_cast<const char*>(png), 8);
  EXPECT_EQ(signature, "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(BigEndian(png + 8), 13u);  // the IHDR chunk comes first
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(png + 12), 4), "IHDR");
  EXPECT_EQ(BigEndian(png + 16), 800u);
  EXPECT_EQ(BigEndian(png + 20), 120u);
  EXPECT_EQ(png[24], 8);  // bits a channel
  EXPECT_EQ(png[25], 6);  // RGBA
}

TEST_F(ProgramResources, BannerDecodesAndIsOpaqueEverywhere) {
  DWORD size = 0;
  const std::uint8_t* png = Resource(L"BANNER", RT_RCDATA, &size);
  ASSERT_NE(png, nullptr) << "no resource BANNER";

  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);
  IStream* stream = SHCreateMemStream(png, size);
  ASSERT_NE(stream, nullptr);
  Gdiplus::GpBitmap* bitmap = nullptr;
  const Gdiplus::Status created = Gdiplus::DllExports::GdipCreateBitmapFromStream(stream, &bitmap);
  stream->Release();
  ASSERT_EQ(created, Gdiplus::Ok);

  UINT width = 0, height = 0;
  Gdiplus::DllExports::GdipGetImageWidth(bitmap, &width);
  Gdiplus::DllExports::GdipGetImageHeight(bitmap, &height);
  EXPECT_EQ(width, 800u);
  EXPECT_EQ(height, 120u);

  Gdiplus::GpRect all(0, 0, static_cast<INT>(width), static_cast<INT>(height));
  Gdiplus::BitmapData pixels = {};
  ASSERT_EQ(Gdiplus::DllExports::GdipBitmapLockBits(bitmap, &all, Gdiplus::ImageLockModeRead,
                                                    PixelFormat32bppARGB, &pixels),
            Gdiplus::Ok);
  std::uint64_t translucent = 0;
  std::uint32_t darkest = 255, brightest = 0;
  for (UINT y = 0; y < height; ++y) {
    const auto* row = static_cast<const std::uint8_t*>(pixels.Scan0) + y * pixels.Stride;
    for (UINT x = 0; x < width; ++x) {
      const std::uint8_t* pixel = row + 4 * x;  // B, G, R, A
      if (pixel[3] != 255) ++translucent;
      const std::uint32_t grey = (pixel[0] + pixel[1] + pixel[2]) / 3;
      if (grey < darkest) darkest = grey;
      if (grey > brightest) brightest = grey;
    }
  }
  Gdiplus::DllExports::GdipBitmapUnlockBits(bitmap, &pixels);
  Gdiplus::DllExports::GdipDisposeImage(bitmap);
  Gdiplus::GdiplusShutdown(token);

  EXPECT_EQ(translucent, 0u);
  // A picture, not a blank: white lettering over a dark landscape.
  EXPECT_GE(brightest, 240u);
  EXPECT_LE(darkest, 40u);
}

}  // namespace
