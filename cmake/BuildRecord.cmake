# Writes the build record (OUTPUT, a C++ source) from the git revision of SOURCE_DIR. Runs at
# every build; the file is rewritten only when its text changes, so an unchanged revision
# recompiles nothing. The revision is taken only when SOURCE_DIR is the top of its own
# repository: a source unpacked from a tarball inside a packaging repository (or any other) is
# not that repository's revision, and its edits there are no changes of the source. Otherwise,
# and without git or without a commit, the record stays unfilled and its commit is "unknown",
# unless COMMIT (the packager's ZEF_BUILD_COMMIT) names it: that always wins.
#   cmake -DSOURCE_DIR=... -DOUTPUT=... [-DGIT_EXECUTABLE=...] [-DCOMMIT=...] -P BuildRecord.cmake

set(filled false)
set(dirty false)
set(author "")
set(email "")
set(commit "unknown")
set(date "")
set(subject "")
set(body "")
set(branch "")

function(git_output var)
    execute_process(COMMAND "${GIT_EXECUTABLE}" --no-optional-locks -C "${SOURCE_DIR}" ${ARGN}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(result EQUAL 0)
        set(${var} "${output}" PARENT_SCOPE)
    else()
        set(${var} "" PARENT_SCOPE)
        set(git_failed true PARENT_SCOPE)
    endif()
endfunction()

if(COMMIT)
    string(TOLOWER "${COMMIT}" commit)
    string(LENGTH "${commit}" length)
    if(NOT commit MATCHES "^[0-9a-f]+$" OR length LESS 7 OR length GREATER 40)
        message(FATAL_ERROR "ZEF_BUILD_COMMIT '${COMMIT}': a commit id of 7 to 40 hexadecimal digits")
    endif()
elseif(GIT_EXECUTABLE)
    set(git_failed false)
    git_output(top rev-parse --show-toplevel)
    # git names the top with its links resolved.
    file(REAL_PATH "${SOURCE_DIR}" source)
    if(NOT git_failed AND top STREQUAL source)
        git_output(head rev-parse --verify HEAD)
    endif()
    if(NOT git_failed AND top STREQUAL source AND head MATCHES "^[0-9a-f]+$")
        set(filled true)
        set(commit "${head}")
        git_output(author log -1 --format=%an)
        git_output(email log -1 --format=%ae)
        git_output(date log -1 --format=%ci)
        git_output(subject log -1 --format=%s)
        git_output(body log -1 --format=%b)
        git_output(branch rev-parse --abbrev-ref HEAD)
        # Only tracked files make a change: a build folder made inside the checkout
        # (`cmake -S . -B b`) or any other untracked file is none of the source.
        git_output(changes status --porcelain --untracked-files=no)
        if(NOT changes STREQUAL "")
            set(dirty true)
        endif()
    endif()
endif()
if(commit STREQUAL "unknown")
    set(short "${commit}")
else()
    string(SUBSTRING "${commit}" 0 10 short)
endif()

# A C++ string literal of the text.
function(cxx_literal var)
    set(text "${${var}}")
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    string(REPLACE "\n" "\\n" text "${text}")
    string(REPLACE "\r" "\\r" text "${text}")
    string(REPLACE "\t" "\\t" text "${text}")
    set(${var} "\"${text}\"" PARENT_SCOPE)
endfunction()
foreach(field author email commit date subject body short branch)
    cxx_literal(${field})
endforeach()

set(content "// Written by cmake/BuildRecord.cmake at every build; do not edit.
#include \"base/BuildRecord.h\"

namespace tarvel::zef_server {

bool buildRecordFilled() { return ${filled}; }
bool buildUncommittedChanges() { return ${dirty}; }
const char* buildAuthorName() { return ${author}; }
const char* buildAuthorEmail() { return ${email}; }
const char* buildCommitId() { return ${commit}; }
const char* buildCommitDate() { return ${date}; }
const char* buildCommitSubject() { return ${subject}; }
const char* buildCommitBody() { return ${body}; }
const char* buildShortCommitId() { return ${short}; }
const char* buildBranch() { return ${branch}; }

}  // namespace tarvel::zef_server
")

set(old "")
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL content)
    file(WRITE "${OUTPUT}" "${content}")
endif()
