/*
 * Tests that `DDRepoManager` lets only one call at a time into the repository it wraps, passes the
 * repository's errors through, creates no folder when made, and logs start and stop at trace
 * level. `CountingRepo` sits between the manager and the real repositories and records the most
 * calls that were ever inside at once.
 */
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/Loggers.h"
#include "dd_repository/DDRepoManager.h"
#include "dd_repository/DDRepos.h"
#include "dd_repository/RepoFixture.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvel::dd_repo_manager;
using namespace tarvel::dd_repo_manager::test;

// Counts how many calls are inside the repository at once.
class CountingRepo final : public DDRepoBase {
public:
    explicit CountingRepo(std::shared_ptr<DDRepoBase> inner) : inner(std::move(inner)) {}

    // Each override holds an `Inside` for the whole forwarded call; its destructor also runs when
    // the call throws.
    DDFileInfo checkDDFile(const DDFileInfo& info) override {
        const Inside inside(*this);
        return inner->checkDDFile(info);
    }
    DDFile getDDFile(const DDFileInfo& info) override {
        const Inside inside(*this);
        return inner->getDDFile(info);
    }
    void putDDFile(const DDFile& file) override {
        const Inside inside(*this);
        inner->putDDFile(file);
    }

    // The highest number of overlapping calls seen; 1 means calls never overlapped.
    std::atomic<int> mostAtOnce{0};

private:
    struct Inside {
        explicit Inside(CountingRepo& repo) : repo(repo) {
            const int now = ++repo.inside;
            int most = repo.mostAtOnce;
            // Raises `mostAtOnce` only while `now` is larger. A failed exchange reloads `most`, so
            // the loop ends once our value is stored or another thread stored one at least as
            // large. Spurious failures of the weak form just retry.
            while (now > most && !repo.mostAtOnce.compare_exchange_weak(most, now)) {
            }
        }
        ~Inside() { --repo.inside; }
        CountingRepo& repo;
    };

    std::shared_ptr<DDRepoBase> inner;
    std::atomic<int> inside{0};
};

// Content that shows both which revision it belongs to and whether it is whole.
std::string contentOf(int revision) {
    // For example, revision 3 gives 20291 bytes, each of value 3. A torn or mixed file differs in
    // its length or its fill.
    return std::string(20000 + 97 * revision, static_cast<char>(revision));
}

TEST(DDRepoManager, SerialisesConcurrentStoresAndLookups) {
    tarvel::test::TempDir dir;
    auto counting = std::make_shared<CountingRepo>(DDRepos::create(dir / "base", dir / "user"));
    DDRepoManager manager(counting);
    constexpr int kThreads = 8;
    std::atomic<int> faults{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // With 8 threads, thread t stores t, t+8, ... up to 255: 32 revisions each, and no
            // revision is stored twice.
            for (int revision = t; revision < 256; revision += kThreads) {
                // Two lower-case digits, for example 10 gives "0a", the form a stored `ddRevision`
                // has.
                const auto hex = fmt::format("{:02x}", revision);
                try {
                    manager.putDDFile(fileOf(hex, contentOf(revision)));
                    // Others only add newer revisions: what is found is at least what was stored.
                    const auto found = manager.checkDDFile(infoOf("00"));
                    const auto file = manager.getDDFile(infoOf("00"));
                    const int got = std::stoi(file.info.ddRevision, nullptr, 16);
                    // The string comparison matches numeric order because both sides are two
                    // lower-case hex digits.
                    if (found.ddRevision < hex || got < revision || textOf(file.content) != contentOf(got)) {
                        ++faults;
                    }
                } catch (const std::exception&) {
                    ++faults;  // a missing file, or a folder seen mid-change
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(faults, 0);
    EXPECT_EQ(counting->mostAtOnce, 1);
    // Only the newest revision, 255 ("ff"), remains after all the stores.
    const auto left = entries(dir / "user");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->first, "05ff.fm8");
    EXPECT_TRUE(left.begin()->second == contentOf(255));
}

// Construction leaves both folders absent. Lookups report file-not-found, and a store creates only
// the user folder.
TEST(DDRepoManager, CreateTouchesNoFolderAndErrorsPassThrough) {
    tarvel::test::TempDir dir;
    const auto manager = DDRepoManager::create(dir / "base", dir / "user");
    EXPECT_FALSE(fs::exists(dir / "base"));
    EXPECT_FALSE(fs::exists(dir / "user"));
    // The lock is released on the error path: the second call would never return otherwise.
    expectCode([&] { manager->checkDDFile(infoOf("00")); }, kFileNotFound);
    expectCode([&] { manager->getDDFile(infoOf("00")); }, kFileNotFound);
    manager->putDDFile(fileOf("03", "stored"));
    EXPECT_EQ(textOf(manager->getDDFile(infoOf("00")).content), "stored");
    EXPECT_FALSE(fs::exists(dir / "base"));
}

TEST(DDRepoManager, LogsStartAndStopAtTrace) {
    const tarvel::test::LogCapture log(tarvel::zef_server::loggers::ddRepoManager());
    tarvel::test::TempDir dir;
    // Destroying the manager right after creating it gives the "Stopped" line.
    DDRepoManager::create(dir / "base", dir / "user").reset();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"trace Started", "trace Stopped"}));
}

}  // namespace
