# qn_library(NAME DIRS dir... LIBS lib...)
# A static library of every .c and .cpp file in the given folders (not recursive), so that a new
# family needs no edit here. Headers are included from the repository root.
function(qn_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS" ${ARGN})
  set(sources)
  foreach(dir ${ARG_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    list(APPEND sources ${found})
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# qn_test_folder(FOLDER LABEL LIBS lib...)
# One GoogleTest executable per <family>_test.cpp in tests/<folder>/, registered with CTest under
# the folder's label. Any <name>.cmake file in that folder is included afterwards, for checks that
# need an outside tool (python3, sox, xmllint).
function(qn_test_folder folder label)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(base ${src} NAME_WE)
    set(exe ${folder}_${base})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} qn_testsupport GTest::gtest GTest::gtest_main)
    gtest_discover_tests(${exe}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES LABELS ${label}
      DISCOVERY_MODE PRE_TEST)
  endforeach()
  file(GLOB extras CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cmake)
  foreach(extra ${extras})
    include(${extra})
  endforeach()
endfunction()
