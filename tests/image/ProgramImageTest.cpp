// Looks inside the 32-bit Project1.exe that users download, read as a file: that it is a GUI program Windows
// 7 loads, that it needs nothing Windows 7 lacks, and that it carries the same resources as the 64-bit build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/Resources.h"
#include "image/PeImage.h"

namespace image {
namespace {

struct TProgramFile {
  const char8_t* path;  // UTF-8 whatever the execution character set, as the file system takes it
  const char* howToBuild;
};

const TProgramFile kProduct{QUORLEN_PRODUCT_EXE, "make dist"};
const TProgramFile kTwin{QUORLEN_TWIN_EXE,
                         "cmake --preset win-x86_64 && cmake --build --preset win-x86_64 --target Project1"};

constexpr uint16_t kExecutableImage = 0x0002;
constexpr uint16_t kDllImage = 0x2000;
constexpr uint16_t kSubsystemWindowsGui = 2;

const std::string kRtIcon = "#3";
const std::string kRtRcData = "#10";
const std::string kRtGroupIcon = "#14";
const std::string kRtVersion = "#16";
const std::string kRtManifest = "#24";

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return lower;
}

// A missing or unreadable file fails the test with what to run in the source folder.
std::optional<TPeImage> LoadProgram(const TProgramFile& file) {
  const std::filesystem::path path(file.path);
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    ADD_FAILURE() << path.string() << " is missing: build it with `" << file.howToBuild
                  << "` in the source folder";
    return std::nullopt;
  }
  try {
    return TPeImage(ReadFileBytes(path));
  } catch (const std::exception& e) {
    ADD_FAILURE() << path.string() << " cannot be read as a PE image: " << e.what();
    return std::nullopt;
  }
}

class ProductImage : public testing::Test {
 protected:
  void SetUp() override {
    product_ = LoadProgram(kProduct);
    ASSERT_TRUE(product_.has_value());
  }

  std::optional<TPeImage> product_;
};

TEST_F(ProductImage, IsA32BitGuiExecutableForI386) {
  const THeaders& headers = product_->Headers();
  EXPECT_EQ(headers.magic, kPe32Magic)
      << "optional header magic " << Hex(headers.magic) << ", not PE32 (0x10b)";
  EXPECT_EQ(headers.machine, kMachineI386) << "machine " << Hex(headers.machine) << ", not i386 (0x14c)";
  EXPECT_NE(headers.characteristics & kExecutableImage, 0) << "not marked as an executable image";
  EXPECT_EQ(headers.characteristics & kDllImage, 0) << "marked as a DLL";
  EXPECT_EQ(headers.subsystem, kSubsystemWindowsGui)
      << "subsystem " << headers.subsystem << ", not Windows GUI";
}

// Windows 7 is version 6.1. Its loader refuses an image whose subsystem version names a later Windows, with
// "not a valid Win32 application", and no NT loader takes a subsystem version below 3.10. Loaders of older
// systems have been seen to refuse a later OS version as well, so it is held to the same ceiling; no loader
// reads a floor from it.
TEST_F(ProductImage, VersionsAreOnesWindows7Loads) {
  const THeaders& headers = product_->Headers();
  const auto version = [](uint16_t major, uint16_t minor) { return uint32_t{major} << 16 | minor; };
  const uint32_t windows7 = version(6, 1);
  const uint32_t subsystem = version(headers.majorSubsystemVersion, headers.minorSubsystemVersion);
  const uint32_t os = version(headers.majorOsVersion, headers.minorOsVersion);
  const std::string found = "subsystem version " + std::to_string(headers.majorSubsystemVersion) + "." +
                            std::to_string(headers.minorSubsystemVersion) + ", OS version " +
                            std::to_string(headers.majorOsVersion) + "." +
                            std::to_string(headers.minorOsVersion);
  EXPECT_TRUE(subsystem <= windows7) << found << ": Windows 7 (6.1) refuses to load it";
  EXPECT_TRUE(subsystem >= version(3, 10)) << found << ": Windows refuses a subsystem version below 3.10";
  EXPECT_TRUE(os <= windows7) << found << ": it declares that it needs a Windows later than 7";
}

// Windows' own DLLs, each present on Windows 7. Anything else would have to travel beside the program: the
// Universal CRT and its api-ms-win-* sets, the Visual C++ runtimes and the mingw-w64 runtime DLLs are not on
// a bare Windows 7.
const std::set<std::string> kWindows7Dlls = {
    "advapi32.dll", "comctl32.dll", "comdlg32.dll", "dwmapi.dll",  "gdi32.dll",    "imm32.dll",
    "kernel32.dll", "msimg32.dll",  "msvcrt.dll",   "ole32.dll",   "oleaut32.dll", "shell32.dll",
    "shlwapi.dll",  "user32.dll",   "uxtheme.dll",  "version.dll", "winmm.dll"};

struct TLaterExport {
  const char* name;
  const char* since;
};

// Well-known exports of Windows' DLLs that Windows 7 lacks; an import of one stops the program from starting
// there ("the procedure entry point ... could not be located"). Newer winpthreads call
// GetSystemTimePreciseAsFileTime directly once _WIN32_WINNT names Windows 8 or later.
constexpr TLaterExport kLaterExports[] = {
    {"GetSystemTimePreciseAsFileTime", "Windows 8"},
    {"CreateFile2", "Windows 8"},
    {"CopyFile2", "Windows 8"},
    {"CreateFileMappingFromApp", "Windows 8"},
    {"MapViewOfFileFromApp", "Windows 8"},
    {"WaitOnAddress", "Windows 8"},
    {"WakeByAddressSingle", "Windows 8"},
    {"WakeByAddressAll", "Windows 8"},
    {"GetCurrentThreadStackLimits", "Windows 8"},
    {"InitializeSynchronizationBarrier", "Windows 8"},
    {"EnterSynchronizationBarrier", "Windows 8"},
    {"DeleteSynchronizationBarrier", "Windows 8"},
    {"GetOverlappedResultEx", "Windows 8"},
    {"PrefetchVirtualMemory", "Windows 8"},
    {"SetDefaultDllDirectories", "Windows 8 (Windows 7 only with update KB2533623)"},
    {"AddDllDirectory", "Windows 8 (Windows 7 only with update KB2533623)"},
    {"RemoveDllDirectory", "Windows 8 (Windows 7 only with update KB2533623)"},
    {"GetFirmwareType", "Windows 8"},
    {"GetThreadInformation", "Windows 8"},
    {"SetThreadInformation", "Windows 8"},
    {"GetProcessInformation", "Windows 8"},
    {"SetProcessInformation", "Windows 8"},
    {"GetProcessMitigationPolicy", "Windows 8"},
    {"SetProcessMitigationPolicy", "Windows 8"},
    {"GetCurrentPackageFullName", "Windows 8"},
    {"GetCurrentPackageId", "Windows 8"},
    {"EnableMouseInPointer", "Windows 8"},
    {"GetPointerType", "Windows 8"},
    {"GetPointerInfo", "Windows 8"},
    {"IsImmersiveProcess", "Windows 8"},
    {"DiscardVirtualMemory", "Windows 8.1"},
    {"OfferVirtualMemory", "Windows 8.1"},
    {"ReclaimVirtualMemory", "Windows 8.1"},
    {"LogicalToPhysicalPointForPerMonitorDPI", "Windows 8.1"},
    {"PhysicalToLogicalPointForPerMonitorDPI", "Windows 8.1"},
    {"GetDpiForMonitor", "Windows 8.1"},
    {"SetProcessDpiAwareness", "Windows 8.1"},
    {"GetProcessDpiAwareness", "Windows 8.1"},
    {"SetThreadDescription", "Windows 10 1607"},
    {"GetThreadDescription", "Windows 10 1607"},
    {"GetDpiForWindow", "Windows 10 1607"},
    {"GetDpiForSystem", "Windows 10 1607"},
    {"GetSystemMetricsForDpi", "Windows 10 1607"},
    {"AdjustWindowRectExForDpi", "Windows 10 1607"},
    {"SystemParametersInfoForDpi", "Windows 10 1607"},
    {"EnableNonClientDpiScaling", "Windows 10 1607"},
    {"SetThreadDpiAwarenessContext", "Windows 10 1607"},
    {"GetThreadDpiAwarenessContext", "Windows 10 1607"},
    {"GetWindowDpiAwarenessContext", "Windows 10 1607"},
    {"GetAwarenessFromDpiAwarenessContext", "Windows 10 1607"},
    {"AreDpiAwarenessContextsEqual", "Windows 10 1607"},
    {"IsValidDpiAwarenessContext", "Windows 10 1607"},
    {"SetProcessDpiAwarenessContext", "Windows 10 1703"},
    {"OpenThemeDataForDpi", "Windows 10 1703"},
    {"VirtualAlloc2", "Windows 10 1803"},
    {"MapViewOfFile3", "Windows 10 1803"},
    {"QueryInterruptTime", "Windows 10"},
    {"QueryInterruptTimePrecise", "Windows 10"},
    {"QueryUnbiasedInterruptTimePrecise", "Windows 10"},
    {"GetSystemCpuSetInformation", "Windows 10"},
    {"SetThreadSelectedCpuSets", "Windows 10"},
    {"GetTempPath2A", "Windows 11"},
    {"GetTempPath2W", "Windows 11"},
};

std::string ImportKind(const TImportedDll& dll) { return dll.delayLoaded ? "delay-loads " : "imports "; }

TEST_F(ProductImage, ImportsOnlyDllsOfWindows7) {
  bool kernel32 = false;
  for (const TImportedDll& dll : product_->Imports()) {
    kernel32 = kernel32 || Lower(dll.name) == "kernel32.dll";
    EXPECT_TRUE(kWindows7Dlls.contains(Lower(dll.name)))
        << "it " << ImportKind(dll) << dll.name << ", which is not one of Windows 7's own DLLs";
  }
  EXPECT_TRUE(kernel32) << "no import of KERNEL32.dll found: the import directory was not read";
}

TEST_F(ProductImage, ImportsNoFunctionWindows7Lacks) {
  for (const TImportedDll& dll : product_->Imports()) {
    for (const std::string& function : dll.functions) {
      // By number, an import cannot be checked against Windows 7's exports, and numbers of Windows' DLLs
      // are not kept stable from one release to the next.
      EXPECT_NE(function.front(), '#') << "it " << ImportKind(dll) << "ordinal " << function.substr(1)
                                       << " from " << dll.name << ", which cannot be checked";
      for (const TLaterExport& later : kLaterExports)
        EXPECT_NE(function, later.name)
            << "it " << ImportKind(dll) << function << " from " << dll.name << ", which arrived in "
            << later.since << ": Windows 7 will not start it";
    }
  }
}

using TResources = std::map<TResourceKey, std::span<const uint8_t>>;

// The resources of one type and name, whatever their language.
std::vector<std::span<const uint8_t>> Find(const TResources& resources, const std::string& type,
                                           const std::string& name) {
  std::vector<std::span<const uint8_t>> found;
  for (const auto& [key, bytes] : resources)
    if (key.type == type && key.name == name) found.push_back(bytes);
  return found;
}

uint16_t Le16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

uint32_t Le32(std::span<const uint8_t> bytes, size_t at) {
  return uint32_t{Le16(bytes, at)} | uint32_t{Le16(bytes, at + 2)} << 16;
}

TEST_F(ProductImage, CarriesManifestVersionIconAndPictures) {
  const TResources resources = product_->Resources();

  // CREATEPROCESS_MANIFEST_RESOURCE_ID: the manifest the loader applies to the process.
  const auto manifests = Find(resources, kRtManifest, "#1");
  ASSERT_EQ(manifests.size(), 1u) << "RT_MANIFEST #1 (the application manifest)";
  const std::string_view manifest(reinterpret_cast<const char*>(manifests[0].data()), manifests[0].size());
  EXPECT_NE(manifest.find("<assembly"), std::string_view::npos) << "the manifest holds no <assembly> element";

  // VS_VERSIONINFO: its key in UTF-16, then VS_FIXEDFILEINFO on the next 4-byte boundary, at offset 40.
  const auto versions = Find(resources, kRtVersion, "#1");
  ASSERT_EQ(versions.size(), 1u) << "RT_VERSION #1 (the version resource)";
  ASSERT_GE(versions[0].size(), 44u);
  constexpr std::string_view kKey = "VS_VERSION_INFO";
  for (size_t i = 0; i < kKey.size(); ++i) EXPECT_EQ(Le16(versions[0], 6 + 2 * i), kKey[i]) << "at " << i;
  EXPECT_EQ(Le32(versions[0], 40), 0xFEEF04BDu) << "no VS_FIXEDFILEINFO signature";

  // GRPICONDIR: reserved, type 1, count, then 14-byte entries naming each RT_ICON and its size.
  const auto groups = Find(resources, kRtGroupIcon, "MAINICON");
  ASSERT_EQ(groups.size(), 1u) << "RT_GROUP_ICON MAINICON";
  const std::span<const uint8_t> group = groups[0];
  ASSERT_GE(group.size(), 6u);
  EXPECT_EQ(Le16(group, 2), 1) << "the icon group is not of icons";
  const size_t count = Le16(group, 4);
  EXPECT_GT(count, 0u) << "the icon group is empty";
  ASSERT_GE(group.size(), 6 + 14 * count) << "the icon group is shorter than its " << count << " entries";
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = 6 + 14 * i;
    const std::string id = "#" + std::to_string(Le16(group, entry + 12));
    const auto icons = Find(resources, kRtIcon, id);
    ASSERT_EQ(icons.size(), 1u) << "RT_ICON " << id << ", named by the icon group";
    EXPECT_EQ(icons[0].size(), Le32(group, entry + 8))
        << "RT_ICON " << id << " is not the size its group says";
  }

  constexpr uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  for (const int id : {IDR_IMAGE1_BACKUP, IDR_IMAGE2_TICK, IDR_IMAGE3_CROSS, IDR_IMAGE4_DELETE,
                       IDR_IMAGE5_RESTORE, IDR_IMAGE6_DELETE_ALL}) {
    const auto pictures = Find(resources, kRtRcData, "#" + std::to_string(id));
    ASSERT_EQ(pictures.size(), 1u) << "RT_RCDATA #" << id << " (a picture)";
    EXPECT_TRUE(pictures[0].size() >= 8 && std::memcmp(pictures[0].data(), kPngSignature, 8) == 0)
        << "RT_RCDATA #" << id << " is not a PNG";
  }
}

// The 64-bit build comes from the same .rc: every resource (the manifest, the version, the icons, the
// pictures and any other) must be there in both, byte for byte.
TEST_F(ProductImage, HasTheResourcesOfThe64BitBuild) {
  const std::optional<TPeImage> twin = LoadProgram(kTwin);
  ASSERT_TRUE(twin.has_value());
  ASSERT_EQ(twin->Headers().magic, kPe32PlusMagic) << "the 64-bit build is not a PE32+ image";
  ASSERT_EQ(twin->Headers().machine, kMachineAmd64) << "the 64-bit build is not for AMD64";

  const TResources ours = product_->Resources();
  const TResources theirs = twin->Resources();
  EXPECT_FALSE(ours.empty()) << "the 32-bit program has no resources";
  std::set<TResourceKey> keys;
  for (const auto& [key, bytes] : ours) keys.insert(key);
  for (const auto& [key, bytes] : theirs) keys.insert(key);
  for (const TResourceKey& key : keys) {
    const auto mine = ours.find(key);
    const auto other = theirs.find(key);
    if (other == theirs.end()) {
      ADD_FAILURE() << "resource " << ToString(key) << " is in the 32-bit program only";
    } else if (mine == ours.end()) {
      ADD_FAILURE() << "resource " << ToString(key) << " is in the 64-bit build only";
    } else if (!std::ranges::equal(mine->second, other->second)) {
      const auto [a, b] = std::ranges::mismatch(mine->second, other->second);
      ADD_FAILURE() << "resource " << ToString(key) << " differs: " << mine->second.size()
                    << " bytes against " << other->second.size() << ", first difference at byte "
                    << (a - mine->second.begin());
    }
  }
}

}  // namespace
}  // namespace image
