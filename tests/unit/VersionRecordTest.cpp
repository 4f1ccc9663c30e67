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
    if (!VerQueryValueW(record.data(), key.c_str(), &value, &length) || length == 0) return {};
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
    for (const auto& c : cases) EXPECT_EQ(RecordValue(record, c.name), GetVersionInfo(c.code)) << c.name;
    EXPECT_EQ(RecordValue(record, "OriginalFilename"), GetVersionInfo(5) + QStringLiteral(".exe"));
}

}  // namespace
}  // namespace ifb
