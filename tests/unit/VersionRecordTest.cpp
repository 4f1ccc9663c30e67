/*
 * Checks the built updater executable's Windows resources: each string in the 041103a4 version
 * table must equal what GetVersionInfo returns for its code, and the program icon must come as one
 * group with the expected sizes. Both tests open the file named by IFB_UPDATER_EXE, made absolute.
 * The first reads the whole version record with the size-then-fill pair of calls and looks values
 * up through RecordValue. The second loads the file as a data image to read the raw icon
 * directory.
 */
#include <gtest/gtest.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <QFileInfo>
#include <QString>
#include <vector>

#include "VersionInfo.h"

namespace ifb {
namespace {

// One value of the Japanese table (041103a4), as the file's properties show it.
QString RecordValue(const std::vector<char>& record, const char* name) {
    const std::wstring key = L"\\StringFileInfo\\041103a4\\" + QString::fromLatin1(name).toStdWString();
    void* value = nullptr;
    UINT length = 0;
    // A missing name or an empty value both give an empty QString, so such an entry matches only
    // an empty GetVersionInfo result.
    if (!VerQueryValueW(record.data(), key.c_str(), &value, &length) || length == 0) return {};
    // VerQueryValueW counts the length in characters with the terminating null included, hence the
    // minus one; "1.0" comes back with length 4.
    return QString::fromWCharArray(static_cast<const wchar_t*>(value), static_cast<qsizetype>(length) - 1);
}

TEST(VersionRecord, TheExecutableCarriesTheAboutBoxStringsInTheJapaneseTable) {
    const std::wstring exe = QFileInfo(QStringLiteral(IFB_UPDATER_EXE)).absoluteFilePath().toStdWString();
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), nullptr);
    ASSERT_GT(size, 0u) << "no version record";
    std::vector<char> record(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, record.data()));
    const struct {
        const char* name;
        unsigned code;
    } cases[] = {{"CompanyName", 0},    {"FileDescription", 1}, {"FileVersion", 2},   {"InternalName", 3},
                 {"LegalCopyright", 4}, {"ProductName", 7},     {"ProductVersion", 6}};
    // Each name is paired with the code GetVersionInfo is asked for; the codes follow this table
    // as written, not the order of the names.
    for (const auto& c : cases) EXPECT_EQ(RecordValue(record, c.name), GetVersionInfo(c.code)) << c.name;
    EXPECT_EQ(RecordValue(record, "OriginalFilename"), GetVersionInfo(5) + QStringLiteral(".exe"));
}

// The icon Explorer, the taskbar and the start menu entry show: the sizes of
// the PNGs it is made from, the large one at 256 px.
TEST(VersionRecord, TheExecutableCarriesTheProgramIcon) {
    const std::wstring exe = QFileInfo(QStringLiteral(IFB_UPDATER_EXE)).absoluteFilePath().toStdWString();
    // With index -1 and no output arrays, ExtractIconExW returns how many icons the file holds, so
    // exactly one icon group is expected.
    EXPECT_EQ(ExtractIconExW(exe.c_str(), -1, nullptr, nullptr, 0), 1u) << "icon groups";
    const HMODULE module =
        LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << GetLastError();
    const HRSRC group = FindResourceW(module, L"IDI_ICON1", MAKEINTRESOURCEW(14));
    ASSERT_NE(group, nullptr) << "no icon group IDI_ICON1";
    const auto* dir = static_cast<const BYTE*>(LockResource(LoadResource(module, group)));
    ASSERT_NE(dir, nullptr);
    // GRPICONDIR: reserved, type 1, count; then 14-byte entries, width first (0: 256).
    const WORD count = *reinterpret_cast<const WORD*>(dir + 4);
    std::vector<int> widths;
    // Entry i starts at byte 6 + 14·i, so the third entry's width byte is at offset 34.
    for (WORD i = 0; i < count; ++i) widths.push_back(dir[6 + 14 * i] == 0 ? 256 : dir[6 + 14 * i]);
    EXPECT_EQ(widths, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
    HICON large = nullptr;
    EXPECT_EQ(ExtractIconExW(exe.c_str(), 0, &large, nullptr, 1), 1u);
    if (large) DestroyIcon(large);
    FreeLibrary(module);
}

}  // namespace
}  // namespace ifb
