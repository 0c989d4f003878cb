# Installs a scratch project whose link comes from cmake/InstallLink.cmake, as a user does and
# staged as a packager does (DESTDIR), and checks the link and install_manifest.txt: the link is
# listed as the file it points to is, where both end up. All of it inside WORK.
#   cmake -DMODULE=.../InstallLink.cmake -DWORK=... -P InstallLinkScript.cmake
cmake_policy(VERSION 3.22)

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${ARGN} failed:\n${output}")
    endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/project/CMakeLists.txt "
cmake_minimum_required(VERSION 3.22)
project(LinkTest LANGUAGES NONE)
include(${MODULE})
file(WRITE \${CMAKE_BINARY_DIR}/program \"\")
install(PROGRAMS \${CMAKE_BINARY_DIR}/program DESTINATION lib/program)
zef_install_link(lib/program/program bin/program)
")
run(${CMAKE_COMMAND} -S ${WORK}/project -B ${WORK}/build)

# prefix, DESTDIR ("" for none), where the files land
set(installs "${WORK}/prefix\;\;${WORK}/prefix" "/usr\;${WORK}/stage\;${WORK}/stage/usr")
foreach(install IN LISTS installs)
    list(GET install 0 prefix)
    list(GET install 1 destdir)
    list(GET install 2 root)
    # Twice: a second install over the first replaces the link.
    foreach(time 1 2)
        run(${CMAKE_COMMAND} -E env DESTDIR=${destdir} ${CMAKE_COMMAND} --install ${WORK}/build --prefix ${prefix})
    endforeach()
    file(READ_SYMLINK ${root}/bin/program target)
    if(NOT target STREQUAL "../lib/program/program" OR NOT EXISTS ${root}/bin/program)
        message(FATAL_ERROR "DESTDIR '${destdir}': the link leads to '${target}'")
    endif()
    file(STRINGS ${WORK}/build/install_manifest.txt manifest)
    set(expected "${prefix}/lib/program/program;${prefix}/bin/program")
    if(NOT manifest STREQUAL expected)
        message(FATAL_ERROR "DESTDIR '${destdir}': the manifest lists\n  ${manifest}\nnot\n  ${expected}")
    endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
