# ZENDRAL_FUZZ: the whole tree (core library included) with AddressSanitizer,
# UndefinedBehaviorSanitizer and libFuzzer's coverage hooks; the fuzz targets in
# tests/fuzz link libFuzzer itself. Needs clang (scripts/setup.sh fuzz installs it).
if(ZENDRAL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZENDRAL_FUZZ needs clang++ (CMAKE_CXX_COMPILER=clang++), not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  if(ZENDRAL_WITH_CUDA)
    message(FATAL_ERROR "ZENDRAL_FUZZ builds the host backend only: configure with -DZENDRAL_CUDA=OFF")
  endif()
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
