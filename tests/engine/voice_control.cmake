# Voice control as a caller uses it, judged on the audio: volume 0, prosody markup, fast speech,
# user lexicons and inserted audio through the speak tool, the say tool and the engine, measured
# by RMS, length and SPTK's pitch over the spans of the words in each phrase's spurt XML
# (tests/engine/voice_control_check.py). It needs the voice, sox and SPTK.
add_executable(engine_speak_spans ${CMAKE_CURRENT_LIST_DIR}/speak_spans_tool.cpp)
target_link_libraries(engine_speak_spans PRIVATE qn_engine)
find_program(QN_SPTK_WRAPPER sptk)
if(TARGET qnspeak AND TARGET qnsay AND QN_SPTK_WRAPPER AND (TARGET voice_slt16_usel OR EXISTS ${qn_engine_voice}))
  set(qn_voice_control_dnn "")
  if(DEFINED QN_DNN_VOICE_FILE AND TARGET voice_slt16_dnn)
    set(qn_voice_control_dnn ${QN_DNN_VOICE_FILE})
  endif()
  add_test(NAME engine.voice_control
    COMMAND ${QN_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/voice_control_check.py
            $<TARGET_FILE:qnspeak> $<TARGET_FILE:engine_speak_spans> $<TARGET_FILE:qnsay>
            ${qn_engine_voice} ${qn_voice_control_dnn})
  set_tests_properties(engine.voice_control PROPERTIES LABELS engine)
endif()
