# Profile-guided optimisation of the converter (GCC, Release builds).
#
# The per-point path is branchy (number forms, line ends, restarts), and the
# compiler lays it out far better when it knows which way each branch goes:
# the converter runs some 10 to 30 % faster on map input. So the
# build first makes an instrumented copy of the programs in <build>/pgo/build
# (an ExternalProject of this same source tree), runs it on training maps
# (cmake/pgo-train.cmake: a synthetic map from kxagen and copies of the
# bundled sample, not the benchmark's inputs), and compiles the real objects
# with the profile it wrote. The reference loop of bench/ is trained and
# optimised the same way, so that the benchmark compares like with like.
# The results are the same byte for byte: the profile changes only the
# layout and inlining of the code, never its floating-point arithmetic.
#
# KX_PGO: AUTO (on for a GCC Release build without sanitizers), ON or OFF.

set(KX_PGO AUTO CACHE STRING "Profile-guided optimisation of the converter: AUTO, ON or OFF")
set_property(CACHE KX_PGO PROPERTY STRINGS AUTO ON OFF)
# Set only in the instrumented build that the main build makes for itself.
option(KX_PGO_TRAINING "Internal: this is the instrumented build of profile-guided optimisation" OFF)

# Targets whose code the profile steers: the converter and what it links.
set(kx_pgo_targets kx_platform kx_mapfile kx_input kx_modifiers kx_conversion kx_kxatokxb
                   kxatokxb)

# Called once the targets exist.
function(kx_pgo_apply)
  if(NOT KX_PGO_ENABLED)
    return()
  endif()
  include(ExternalProject)
  set(dir ${CMAKE_BINARY_DIR}/pgo)
  set(stamp ${dir}/build/trained.stamp)
  ExternalProject_Add(kx_pgo_training
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${dir}/build
    STAMP_DIR ${dir}/stamp
    TMP_DIR ${dir}/tmp
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
               -DKX_PGO_TRAINING=ON -DKX_PGO_PROFILE_DIR=${dir}/profile -DKX_PGO=OFF
               -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCH=OFF -DKX_GDAL=OFF
    # The same code as the main build's, or the profile would not match it.
    CMAKE_CACHE_ARGS -DCMAKE_CXX_FLAGS:STRING=${CMAKE_CXX_FLAGS}
                     -DCMAKE_CXX_FLAGS_RELEASE:STRING=${CMAKE_CXX_FLAGS_RELEASE}
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target kx_pgo_profile
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${stamp}
    INSTALL_COMMAND "")
  set(use_flags -fprofile-use=${dir}/profile -fprofile-prefix-path=${CMAKE_BINARY_DIR}
                -fprofile-partial-training
                # Sources that the converter does not link have no profile.
                -Wno-missing-profile)
  set(targets ${kx_pgo_targets})
  if(TARGET refloop)
    list(APPEND targets refloop)
  endif()
  foreach(target IN LISTS targets)
    target_compile_options(${target} PRIVATE ${use_flags})
    add_dependencies(${target} kx_pgo_training)
    # A new profile means new objects: a stale one would not match the code.
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      set_property(SOURCE ${source} DIRECTORY ${source_dir} APPEND PROPERTY OBJECT_DEPENDS ${stamp})
    endforeach()
  endforeach()
endfunction()

# In the instrumented build: the tools and the training run.
function(kx_pgo_training_target)
  set(stamp ${CMAKE_BINARY_DIR}/trained.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DKXATOKXB=$<TARGET_FILE:kxatokxb> -DKXAGEN=$<TARGET_FILE:kxagen>
            -DREFLOOP=$<TARGET_FILE:refloop> -DPROFILE_DIR=${KX_PGO_PROFILE_DIR}
            -DWORK_DIR=${CMAKE_BINARY_DIR}/train -DSAMPLE=${PROJECT_SOURCE_DIR}/data/ne_110m_land.kxa
            -DSTAMP=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/pgo-train.cmake
    DEPENDS kxatokxb kxagen refloop ${PROJECT_SOURCE_DIR}/cmake/pgo-train.cmake
            ${PROJECT_SOURCE_DIR}/data/ne_110m_land.kxa
    COMMENT "Training the instrumented converter for profile-guided optimisation"
    VERBATIM)
  add_custom_target(kx_pgo_profile DEPENDS ${stamp})
endfunction()

if(KX_PGO_TRAINING)
  # Profile files are named after each object's path below the build folder,
  # which the main build shares (same source tree, same targets).
  set(KX_PGO_PROFILE_DIR "" CACHE PATH "Internal: where the instrumented programs write their profile")
  add_compile_options(-fprofile-generate=${KX_PGO_PROFILE_DIR}
                      -fprofile-prefix-path=${CMAKE_BINARY_DIR} -fprofile-update=prefer-atomic)
  add_link_options(-fprofile-generate=${KX_PGO_PROFILE_DIR})
  return()
endif()

string(TOUPPER "${KX_PGO}" kx_pgo_mode)
set(kx_pgo_possible OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_BUILD_TYPE STREQUAL "Release"
   AND NOT KX_SANITIZE AND NOT KX_FUZZ)
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag(-fprofile-prefix-path=/ kx_have_profile_prefix_path)
  set(kx_pgo_possible ${kx_have_profile_prefix_path})
endif()
if(kx_pgo_mode STREQUAL "AUTO")
  set(KX_PGO_ENABLED ${kx_pgo_possible})
elseif(KX_PGO)
  if(NOT kx_pgo_possible)
    message(FATAL_ERROR "KX_PGO needs GCC 11 or later and a Release build without sanitizers")
  endif()
  set(KX_PGO_ENABLED ON)
else()
  set(KX_PGO_ENABLED OFF)
endif()
if(KX_PGO_ENABLED)
  message(STATUS "Profile-guided optimisation: on (KX_PGO=OFF to build without)")
endif()
