# zef_install_link(target link): at install time, a relative symbolic link <prefix>/<link> to
# <prefix>/<target> (both relative to the prefix, or absolute), so that a staged install
# (DESTDIR) moves as a whole. install_manifest.txt lists the link as install() lists the files it
# installs: without DESTDIR, so that a packager's list names where the files end up.

function(zef_install_link target link)
    install(CODE "
        set(target \"${target}\")
        cmake_path(ABSOLUTE_PATH target BASE_DIRECTORY \"\${CMAKE_INSTALL_PREFIX}\" NORMALIZE)
        set(link \"${link}\")
        cmake_path(ABSOLUTE_PATH link BASE_DIRECTORY \"\${CMAKE_INSTALL_PREFIX}\" NORMALIZE)
        cmake_path(GET link PARENT_PATH folder)
        file(RELATIVE_PATH relative \"\${folder}\" \"\${target}\")
        set(staged \"\$ENV{DESTDIR}\${link}\")
        message(STATUS \"Installing: \${staged} -> \${relative}\")
        file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${folder}\")
        file(CREATE_LINK \"\${relative}\" \"\${staged}\" SYMBOLIC)
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")
    ")
endfunction()
