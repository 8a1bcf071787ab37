# The DNN voice's audio and spurt XML of a fixed paragraph against the recordings of them in
# tests/data/engine/ (tests/engine/dnn_unchanged_check.py): work done only for speed leaves both
# bit for bit as they were, delivered as it is made (the default pipe length) and with each
# phrase in one piece (pipe length 0). It needs the DNN voice; engine_speak_spans is made by
# voice_control.cmake, read after this file.
if(DEFINED QN_DNN_VOICE_FILE AND TARGET voice_slt16_dnn AND QN_PYTHON3)
  add_test(NAME engine.dnn_unchanged
    COMMAND ${QN_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/dnn_unchanged_check.py
            $<TARGET_FILE:engine_speak_spans> ${QN_DNN_VOICE_FILE} ${CMAKE_SOURCE_DIR}/tests/data/engine)
  add_test(NAME engine.dnn_unchanged_whole
    COMMAND ${QN_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/dnn_unchanged_check.py
            $<TARGET_FILE:engine_speak_spans> ${QN_DNN_VOICE_FILE} ${CMAKE_SOURCE_DIR}/tests/data/engine
            --pipe 0 --name dnn_paragraph_whole)
  set_tests_properties(engine.dnn_unchanged engine.dnn_unchanged_whole PROPERTIES LABELS engine)
endif()
