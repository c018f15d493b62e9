// What the built program carries for Windows itself: its version, its manifest and its icon.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "AppFixture.h"
#include "Driver.h"
#include "win32/Handle.h"

namespace e2e {
namespace {

// Checks what the built executable carries for Windows by reading the file, and then one effect of
// it in a live process. One fixture copies the version block into a buffer and looks values up
// inside it; the other maps the program as data and takes the manifest and the icon names from
// that mapping. Both load in SetUp with fatal assertions, so no test body runs without its data.
// The last test launches the program, because the library actually chosen shows in the module list
// of a running process.
struct TModuleTraits {
  using Type = HMODULE;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type h) noexcept { FreeLibrary(h); }
};
using TModule = THandle<TModuleTraits>;

std::string ProgramPath() { return WindowsPathOf(PROJECT1_EXE); }

class VersionResourceTest : public testing::Test {
 protected:
  void SetUp() override {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(ProgramPath().c_str(), &ignored);
    ASSERT_NE(size, 0u) << "no version resource, error " << GetLastError();
    info_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoA(ProgramPath().c_str(), 0, size, info_.data())) << GetLastError();
  }

  // A string of the first language block the translation table names; empty when it is missing.
  std::string StringValue(const std::string& name) {
    struct TTranslation {
      WORD language;
      WORD codePage;
    };
    TTranslation* translations = nullptr;
    UINT length = 0;
    // VerQueryValueA hands back a pointer into info_ and copies nothing, so info_ must stay
    // unchanged while the result is in use. For this table the length counts bytes, and anything
    // below one language and code page pair is refused before the pair is read.
    if (!VerQueryValueA(info_.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                        &length) ||
        length < sizeof(TTranslation)) {
      ADD_FAILURE() << "no translation table";
      return {};
    }
    char block[64];
    // Both numbers become four hex digits with leading zeros: language 0x0409 with code page
    // 0x04E4 gives \StringFileInfo\040904e4\, 25 characters, well inside the 64 of the block.
    wsprintfA(block, "\\StringFileInfo\\%04x%04x\\", translations->language, translations->codePage);
    char* value = nullptr;
    if (!VerQueryValueA(info_.data(), (block + name).c_str(), reinterpret_cast<void**>(&value), &length))
      return {};
    return std::string(value);
  }

  std::vector<char> info_;
};

TEST_F(VersionResourceTest, NamesTheProductAndItsVersion) {
  EXPECT_EQ(StringValue("ProductName"), "Quorlen");
  EXPECT_EQ(StringValue("ProductVersion"), "2.0");
  EXPECT_EQ(StringValue("FileVersion"), "2.0");
  EXPECT_FALSE(StringValue("FileDescription").empty());
  EXPECT_EQ(StringValue("OriginalFilename"), "Project1.exe");
  EXPECT_EQ(StringValue("InternalName"), "Project1");
}

TEST_F(VersionResourceTest, FixedPartHoldsVersion2000) {
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(info_.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // MAKELONG takes the low word first, so (0, 2) is 0x00020000: major 2, minor 0. With the lower
  // half 0 the whole reads 2.0.0.0.
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 2));
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(0, 2));
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

// The program's resources, read from the file without running it.
class ProgramResourcesTest : public testing::Test {
 protected:
  void SetUp() override {
    program_.Reset(LoadLibraryExA(ProgramPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    ASSERT_TRUE(program_) << GetLastError();
  }

  // The manifest with its comments taken out, so that only what Windows reads is checked.
  std::string Manifest() {
    const HRSRC found = FindResourceA(program_.Get(), MAKEINTRESOURCEA(1), RT_MANIFEST);
    if (!found) {
      ADD_FAILURE() << "no manifest with id 1, error " << GetLastError();
      return {};
    }
    const HGLOBAL loaded = LoadResource(program_.Get(), found);
    const char* bytes = static_cast<const char*>(LockResource(loaded));
    // Resource data has no terminating zero, so the length must come from SizeofResource. The copy
    // also frees the text from the lifetime of the mapping.
    std::string text(bytes, SizeofResource(program_.Get(), found));
    // The class [\s\S] also matches line breaks, which a dot would not. The lazy *? stops at the
    // nearest end mark, so an element between two comments stays, where a greedy match would
    // remove it with them.
    return std::regex_replace(text, std::regex("<!--[\\s\\S]*?-->"), "");
  }

  TModule program_;
};

bool Has(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

TEST_F(ProgramResourcesTest, ManifestAsksForCommonControls6) {
  const std::string manifest = Manifest();
  std::smatch identity;
  // [^>]* cannot cross a closing bracket, so the match stays within one element. The attribute
  // checks then search that element alone, in any order, and another identity in the manifest
  // cannot satisfy them.
  ASSERT_TRUE(
      std::regex_search(manifest, identity,
                        std::regex("<assemblyIdentity[^>]*\"Microsoft\\.Windows\\.Common-Controls\"[^>]*>")))
      << manifest;
  const std::string element = identity.str();
  EXPECT_TRUE(Has(element, "version=\"6\\.0\\.0\\.0\"")) << element;
  EXPECT_TRUE(Has(element, "processorArchitecture=\"\\*\"")) << element;
  EXPECT_TRUE(Has(element, "publicKeyToken=\"6595b64144ccf1df\"")) << element;
  EXPECT_TRUE(Has(manifest, "<dependentAssembly>\\s*<assemblyIdentity[^>]*Common-Controls")) << manifest;
}

TEST_F(ProgramResourcesTest, ManifestNamesWindows7To11) {
  const std::string manifest = Manifest();
  const char* const systems[] = {
      "35138b9a-5d96-4fbd-8e2d-a2440225f93a",  // Windows 7
      "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38",  // Windows 8
      "1f676c76-80e1-4239-95bb-83d0f6d0da78",  // Windows 8.1
      "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a",  // Windows 10 and 11
  };
  for (const char* id : systems) {
    // The braces around the id are escaped because a bare one starts a repeat count in a regular
    // expression; the ids hold just hex digits and hyphens, which need no escaping.
    EXPECT_TRUE(Has(manifest, std::string("<supportedOS\\s+Id=\"\\{") + id + "\\}\"")) << id;
  }
}

TEST_F(ProgramResourcesTest, ManifestIsSystemDpiAware) {
  const std::string manifest = Manifest();
  EXPECT_TRUE(
      Has(manifest,
          "<dpiAware\\s+xmlns=\"http://schemas\\.microsoft\\.com/SMI/2005/WindowsSettings\">\\s*true\\s*"
          "</dpiAware>"))
      << manifest;
}

// Without an execution level Windows virtualises writes to the root of drive C, where the notes live.
TEST_F(ProgramResourcesTest, ManifestRequestsNoExecutionLevel) {
  const std::string manifest = Manifest();
  // An empty manifest would pass both searches below, so it is ruled out first.
  ASSERT_FALSE(manifest.empty());
  EXPECT_EQ(manifest.find("requestedExecutionLevel"), std::string::npos) << manifest;
  EXPECT_EQ(manifest.find("requestedPrivileges"), std::string::npos) << manifest;
}

BOOL CALLBACK CollectResourceName(HMODULE, LPCSTR, LPSTR name, LONG_PTR found) {
  auto& names = *reinterpret_cast<std::vector<std::string>*>(found);
  // A resource name is either a string or a small integer held in the pointer itself. The integer
  // must not be read as an address, so id 1 is stored as the text "1".
  names.push_back(IS_INTRESOURCE(name) ? std::to_string(reinterpret_cast<ULONG_PTR>(name))
                                       : std::string(name));
  return TRUE;
}

// Explorer shows the first icon group of the file as the program's icon.
TEST_F(ProgramResourcesTest, FirstIconGroupIsMainIcon) {
  std::vector<std::string> groups;
  EnumResourceNamesA(program_.Get(), RT_GROUP_ICON, CollectResourceName, reinterpret_cast<LONG_PTR>(&groups));
  ASSERT_FALSE(groups.empty());
  EXPECT_EQ(groups.front(), "MAINICON");
  EXPECT_NE(FindResourceA(program_.Get(), "MAINICON", RT_GROUP_ICON), nullptr);
}

// The manifest takes effect: the running program has loaded the side-by-side common controls 6, not the
// version 5 library of the system folder.
std::string CommonControlsPathOf(DWORD processId) {
  const TFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, processId));
  // Failures come back as text in place of a path; the caller's searches then fail and print it as
  // the reason.
  if (!snapshot) return "(no module snapshot, error " + std::to_string(GetLastError()) + ")";
  MODULEENTRY32 module{};
  // Module32First fails unless dwSize is set beforehand.
  module.dwSize = sizeof module;
  for (BOOL more = Module32First(snapshot.Get(), &module); more;
       more = Module32Next(snapshot.Get(), &module)) {
    std::string name = module.szModule;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (name == "comctl32.dll") return module.szExePath;
  }
  return "(comctl32.dll not loaded)";
}

using CommonControlsTest = AppTest;

TEST_F(CommonControlsTest, RunningProgramUsesVersion6) {
  Launch();
  std::string path = CommonControlsPathOf(App().ProcessId());
  std::transform(path.begin(), path.end(), path.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  // The side-by-side folder name starts with the architecture and goes on after "6.0." with the
  // build; searching for the part between leaves both free to vary.
  EXPECT_NE(path.find("\\winsxs\\"), std::string::npos) << path;
  EXPECT_NE(path.find("microsoft.windows.common-controls_6595b64144ccf1df_6.0."), std::string::npos) << path;
}

}  // namespace
}  // namespace e2e
