# Runs cmake/BuildRecord.cmake on a scratch repository and checks what it writes:
#   cmake -DSCRIPT=... -DWORK=... -DGIT_EXECUTABLE=... -DCXX=... -DINCLUDE=... -P BuildRecordScript.cmake

function(run_record source output)
    set(git ${GIT_EXECUTABLE})
    if(ARGC GREATER 2)
        set(git "${ARGV2}")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${source} -DOUTPUT=${output}
                            -DGIT_EXECUTABLE=${git} -P ${SCRIPT}
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "the record script failed")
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

# A repository without commits: unfilled, zeros.
git(init -q)
run_record(${WORK}/repo ${WORK}/empty.cpp)
expect_in(${WORK}/empty.cpp "buildRecordFilled() { return false; }")
expect_in(${WORK}/empty.cpp "buildShortCommitId() { return \"0000000000\"; }")

# No git at all: the same.
run_record(${WORK}/repo ${WORK}/nogit.cpp "")
expect_in(${WORK}/nogit.cpp "buildRecordFilled() { return false; }")
expect_in(${WORK}/nogit.cpp "buildCommitId() { return \"0000000000000000000000000000000000000000\"; }")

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
file(WRITE ${WORK}/repo/a.txt "b\n")
run_record(${WORK}/repo ${WORK}/record.cpp)
expect_in(${WORK}/record.cpp "buildUncommittedChanges() { return true; }")

file(REMOVE_RECURSE ${WORK})
