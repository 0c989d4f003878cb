# The dependencies of the Windows build (cmake/MingwW64.cmake), which finds no Debian package:
# the header-only libraries (Boost among them) come from Debian's /usr/include, one link each in
# a folder of their own, because /usr/include itself must not be on the mingw include path
# (glibc's headers would shadow mingw's, and -idirafter picks up Linux headers silently).

set(_zef_headers "${CMAKE_BINARY_DIR}/linux-headers")
file(MAKE_DIRECTORY "${_zef_headers}")
foreach(_entry boost nlohmann spdlog fmt)
    file(CREATE_LINK "/usr/include/${_entry}" "${_zef_headers}/${_entry}" SYMBOLIC)
endforeach()

add_library(zef_linux_headers INTERFACE)
target_include_directories(zef_linux_headers SYSTEM INTERFACE "${_zef_headers}")
# fmt header-only; spdlog header-only on Debian's external fmt (its tweakme.h says so), taking
# file names in UTF-16 as Windows does.
target_compile_definitions(zef_linux_headers INTERFACE FMT_HEADER_ONLY SPDLOG_WCHAR_FILENAMES)

add_library(nlohmann_json::nlohmann_json ALIAS zef_linux_headers)
add_library(fmt::fmt ALIAS zef_linux_headers)
add_library(spdlog::spdlog ALIAS zef_linux_headers)

# Windows 7 and later (Boost.Asio warns without a version). windows.h without min and max macros
# and without the old winsock.h, which would clash with Boost.Asio's winsock2.h in whatever order
# they come.
add_compile_definitions(_WIN32_WINNT=0x0601 NOMINMAX WIN32_LEAN_AND_MEAN)
# Objects of Boost.Asio, spdlog and json together pass the default limit of 32767 sections.
add_compile_options(-Wa,-mbig-obj)
# -O0 makes ld take half a minute per test program; -Og keeps debugging fair and links fast.
set(CMAKE_CXX_FLAGS_DEBUG "-Og")
# One .exe that imports system DLLs only: no libstdc++, libgcc or winpthread DLLs beside it.
add_link_options(-static)
