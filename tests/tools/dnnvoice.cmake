# The trained DNN voice (data/voice/dnn/), once the build has assembled it:
# - its exported networks, as the runtime loads them from the voice file, equal numpy's forward
#   pass of the trained weights, and their interfaces are the layout the engine fills;
# - the speak tool's checks pass with it.
# Its intelligibility is measured beside the unit-selection voice's (engine.qnspeak_wer).
if(DEFINED QN_DNN_VOICE_FILE AND TARGET voice_slt16_dnn AND TARGET synth_qndnn_ref_tool AND QN_PYTHON3)
  add_test(NAME tools.dnnvoice_numpy
    COMMAND ${QN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/ref/dnn_trained_voice.py ${QN_DNN_VOICE_FILE}
            ${CMAKE_SOURCE_DIR}/data/voice/dnn/model $<TARGET_FILE:synth_qndnn_ref_tool>
            ${CMAKE_CURRENT_BINARY_DIR}/dnnvoice_numpy)
  set_tests_properties(tools.dnnvoice_numpy PROPERTIES LABELS tools)
  # The speak tool's own checks, with this voice: files of the rate and length the tool reports.
  if(TARGET qnspeak)
    add_test(NAME tools.dnnvoice_speak
      COMMAND ${QN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/engine/qnspeak_speak_check.py $<TARGET_FILE:qnspeak>
              ${QN_DNN_VOICE_FILE})
    set_tests_properties(tools.dnnvoice_speak PROPERTIES LABELS tools)
  endif()
endif()

# The tool's suite: model lists, the small set's network inputs, and the corpus's DNN voice
# spoken by the engine (each skipped when what it reads is not made).
if(TARGET tools_dnnvoice_test)
  target_link_libraries(tools_dnnvoice_test PRIVATE qn_dnnvoice_core)
  target_compile_definitions(tools_dnnvoice_test PRIVATE QN_DNN_SETUP="${CMAKE_SOURCE_DIR}/data/voice/dnn/dnnsetup.xml")
  if(DEFINED QN_VOICE_DATA_DIR AND DEFINED QN_EN_TPDB)
    target_compile_definitions(tools_dnnvoice_test PRIVATE
      QN_VOICE_DATA_DIR="${QN_VOICE_DATA_DIR}" QN_EN_TPDB="${QN_EN_TPDB}")
  endif()
  if(DEFINED QN_DNN_VOICE_FILE)
    target_compile_definitions(tools_dnnvoice_test PRIVATE QN_DNN_VOICE_FILE="${QN_DNN_VOICE_FILE}")
  endif()
  foreach(t voice_slt16_small voice_slt16_dnn data_en)
    if(TARGET ${t})
      add_dependencies(tools_dnnvoice_test ${t})
    endif()
  endforeach()
endif()
