# Applies the sanitizers chosen by ZEF_SANITIZE to everything built below.
if(ZEF_SANITIZE STREQUAL "fuzzer")
    # clang only: coverage for libFuzzer in every library, ASan and UBSan on top; the fuzz
    # targets themselves link -fsanitize=fuzzer for libFuzzer's main.
    set(_zef_san -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
elseif(ZEF_SANITIZE STREQUAL "address")
    # GCC's -fsanitize=undefined leaves float-cast-overflow out; double->int UB must be caught.
    set(_zef_san -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all)
elseif(ZEF_SANITIZE STREQUAL "thread")
    set(_zef_san -fsanitize=thread)
    # Boost.Asio's handler completions use atomic_thread_fence, which TSan cannot see (GCC warns, and
    # -Werror would stop the build); the hand-over of handlers goes through the scheduler's
    # mutex, which TSan does see.
    add_compile_options(-Wno-tsan)
elseif(NOT ZEF_SANITIZE STREQUAL "")
    message(FATAL_ERROR "ZEF_SANITIZE must be '', 'address', 'thread' or 'fuzzer', not '${ZEF_SANITIZE}'")
endif()
if(DEFINED _zef_san)
    add_compile_options(${_zef_san} -fno-omit-frame-pointer)
    add_link_options(${_zef_san})
endif()
