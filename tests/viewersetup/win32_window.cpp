/*
 * Reads and captures the installer's progress dialog from outside its process, finding the
 * top-level window by its title on every call. ReadDialog reads the window's class, title, styles
 * and rectangle directly, but asks the text label and progress bar through Ask, a timed
 * SendMessage, so a hung dialog makes the read fail instead of blocking the test.
 * SaveWindowPicture copies the screen pixels under the window into a 32-bit top-down bitmap,
 * reorders them to RGB and hands them to WritePng, which builds a minimal PNG with zlib. The other
 * two helpers wrap COM object creation and the hidden file attribute.
 */
#include "win32_window.h"

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <zlib.h>

#include <cstdio>
#include <vector>

#include "resource.h"

namespace setuptest {
namespace {

// Upper bound for one answer; with SMTO_ABORTIFHUNG a window the system already sees as hung fails
// at once instead of waiting this long.
constexpr UINT kAnswerMs = 2000;

// The window answers a message within a moment, or the read fails.
bool Ask(HWND window, UINT message, WPARAM w, LPARAM l, DWORD_PTR* result) {
  // A zero return means timeout or failure; result is then left unused by the callers.
  return ::SendMessageTimeoutA(window, message, w, l, SMTO_ABORTIFHUNG, kAnswerMs, result) != 0;
}

void PutBig32(std::vector<unsigned char>* out, uint32_t value) {
  // Writes the most significant byte first (network order), which PNG uses for lengths, sizes and
  // CRCs.
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<unsigned char>(value >> shift));
}

// One PNG chunk: length, four-letter type, data, then a CRC.
void Chunk(std::vector<unsigned char>* png, const char* type, const std::vector<unsigned char>& data) {
  PutBig32(png, static_cast<uint32_t>(data.size()));
  // The CRC covers the type and the data but not the length, so its range starts after the length
  // bytes.
  size_t start = png->size();
  png->insert(png->end(), type, type + 4);
  png->insert(png->end(), data.begin(), data.end());
  uLong crc = ::crc32(0L, png->data() + start, static_cast<uInt>(png->size() - start));
  PutBig32(png, static_cast<uint32_t>(crc));
}

// RGB rows, top to bottom, as a PNG file.
bool WritePng(const std::string& path, int width, int height, const std::vector<unsigned char>& rgb) {
  // Each scanline gets a leading filter-type byte ahead of its width*3 RGB bytes; a 2x1 image
  // becomes 1+6 = 7 bytes.
  std::vector<unsigned char> raw;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    // Widened before multiplying so large widths do not overflow int in the row offsets.
    const auto row = static_cast<std::ptrdiff_t>(width) * 3;
    raw.insert(raw.end(), rgb.begin() + y * row, rgb.begin() + (y + 1) * row);
  }
  // compressBound gives the worst-case output size, and compress2 then stores the real size back
  // in packedSize, hence the resize.
  uLongf packedSize = ::compressBound(static_cast<uLong>(raw.size()));
  std::vector<unsigned char> packed(packedSize);
  if (::compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) return false;
  packed.resize(packedSize);
  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<unsigned char> header;
  PutBig32(&header, static_cast<uint32_t>(width));
  PutBig32(&header, static_cast<uint32_t>(height));
  // Bit depth 8, colour type 2 (truecolour), then default compression, filter and no interlace, as
  // the PNG header layout defines them.
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  Chunk(&png, "IHDR", header);
  Chunk(&png, "IDAT", packed);
  Chunk(&png, "IEND", {});
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  bool ok = std::fwrite(png.data(), 1, png.size(), out) == png.size();
  // The file is closed even when the write fell short; success needs both the full write and a
  // clean close.
  return std::fclose(out) == 0 && ok;
}

}  // namespace

// found is set only at the very end, so any early return reports found false, possibly with class
// and title already filled in.
DialogView ReadDialog(const char* title) {
  DialogView view;
  HWND window = ::FindWindowA(nullptr, title);
  if (window == nullptr) return view;
  char name[256] = {};
  ::GetClassNameA(window, name, sizeof name);
  view.className = name;
  char text[512] = {};
  ::GetWindowTextA(window, text, sizeof text);
  view.title = text;
  HWND label = ::GetDlgItem(window, IDC_PROGRESS_TEXT);
  DWORD_PTR length = 0;
  // The same buffer is reused; WM_GETTEXT answers with the number of characters copied, which
  // bounds the assign below.
  if (label == nullptr || !Ask(label, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), &length)) {
    return view;
  }
  view.text.assign(text, length);
  LONG style = ::GetWindowLongA(window, GWL_STYLE);
  LONG exStyle = ::GetWindowLongA(window, GWL_EXSTYLE);
  view.hasCaption = (style & WS_CAPTION) == WS_CAPTION;
  view.topmost = (exStyle & WS_EX_TOPMOST) != 0;
  view.visible = ::IsWindowVisible(window) != FALSE;
  RECT rect{};
  ::GetWindowRect(window, &rect);
  view.width = rect.right - rect.left;
  view.height = rect.bottom - rect.top;
  HWND bar = ::GetDlgItem(window, IDC_PROGRESS_BAR);
  DWORD_PTR value = 0;
  // With wParam FALSE, PBM_GETRANGE returns the high limit; the fields keep -1 when the bar is
  // missing or does not answer.
  if (bar != nullptr && Ask(bar, PBM_GETRANGE, FALSE, 0, &value)) view.barMaximum = static_cast<int>(value);
  if (bar != nullptr && Ask(bar, PBM_GETPOS, 0, 0, &value)) view.barPosition = static_cast<int>(value);
  view.found = true;
  return view;
}

bool SaveWindowPicture(const char* title, const std::string& path, std::string* why) {
  HWND window = ::FindWindowA(nullptr, title);
  if (window == nullptr) {
    *why = "no window";
    return false;
  }
  RECT rect{};
  ::GetWindowRect(window, &rect);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0) {
    *why = "the window has no size";
    return false;
  }
  // What the screen shows at the window's place.
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  bool copied = ::BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY) != FALSE;
  ::SelectObject(memory, old);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height asks for top-down rows, the order WritePng expects.
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<unsigned char> bgra(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  // GetDIBits returns the number of scan lines copied; anything short of the full height counts as
  // a failure.
  bool read = copied && ::GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), bgra.data(), &info,
                                    DIB_RGB_COLORS) == height;
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  if (!read) {
    *why = "the screen could not be read";
    return false;
  }
  std::vector<unsigned char> rgb;
  rgb.reserve(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  // 32-bit BI_RGB pixels are stored blue, green, red, unused; this swaps to red, green, blue and
  // drops the fourth byte.
  for (size_t i = 0; i < bgra.size(); i += 4) rgb.insert(rgb.end(), {bgra[i + 2], bgra[i + 1], bgra[i]});
  if (!WritePng(path, width, height, rgb)) {
    *why = "cannot write " + path;
    return false;
  }
  return true;
}

void MarkHidden(const std::string& path) {
  DWORD attributes = ::GetFileAttributesA(path.c_str());
  // Existing attributes are kept; a path whose attributes cannot be read is left untouched.
  if (attributes != INVALID_FILE_ATTRIBUTES) ::SetFileAttributesA(path.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
}

bool CreateRegisteredObject(const char* clsid, std::string* why) {
  wchar_t wide[64] = {};
  ::MultiByteToWideChar(CP_ACP, 0, clsid, -1, wide, 64);
  CLSID id{};
  if (FAILED(::CLSIDFromString(wide, &id))) {
    *why = "not a class id";
    return false;
  }
  // CoUninitialize is called only when this call succeeded, including S_FALSE for an already
  // initialised thread, keeping the two balanced.
  HRESULT init = ::CoInitialize(nullptr);
  IUnknown* object = nullptr;
  HRESULT hr = ::CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object));
  // The object is released at once: only whether COM could create it matters.
  if (object) object->Release();
  if (SUCCEEDED(init)) ::CoUninitialize();
  if (FAILED(hr)) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
    *why = std::string("CoCreateInstance: ") + text;
    return false;
  }
  return true;
}

}  // namespace setuptest
