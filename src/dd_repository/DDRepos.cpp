/*
 * Answers each lookup by asking both repositories and keeping the higher DD revision, and sends a
 * store to the user repository only when it is newer than the base's revision. ask turns a
 * std::system_error into an absent side that carries its code, while other exceptions pass
 * through; choose then picks the result, or the error to raise.
 */
#include "dd_repository/DDRepos.h"

#include <optional>
#include <system_error>

#include "base/GenericError.h"

namespace tarvel::dd_repo_manager {
namespace {

// These overloads let choose read the DD revision from an info and from a file alike.
const DDFileInfo& infoOf(const DDFileInfo& info) { return info; }
const DDFileInfo& infoOf(const DDFile& file) { return file.info; }

template <typename Result>
struct Side {
    std::optional<Result> result;
    std::error_code error;
};

template <typename Result, typename Lookup>
Side<Result> ask(Lookup&& lookup) {
    try {
        return {lookup(), {}};
    } catch (const std::system_error& e) {
        return {std::nullopt, e.code()};
    }
}

template <typename Result>
Result choose(Side<Result> base, Side<Result> user) {
    if (base.result && user.result) {
        // Ties go to the base: the file shipped with the program is the reference.
        if (infoOf(*user.result).ddRevision > infoOf(*base.result).ddRevision) return std::move(*user.result);
        return std::move(*base.result);
    }
    if (base.result) return std::move(*base.result);
    if (user.result) return std::move(*user.result);
    const auto notFound = generic_error::make_error_code(generic_error::GenericError::FILE_NOT_FOUND);
    // Example: a user FILE_NOT_FOUND with a base ACCESS_ERROR raises ACCESS_ERROR; a user
    // ACCESS_ERROR is raised whatever the base reported.
    throw std::system_error(user.error == notFound ? base.error : user.error);
}

}  // namespace

DDRepos::DDRepos(const std::filesystem::path& baseFolder, const std::filesystem::path& userFolder)
    : base(baseFolder), user(userFolder) {}

DDRepos::~DDRepos() = default;

std::shared_ptr<DDRepos> DDRepos::create(const std::filesystem::path& baseFolder,
                                         const std::filesystem::path& userFolder) {
    return std::make_shared<DDRepos>(baseFolder, userFolder);
}

DDFileInfo DDRepos::checkDDFile(const DDFileInfo& info) {
    // Both sides are always asked, base first, even when the base already has an answer.
    auto fromBase = ask<DDFileInfo>([&] { return base.checkDDFile(info); });
    auto fromUser = ask<DDFileInfo>([&] { return user.checkDDFile(info); });
    return choose(std::move(fromBase), std::move(fromUser));
}

DDFile DDRepos::getDDFile(const DDFileInfo& info) {
    auto fromBase = ask<DDFile>([&] { return base.getDDFile(info); });
    auto fromUser = ask<DDFile>([&] { return user.getDDFile(info); });
    return choose(std::move(fromBase), std::move(fromUser));
}

void DDRepos::putDDFile(const DDFile& file) {
    try {
        const auto held = base.checkDDFile(file.info);
        // Example: the base holds revision 3; a file of revision 3 returns here with nothing
        // written, while one of revision 4 goes on to the user store.
        if (!(file.info.ddRevision > held.ddRevision)) return;
    } catch (const std::system_error&) {
        // Nothing usable in the base: the user repository decides alone.
    }
    user.putDDFile(file);
}

}  // namespace tarvel::dd_repo_manager
