#pragma once
// A repository of device-description files: one file per device revision, found by the
// device's identifiers and the device revision.

#include "dd_repository/DDFile.h"

namespace tarvel::dd_repo_manager {

class DDRepoBase {
public:
    virtual ~DDRepoBase() = default;

    /// The info of the newest stored DD revision of the device revision that `info` names
    /// (its ddRevision plays no part); Generic FILE_NOT_FOUND when there is none.
    virtual DDFileInfo checkDDFile(const DDFileInfo& info) = 0;
    /// That newest file with its bytes, whatever ddRevision was asked for.
    virtual DDFile getDDFile(const DDFileInfo& info) = 0;
    /// Stores the file unless a newer DD revision of its device revision is held; a store that
    /// writes nothing returns normally.
    virtual void putDDFile(const DDFile& file) = 0;
};

}  // namespace tarvel::dd_repo_manager
