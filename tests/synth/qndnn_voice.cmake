# DNN synthesis judged by numpy and scipy: tests/ref/dnn_voice.py builds small DNN voices of our own
# (seeded networks of the shapes their headers name, MLSA and LPC vocoders), runs the runtime and
# the synthesis driver on them through synth_qndnn_ref_tool, and recomputes networks, parameters,
# variance scaling, parameter generation (scipy's solveh_banded) and timings itself. The same
# script makes the voices the DNN suites load (QN_DNN_TEST_VOICES).
add_executable(synth_qndnn_ref_tool ${CMAKE_CURRENT_LIST_DIR}/qndnn_ref_tool.cpp)
target_link_libraries(synth_qndnn_ref_tool PRIVATE qn_synth qn_voiceimage)
if(QN_PYTHON3 AND TARGET qn_tpdb AND TARGET dnn_ref)
  add_test(NAME synth.dnn_voice_numpy
    COMMAND ${QN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/ref/dnn_voice.py check ${CMAKE_CURRENT_BINARY_DIR}/dnn_voice
            $<TARGET_FILE:qn_tpdb> $<TARGET_FILE:dnn_ref> $<TARGET_FILE:synth_qndnn_ref_tool>)
  set_tests_properties(synth.dnn_voice_numpy PROPERTIES LABELS synth)

  set(QN_DNN_TEST_VOICES ${CMAKE_CURRENT_BINARY_DIR}/dnn_test_voices CACHE INTERNAL "DNN voices of the tests")
  set(base "")
  set(base_dep "")
  if(DEFINED QN_EN_TPDB AND TARGET data_en)
    set(base ${QN_EN_TPDB} $<TARGET_FILE:synth_qndnn_ref_tool>)
    set(base_dep data_en synth_qndnn_ref_tool)
  endif()
  add_custom_command(OUTPUT ${QN_DNN_TEST_VOICES}/mlsa.tpdb
    COMMAND ${QN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/ref/dnn_voice.py make ${QN_DNN_TEST_VOICES}
            $<TARGET_FILE:qn_tpdb> ${base}
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/ref/dnn_voice.py ${CMAKE_SOURCE_DIR}/tests/ref/dnn_numpy.py
            ${CMAKE_SOURCE_DIR}/tests/ref/dict_ref.py qn_tpdb ${base_dep}
    COMMENT "DNN voices of the tests")
  add_custom_target(dnn_test_voices DEPENDS ${QN_DNN_TEST_VOICES}/mlsa.tpdb)
endif()

# The DNN suites read the voices (they skip without them).
foreach(suite synth_qndnn_dnnvoice_test synth_qndnn_dnnspurt_test synth_qndnn_varscale_test)
  if(TARGET ${suite} AND DEFINED QN_DNN_TEST_VOICES AND TARGET dnn_test_voices)
    target_compile_definitions(${suite} PRIVATE QN_DNN_TEST_VOICES="${QN_DNN_TEST_VOICES}")
    add_dependencies(${suite} dnn_test_voices)
  endif()
endforeach()
