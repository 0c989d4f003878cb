#pragma once
// What the build knew of the source revision it was built from: written at every build from
// git (cmake/BuildRecord.cmake) when the source folder is the top of its own repository.
// Otherwise, and without git or without a commit, the record is not filled and the commit id is
// "unknown", or the one the packager named (ZEF_BUILD_COMMIT).

namespace tarvel::zef_server {

/// True when the record was filled from the repository.
bool buildRecordFilled();
/// True when the build had changes beyond the revision.
bool buildUncommittedChanges();
const char* buildAuthorName();
const char* buildAuthorEmail();
/// 40 lowercase hexadecimal digits from git; the packager's digits (7 to 40); or "unknown".
const char* buildCommitId();
/// "YYYY-MM-DD hh:mm:ss +hhmm".
const char* buildCommitDate();
/// The first line of the commit message.
const char* buildCommitSubject();
/// The rest of the commit message.
const char* buildCommitBody();
/// The first 10 digits of the commit id (all of a shorter one); "unknown" when it is.
const char* buildShortCommitId();
/// The branch as git names it, "HEAD" when detached.
const char* buildBranch();

}  // namespace tarvel::zef_server
