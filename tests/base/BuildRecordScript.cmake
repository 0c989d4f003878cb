# Runs cmake/BuildRecord.cmake on a scratch repository and checks what it writes:
#   cmake -DSCRIPT=... -DWORK=... -DGIT_EXECUTABLE=... -DCXX=... -DINCLUDE=... -P BuildRecordScript.cmake

# run_record(source output [git [commit]]): git "" for none, commit the packager's.
function(run_record source output)
    set(git ${GIT_EXECUTABLE})
    if(ARGC GREATER 2)
        set(git "${ARGV2}")
    endif()
    set(commit "")
    if(ARGC GREATER 3)
        set(commit "${ARGV3}")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${source} -DOUTPUT=${output}
                            -DGIT_EXECUTABLE=${git} -DCOMMIT=${commit} -P ${SCRIPT}
                    RESULT_VARIABLE result ERROR_VARIABLE error)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "the record script failed: ${error}")
    endif()
endfunction()

function(git)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${WORK}/repo ${ARGN}
                    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE error)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "git ${ARGN} failed: ${error}")
    endif()
endfunction()

function(expect_in file expected)
    file(READ ${file} text)
    string(FIND "${text}" "${expected}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "missing: ${expected}\nin:\n${text}")
    endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/repo)

# A repository without commits: unfilled, no commit to name.
git(init -q)
run_record(${WORK}/repo ${WORK}/empty.cpp)
expect_in(${WORK}/empty.cpp "buildRecordFilled() { return false; }")
expect_in(${WORK}/empty.cpp "buildShortCommitId() { return \"unknown\"; }")

# No git at all: the same.
run_record(${WORK}/repo ${WORK}/nogit.cpp "")
expect_in(${WORK}/nogit.cpp "buildRecordFilled() { return false; }")
expect_in(${WORK}/nogit.cpp "buildCommitId() { return \"unknown\"; }")

# A commit whose message and author need escaping in C++.
file(WRITE ${WORK}/repo/a.txt "a\n")
git(add a.txt)
file(WRITE ${WORK}/message "Subject with \"quotes\", a back\\slash; and a semicolon\n\nBody line 1\nBody\tline 2\n")
git(-c "user.name=Ann \"Q\" Lee" -c user.email=q@example.org commit -q -F ${WORK}/message)
run_record(${WORK}/repo ${WORK}/record.cpp)
expect_in(${WORK}/record.cpp "buildRecordFilled() { return true; }")
expect_in(${WORK}/record.cpp "buildUncommittedChanges() { return false; }")
expect_in(${WORK}/record.cpp
          "buildCommitSubject() { return \"Subject with \\\"quotes\\\", a back\\\\slash; and a semicolon\"; }")
expect_in(${WORK}/record.cpp "buildCommitBody() { return \"Body line 1\\nBody\\tline 2\"; }")
expect_in(${WORK}/record.cpp "buildAuthorName() { return \"Ann \\\"Q\\\" Lee\"; }")

# The generated source compiles.
execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only -I${INCLUDE} ${WORK}/record.cpp RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the generated record does not compile")
endif()

# An unchanged revision leaves the file alone; a changed file shows as uncommitted changes.
file(TIMESTAMP ${WORK}/record.cpp before "%s%f")
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1.1)
run_record(${WORK}/repo ${WORK}/record.cpp)
file(TIMESTAMP ${WORK}/record.cpp after "%s%f")
if(NOT before STREQUAL after)
    message(FATAL_ERROR "an unchanged revision rewrote the record")
endif()
# An untracked file or folder (a build folder made in the checkout) is no change.
file(MAKE_DIRECTORY ${WORK}/repo/b)
file(WRITE ${WORK}/repo/b/CMakeCache.txt "made by a build\n")
file(WRITE ${WORK}/repo/notes.txt "untracked\n")
run_record(${WORK}/repo ${WORK}/record.cpp)
expect_in(${WORK}/record.cpp "buildUncommittedChanges() { return false; }")
file(REMOVE_RECURSE ${WORK}/repo/b ${WORK}/repo/notes.txt)
file(WRITE ${WORK}/repo/a.txt "b\n")
run_record(${WORK}/repo ${WORK}/record.cpp)
expect_in(${WORK}/record.cpp "buildUncommittedChanges() { return true; }")

# The source unpacked inside a packaging repository (its debian/ folder edited): that
# repository's commit and changes are not the source's.
execute_process(COMMAND ${GIT_EXECUTABLE} -C ${WORK}/repo rev-parse HEAD OUTPUT_VARIABLE head
                OUTPUT_STRIP_TRAILING_WHITESPACE)
file(MAKE_DIRECTORY ${WORK}/repo/zefserver-1.0.2/src ${WORK}/repo/debian)
file(WRITE ${WORK}/repo/debian/changelog "edited\n")
run_record(${WORK}/repo/zefserver-1.0.2 ${WORK}/inner.cpp)
expect_in(${WORK}/inner.cpp "buildRecordFilled() { return false; }")
expect_in(${WORK}/inner.cpp "buildUncommittedChanges() { return false; }")
expect_in(${WORK}/inner.cpp "buildCommitId() { return \"unknown\"; }")
expect_in(${WORK}/inner.cpp "buildShortCommitId() { return \"unknown\"; }")

# The top reached through a link is still the top.
file(CREATE_LINK ${WORK}/repo ${WORK}/link SYMBOLIC)
run_record(${WORK}/link ${WORK}/linked.cpp)
expect_in(${WORK}/linked.cpp "buildCommitId() { return \"${head}\"; }")

# The packager's commit, there and outside any repository; it wins over git's, and is lowercased.
set(named 0123456789ABCDEF0123456789abcdef01234567)
string(TOLOWER ${named} lower)
foreach(source ${WORK}/repo/zefserver-1.0.2 ${WORK}/repo)
    run_record(${source} ${WORK}/named.cpp ${GIT_EXECUTABLE} ${named})
    expect_in(${WORK}/named.cpp "buildCommitId() { return \"${lower}\"; }")
    expect_in(${WORK}/named.cpp "buildShortCommitId() { return \"0123456789\"; }")
    expect_in(${WORK}/named.cpp "buildUncommittedChanges() { return false; }")
endforeach()
run_record(${WORK}/repo/zefserver-1.0.2 ${WORK}/short.cpp "" abc1234)
expect_in(${WORK}/short.cpp "buildShortCommitId() { return \"abc1234\"; }")

# A commit that is no commit id stops the build, with the reason.
foreach(wrong "xyz1234" "abc12" "0123456789abcdef0123456789abcdef012345678")
    execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK}/repo -DOUTPUT=${WORK}/wrong.cpp
                            -DCOMMIT=${wrong} -P ${SCRIPT}
                    RESULT_VARIABLE result ERROR_VARIABLE error)
    if(result EQUAL 0 OR NOT error MATCHES "ZEF_BUILD_COMMIT")
        message(FATAL_ERROR "the commit '${wrong}' was taken: ${error}")
    endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
