# Third-party libraries come from the distribution (scripts/setup.sh installs them).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
find_package(GDCM REQUIRED)
find_package(OpenEXR REQUIRED CONFIG)
find_package(assimp REQUIRED CONFIG)

# GDCM's config file exports plain library names; wrap them in one target.
add_library(zendral_gdcm INTERFACE)
target_include_directories(zendral_gdcm INTERFACE ${GDCM_INCLUDE_DIRS})
target_link_directories(zendral_gdcm INTERFACE ${GDCM_LIBRARY_DIRS})
target_link_libraries(zendral_gdcm INTERFACE gdcmMSFF gdcmDSED gdcmCommon)
