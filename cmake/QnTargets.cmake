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

# qn_test_reads_en_tpdb(TARGET)
# The suite reads the built US English data base (QN_EN_TPDB); it is built first. Without the
# data base the suite's cases that read it skip.
function(qn_test_reads_en_tpdb target)
  if(DEFINED QN_EN_TPDB)
    target_compile_definitions(${target} PRIVATE QN_EN_TPDB="${QN_EN_TPDB}")
    if(TARGET data_en)
      add_dependencies(${target} data_en)
    endif()
  endif()
endfunction()

# qn_test_reads_built_voices(TARGET)
# The suite speaks with the built voices where the voice builders leave them
# (QN_VOICE_FILE_PATH, QN_DNN_VOICE_FILE_PATH; -DQN_VOICE_FILE names another unit-selection
# voice); they are built first, and the cases that need one skip without it.
function(qn_test_reads_built_voices target)
  set(voice ${CMAKE_BINARY_DIR}/data/voice/slt16.tpdb)
  if(QN_VOICE_FILE)
    set(voice ${QN_VOICE_FILE})
  endif()
  target_compile_definitions(${target} PRIVATE QN_VOICE_FILE_PATH="${voice}")
  if(TARGET voice_slt16_usel)
    add_dependencies(${target} voice_slt16_usel)
  endif()
  if(DEFINED QN_DNN_VOICE_FILE)
    target_compile_definitions(${target} PRIVATE QN_DNN_VOICE_FILE_PATH="${QN_DNN_VOICE_FILE}")
    if(TARGET voice_slt16_dnn)
      add_dependencies(${target} voice_slt16_dnn)
    endif()
  endif()
endfunction()
