// Below the repository's folder a store writes, renames over and removes only folders and files of
// its own: one that would go through a link (a Linux link, a Windows link or junction) to a
// folder or file elsewhere is refused, names the link, and changes nothing anywhere. The
// repository's own folder may be a link the user set up, and reads follow links.

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include "support/ChildProcess.h"
#endif

#include "base/Loggers.h"
#include "dd_repository/DDRepo.h"
#include "dd_repository/RepoFixture.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "web/SystemLinks.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvel::dd_repo_manager;
using namespace tarvel::dd_repo_manager::test;
using tarvel::test::SystemLinks;

// Every file below `folder` by its path relative to it, with its content.
Entries tree(const fs::path& folder) {
    Entries found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        found[entry.path().lexically_relative(folder).generic_string()].assign(std::istreambuf_iterator<char>(in),
                                                                                std::istreambuf_iterator<char>());
    }
    return found;
}

void write(const fs::path& file, const std::string& content, bool stale = false) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    if (stale) fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(2));
}

class RepositoryOwnFiles : public ::testing::Test {
protected:
    tarvel::test::TempDir dir;
    const fs::path root = dir / "repo";
    const fs::path elsewhere = dir / "elsewhere";
    DDRepo repo{root};
    tarvel::test::LogCapture log{tarvel::zef_server::loggers::ddRepoManager()};
};

TEST_F(RepositoryOwnFiles, AStoreThatWouldGoThroughALinkIsRefusedAndChangesNothing) {
    if (!SystemLinks::available()) GTEST_SKIP() << "symbolic links need a privilege on Windows (see the junction test)";
    const auto device = deviceFolder(root);
    const struct {
        const char* name;
        fs::path link;    // in the repository
        fs::path target;  // elsewhere
        Entries files;    // elsewhere, relative to the target's folder ("" the target itself)
    } cases[] = {
        {"the protocol folder", root / "HART", elsewhere,
         {{"00001a/1234/0501.fm8", "theirs"}, {"00001a/1234/.0501.fm8.1.tmp", "their temporary"}}},
        {"a manufacturer folder", root / "HART" / "00001a", elsewhere,
         {{"1234/0501.fm8", "theirs"}, {"1234/.0502.fm8.1.tmp", "their temporary"}}},
        {"the device folder", device, elsewhere, {{"0501.fm8", "theirs"}, {".0502.fm8.1.tmp", "their temporary"}}},
        {"the stored file of the revision", device / "0503.fm8", elsewhere / "theirs.bin", {{"", "theirs"}}},
        {"an older revision the store removes", device / "0501.fm8", elsewhere / "theirs.bin", {{"", "theirs"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(c.link.parent_path());
        fs::create_directories(elsewhere);
        for (const auto& [name, content] : c.files) {
            write(name.empty() ? c.target : c.target / name, content, name.find(".tmp") != std::string::npos);
        }
        const auto theirs = tree(elsewhere);
        {
            const SystemLinks links({{c.target, c.link}});
            const auto ours = tree(root);
            expectCode([&] { repo.putDDFile(fileOf("03", "new")); }, kAccessError);
            EXPECT_EQ(tree(elsewhere), theirs);
            EXPECT_EQ(tree(root), ours);
            const auto lines = log.lines();
            ASSERT_FALSE(lines.empty());
            EXPECT_NE(lines.back().find("'" + c.link.string() + "' is a link"), std::string::npos) << lines.back();
        }
        fs::remove_all(root);
        fs::remove_all(elsewhere);
    }
}

// What every honest set-up keeps: the repository's folder itself a link, a newer revision kept as
// a link (nothing to store), files read through links.
TEST_F(RepositoryOwnFiles, LinksTheStoreNeedNotGoThroughStay) {
    if (!SystemLinks::available()) GTEST_SKIP() << "symbolic links need a privilege on Windows";
    const auto real = dir / "real repo";
    write(deviceFolder(real) / "0501.fm8", "one");
    write(deviceFolder(real) / ".0501.fm8.7.tmp", "left over", true);
    {
        const SystemLinks rootLink({{real, root}});
        repo.putDDFile(fileOf("03", "new"));
        EXPECT_EQ(tree(real), (Entries{{"HART/00001a/1234/0503.fm8", "new"}}));
        EXPECT_EQ(textOf(repo.getDDFile(infoOf("00")).content), "new");
    }
    write(elsewhere / "newer.bin", "newer, theirs");
    write(deviceFolder(real) / "0601.fm8", "other device revision");
    fs::create_directories(deviceFolder(root));
    {
        const SystemLinks fileLink({{elsewhere / "newer.bin", deviceFolder(root) / "0505.fm8"}});
        repo.putDDFile(fileOf("04", "older than the link's"));  // nothing to store, no error
        EXPECT_EQ(textOf(repo.getDDFile(infoOf("00")).content), "newer, theirs");
        EXPECT_EQ(tree(elsewhere), (Entries{{"newer.bin", "newer, theirs"}}));
    }
    EXPECT_TRUE(log.lines().empty());
}

// Run as root, a replaced file would keep a setuid bit and its owner: a program put there by the
// user would then run with its owner's rights whatever the repository now holds. The mode is kept
// without the setuid, setgid and sticky bits; root keeps the owner, so a user's file stays theirs.
TEST_F(RepositoryOwnFiles, AReplacedFileKeepsItsModeWithoutPrivilegeBits) {
#ifdef _WIN32
    GTEST_SKIP() << "Linux only: POSIX modes and owners";
#else
    place(root, "0503.fm8", "old");
    place(root, "0501.fm8", "older");
    const auto target = deviceFolder(root) / "0503.fm8";
    ASSERT_EQ(::chmod(target.c_str(), 07755), 0);
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    // Most file systems let an owner set the setuid bit on a file of their own (the others may
    // drop setgid and sticky bits of one); the test needs it set.
    ASSERT_NE(before.st_mode & 04000, 0u);
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(target.c_str(), 07755), 0);  // chown clears the bits
    }
    repo.putDDFile(fileOf("03", "new"));
    EXPECT_EQ(entries(root), (Entries{{"0503.fm8", "new"}}));
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0755u);
    if (asRoot) {
        EXPECT_EQ(after.st_uid, 65534u);
        EXPECT_EQ(after.st_gid, 65534u);
    }
#endif
}

// A device folder the server may not make files in (mode 555): a stored file is then written in
// place, which must not reach a user's document that the file is a second name of. Refused,
// named in the log, and nothing changes. Root passes permissions, so the store runs as another
// user then.
TEST_F(RepositoryOwnFiles, AFileWithASecondNameIsNotWrittenInPlace) {
#ifdef _WIN32
    GTEST_SKIP() << "Linux only: POSIX modes, and a forked child that is not root";
#else
    const auto device = deviceFolder(root);
    write(elsewhere / "document.txt", "the user's document");
    fs::create_directories(device);
    fs::create_hard_link(elsewhere / "document.txt", device / "0503.fm8");
    write(device / "0703.fm8", "a stored file of its own");
    for (const auto& file : {elsewhere / "document.txt", device / "0703.fm8"}) fs::permissions(file, fs::perms(0666));
    for (auto folder = device; folder != dir.path(); folder = folder.parent_path()) {
        fs::permissions(folder, fs::perms(0555));
    }
    fs::permissions(dir.path(), fs::perms(0755));
    tarvel::test::ChildProcess child(
        [&]() -> std::string {
            const struct {
                const char* name;
                DDFile file;
                bool stored;
            } cases[] = {
                {"one name: written in place", {infoOf("03", "07"), {'n', 'e', 'w'}}, true},
                {"a second name: refused", fileOf("03", "new"), false},
            };
            for (const auto& c : cases) {
                try {
                    repo.putDDFile(c.file);
                    if (!c.stored) return std::string(c.name) + ": stored";
                } catch (const std::system_error& e) {
                    if (c.stored || e.code() != kAccessError) return std::string(c.name) + ": " + e.what();
                }
            }
            const auto logged = "error Refused to store '" + (device / "0503.fm8").string() +
                                "': it has another name as well (a hard link), and the repository writes in place "
                                "only files of its own";
            return log.lines() == std::vector<std::string>{logged} ? "" : "not logged as " + logged;
        },
        tarvel::test::ChildProcess::User::Unprivileged);
    EXPECT_EQ(child.wait(), "");
    EXPECT_EQ(tree(elsewhere), (Entries{{"document.txt", "the user's document"}}));
    EXPECT_EQ(entries(root), (Entries{{"0503.fm8", "the user's document"}, {"0703.fm8", "new"}}));
    for (auto folder = device; folder != dir.path(); folder = folder.parent_path()) {
        fs::permissions(folder, fs::perms(0755));  // so the folder can be removed
    }
#endif
}

#ifdef _WIN32
// A junction at `at` to the folder `target`, as any user may make one (no privilege needed);
// false where the system makes none (wine makes none).
bool makeJunction(const fs::path& target, const fs::path& at) {
    fs::create_directory(at);
    const HANDLE folder = ::CreateFileW(at.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    const std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
    const std::wstring print = fs::absolute(target).wstring();
    // The mount-point form of a reparse point: tag, sizes, then both names, each ending in a null.
    const auto bytes = [](const std::wstring& text) { return static_cast<WORD>(text.size() * sizeof(wchar_t)); };
    std::vector<WORD> names(substitute.begin(), substitute.end());
    names.push_back(0);
    names.insert(names.end(), print.begin(), print.end());
    names.push_back(0);
    const WORD header[4] = {0, bytes(substitute), static_cast<WORD>(bytes(substitute) + sizeof(wchar_t)), bytes(print)};
    std::vector<char> buffer(8 + sizeof header + names.size() * sizeof(WORD));
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    const WORD dataLength = static_cast<WORD>(buffer.size() - 8);
    std::memcpy(buffer.data(), &tag, 4);
    std::memcpy(buffer.data() + 4, &dataLength, 2);
    std::memcpy(buffer.data() + 8, header, sizeof header);
    std::memcpy(buffer.data() + 8 + sizeof header, names.data(), names.size() * sizeof(WORD));
    DWORD returned = 0;
    const bool made = ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                        nullptr, 0, &returned, nullptr) != FALSE;
    ::CloseHandle(folder);
    if (!made) ::RemoveDirectoryW(at.c_str());
    return made;
}

// A junction to a folder elsewhere, which Windows lets any user make, is refused like a link.
TEST_F(RepositoryOwnFiles, AStoreThroughAJunctionIsRefused) {
    write(elsewhere / "1234" / "0501.fm8", "theirs");
    fs::create_directories(root / "HART");
    const auto junction = root / "HART" / "00001a";
    if (!makeJunction(elsewhere, junction)) GTEST_SKIP() << "this system makes no junctions (wine)";
    const auto theirs = tree(elsewhere);
    expectCode([&] { repo.putDDFile(fileOf("03", "new")); }, kAccessError);
    EXPECT_EQ(tree(elsewhere), theirs);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_NE(log.lines().back().find("'" + junction.string() + "' is a link"), std::string::npos) << log.lines().back();
    ::RemoveDirectoryW(junction.c_str());  // the junction itself, before the folder goes whole
}
#endif

}  // namespace
